// CKeyArchive: the public-key files of a gzip-compressed tar archive, read
// in the process. Only regular members named "*.pub" or "*.PUB" at the
// archive's top level are taken; links, devices, folders and everything
// below a folder are passed over, and owners and modes are never looked at.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class CKeyArchive {
public:
    struct Key {
        QString name;
        QByteArray bytes;
    };

    // The archive file, never read through a link at its place.
    static const qint64 kArchiveLimit = 16 * 1024 * 1024;
    // Its content once uncompressed.
    static const qint64 kContentLimit = 64 * 1024 * 1024;
    // One key file.
    static const qint64 kKeyLimit = 1024 * 1024;

    // The keys of the archive file, in archive order (a later member of the
    // same name replaces an earlier one); passed gets the names of the
    // members not taken, with the reason. False with the reason when the
    // file cannot be read or is no such archive.
    static bool read(const QString& path, QVector<Key>& keys, QStringList& passed, QString& error);
    // The same for the archive's bytes.
    static bool parse(const QByteArray& compressed, QVector<Key>& keys, QStringList& passed, QString& error);
};
