#include "configuration/settingsfile.h"

#include <QFile>

#include "commandline/command.h"
#include "logging/logger.h"
#include "platform/global.h"

CSettingsFile::CSettingsFile()
{
    CCommand::initSetOptionTable(m_setOptions, m_internalOptions);
}

int CSettingsFile::optionId(const QString& key) const
{
    const auto found = m_setOptions.constFind(key);
    if (found != m_setOptions.constEnd())
        return found.value();
    return m_internalOptions.value(key, 0);
}

bool CSettingsFile::readConfigFile(const QString& path, HIntentList& parameters, bool silent) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KIV_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    if (file.size() > CGlobal::kSettingsFileLimit) {
        KIV_INFO(QStringLiteral("File %1 holds more than %2 bytes; not read")
                     .arg(path)
                     .arg(CGlobal::kSettingsFileLimit));
        return false;
    }
    parameters.clear();
    HSharedPtr pending;
    int pendingId = 0;
    while (!file.atEnd()) {
        // Trimming also drops the carriage return of a CRLF line end.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.startsWith(QLatin1String("[<")) && line.endsWith(QLatin1String(">]"))) {
            const QString name =
                CGlobal::stripEnclosing(line, QStringLiteral("[<"), QStringLiteral(">]")).toUpper();
            if (name.isEmpty()) {
                KIV_INFO(QStringLiteral("Parameter name is an empty string; config file incorrect"));
                return false;
            }
            const int id = optionId(name);
            if (id == 0) {
                KIV_INFO(QStringLiteral("Parameter name %1 is invalid").arg(name));
                return false;
            }
            // A key still waiting for its value is dropped.
            pending = HSharedPtr(new CHIntent());
            pending->setString(QStringLiteral("parameter_name"), name);
            pending->setLongLong(QStringLiteral("parameter_index"), id);
            pendingId = id;
            continue;
        }
        if (!pending) {
            KIV_INFO(QStringLiteral("Parameter followed by multiple values"));
            return false;
        }
        bool ok = false;
        const QString name = pending->getString(QStringLiteral("parameter_name"), ok);
        // The rules see a copy: a value they rewrite is kept as read.
        if (!isInternal(name) && pendingId <= CCommand::SET_ENABLE_ZEM_QUEUED_UPDATES) {
            QString checked = line;
            if (!CCommand::validateSetOptionValue(pendingId, checked, silent)) {
                KIV_INFO(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(line, name));
                return false;
            }
        }
        pending->setString(QStringLiteral("parameter_value"), line);
        parameters.append(pending);
        pending.reset();
        pendingId = 0;
    }
    return true;
}
