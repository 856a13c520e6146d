/*
 * Stores one boot moment in a small file and compares it with the current boot, so a later run can
 * tell whether a reboot was already requested. note() writes the file, withdraw() deletes it, and
 * the queries read it through askedIn(). The last two functions also weigh a request's state and
 * its stored boot moment, and answer false when the current boot is unknown.
 */
#include "commands/rebootrequest.h"

#include <QFile>

#include "logging/logger.h"
#include "platform/global.h"

namespace {

const QString kFormat = QStringLiteral("yyyyMMddhhmmss");
// Boot moments this far apart count as the same boot.
const int kSameBootSeconds = 5;
// A note is one boot moment.
const qint64 kNoteBytes = 64;

// Works in either order: 12:00:03 and 12:00:08 are one boot, 12:00:09 is another. secsTo() gives 0
// for an invalid moment, which would pass here, so askedIn() tests validity first.
bool sameBoot(const QDateTime& a, const QDateTime& b)
{
    return qAbs(a.secsTo(b)) <= kSameBootSeconds;
}

}  // namespace

QString CRebootRequest::notePath()
{
    return CGlobal::logDirectory.filePath(QStringLiteral("rebootrequest.note"));
}

bool CRebootRequest::note()
{
    QDateTime boot;
    if (!CGlobal::systemUptime(boot)) {
        KIV_WARN(QStringLiteral("The boot moment is unknown: the reboot request is not noted"));
        return false;
    }
    QString error;
    if (CGlobal::replaceFile(notePath(), boot.toString(kFormat).toLatin1() + '\n', error))
        return true;
    KIV_WARN(QStringLiteral("Unable to write %1: %2").arg(notePath(), error));
    return false;
}

void CRebootRequest::withdraw()
{
    if (QFile::exists(notePath()) && !CGlobal::removeFile(notePath()))
        KIV_WARN(QStringLiteral("Unable to remove %1").arg(notePath()));
}

bool CRebootRequest::askedIn(const QDateTime& currentBoot, bool currentKnown)
{
    if (!QFile::exists(notePath()))
        return false;
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(notePath(), kNoteBytes, bytes, error)) {
        // A note that cannot be read may name this boot.
        KIV_WARN(QStringLiteral("Unable to read %1: %2").arg(notePath(), error));
        return true;
    }
    const QDateTime noted = QDateTime::fromString(QString::fromLatin1(bytes).trimmed(), kFormat);
    // With no boot to compare against, even a note that does not parse counts as asked.
    if (!currentKnown)
        return true;
    return noted.isValid() && sameBoot(noted, currentBoot);
}

bool CRebootRequest::askedThisBoot()
{
    if (!QFile::exists(notePath()))
        return false;
    QDateTime boot;
    const bool known = CGlobal::systemUptime(boot);
    return askedIn(boot, known);
}

bool CRebootRequest::awaitedUnasked(const QString& state, const QString& lastBoot)
{
    if (state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0)
        return false;
    const QDateTime deployed = QDateTime::fromString(lastBoot, kFormat);
    if (!deployed.isValid())
        return false;
    QDateTime boot;
    // Deployed at 10:00:00, a boot at 10:00:05 is still the deployment's boot; one at 10:00:06
    // means the host has rebooted since.
    if (!CGlobal::systemUptime(boot) || deployed.addSecs(kSameBootSeconds) < boot)
        return false;
    return !askedIn(boot, true);
}

bool CRebootRequest::rebootedSince(const QString& state, const QString& lastBoot)
{
    if (state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0)
        return false;
    const QDateTime deployed = QDateTime::fromString(lastBoot, kFormat);
    QDateTime boot;
    return deployed.isValid() && CGlobal::systemUptime(boot) && deployed.addSecs(kSameBootSeconds) < boot;
}
