// CBlobCommand: builds the text of a BLOB command (list, delete, read, write)
// that the REST client carries out. Values that would change what the text
// says are refused: a value holds no blank and no control character and does
// not start with "-", and a key or namespace holds none of the markers
// "-key", "-namespace" and "-f" (a key "--list" would turn a write into a
// list).
#pragma once

#include <QString>

class CBlobCommand {
public:
    enum Operation { List, Delete, Read, Write };

    // The command text, or false with an empty text when a value the
    // operation needs is missing or refused.
    static bool build(Operation operation, const QString& nameSpace, const QString& key, const QString& file,
                      QString& command);
    static bool list(const QString& nameSpace, QString& command);
    static bool remove(const QString& nameSpace, const QString& key, QString& command);
    static bool read(const QString& nameSpace, const QString& key, const QString& file, QString& command);
    static bool write(const QString& nameSpace, const QString& key, const QString& file, QString& command);

    // A key or namespace value (name true) or a file value.
    static bool isAcceptableValue(const QString& value, bool name);
};
