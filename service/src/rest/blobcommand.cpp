/*
 * Turns an operation and its values into one line of command text, refusing values that would
 * shift its meaning. The four wrappers only choose the operation and fill unused values with empty
 * strings; build does the checking and the assembly. It checks namespace, key and file in that
 * order and returns as soon as the operation has what it needs.
 */
#include "rest/blobcommand.h"

#include <QStringList>

bool CBlobCommand::isAcceptableValue(const QString& value, bool name)
{
    if (value.isEmpty() || value.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : value) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return false;
    }
    if (name) {
        // The match is a substring anywhere in the value, ignoring case, so a key "boot-flags" is
        // refused for its "-f". A file value skips this test and may hold such text.
        static const QStringList markers = {QStringLiteral("-key"), QStringLiteral("-namespace"),
                                            QStringLiteral("-f")};
        for (const QString& marker : markers) {
            if (value.contains(marker, Qt::CaseInsensitive))
                return false;
        }
    }
    return true;
}

bool CBlobCommand::build(Operation operation, const QString& nameSpace, const QString& key,
                         const QString& file, QString& command)
{
    // Cleared first, so a refusal leaves no text of an earlier call behind.
    command.clear();
    if (!isAcceptableValue(nameSpace, true))
        return false;
    if (operation == List) {
        command = QStringLiteral("--list --namespace ") + nameSpace;
        return true;
    }
    if (!isAcceptableValue(key, true))
        return false;
    if (operation == Delete) {
        command = QStringLiteral("--delete --key ") + key + QStringLiteral(" --namespace ") + nameSpace;
        return true;
    }
    if (!isAcceptableValue(file, false))
        return false;
    command = (operation == Read ? QStringLiteral("--read --key ") : QStringLiteral("--write --key ")) + key +
              QStringLiteral(" --namespace ") + nameSpace + QStringLiteral(" -f ") + file;
    return true;
}

bool CBlobCommand::list(const QString& nameSpace, QString& command)
{
    return build(List, nameSpace, QString(), QString(), command);
}

bool CBlobCommand::remove(const QString& nameSpace, const QString& key, QString& command)
{
    return build(Delete, nameSpace, key, QString(), command);
}

bool CBlobCommand::read(const QString& nameSpace, const QString& key, const QString& file, QString& command)
{
    return build(Read, nameSpace, key, file, command);
}

bool CBlobCommand::write(const QString& nameSpace, const QString& key, const QString& file, QString& command)
{
    return build(Write, nameSpace, key, file, command);
}
