#include "configuration/settingsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "commandline/command.h"
#include "logging/logger.h"
#include "platform/global.h"

namespace {

// A text from the file as a log record shows it: its start only.
QString excerpt(const QString& text)
{
    const int shown = 80;
    return text.size() <= shown ? text : text.left(shown) + QStringLiteral("...");
}

}  // namespace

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
    // A plain file, not followed through a link, opened without waiting
    // for a writer, within the bounds before any line is looked at.
    QFile file;
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    QString refusal;
    QByteArray data;
    if (descriptor < 0) {
        refusal = QStringLiteral("it cannot be opened");
    } else if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        refusal = QStringLiteral("it is not a regular file");
    } else if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        refusal = QStringLiteral("it cannot be opened");
    } else {
        // One byte beyond the bound tells a larger file, also one that grew.
        data = file.read(MaxFileBytes + 1);
        if (status.st_size > MaxFileBytes || data.size() > MaxFileBytes)
            refusal = QStringLiteral("it is larger than %1 bytes").arg(MaxFileBytes);
    }
    // The line ends dropped; the carriage return of a CRLF end goes with
    // the trimming below.
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray& line : lines) {
        if (refusal.isEmpty() && line.size() - (line.endsWith('\r') ? 1 : 0) > MaxLineBytes)
            refusal = QStringLiteral("a line is longer than %1 bytes").arg(MaxLineBytes);
    }
    if (!refusal.isEmpty()) {
        if (descriptor >= 0 && !file.isOpen())
            ::close(descriptor);
        KIV_INFO(QStringLiteral("Settings file %1 not read: %2").arg(path, refusal));
        KIV_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    parameters.clear();
    HSharedPtr pending;
    int pendingId = 0;
    for (const QByteArray& raw : lines) {
        // Trimming also drops the carriage return of a CRLF line end.
        const QString line = QString::fromUtf8(raw).trimmed();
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
                KIV_INFO(QStringLiteral("Parameter name %1 is invalid").arg(excerpt(name)));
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
                KIV_INFO(QStringLiteral("Parameter value %1 for parameter %2 is invalid")
                             .arg(excerpt(line), name));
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
