// CJsonInterface: the schedule status code of the process, its word in the
// settings' schedule, and the scheduled time and staging choice read back.
#include "logging/logger.h"
#include "records/jsoninterface.h"
#include "records/jsoninterfacekeys.h"
#include "records/mirrorlock.h"
#include "rest/risinterface.h"

using namespace jsonmirror;

namespace {

// Records of the service's own audit kind.
const int kServiceAudit = 7;

}  // namespace

int CJsonInterface::getScheduleStatus() const
{
    // The code lives in this object and is not read back from the settings file.
    return m_scheduleStatus;
}

bool CJsonInterface::isScheduleActive() const
{
    // These are the codes that scheduleStatusText words as "Waiting" or "In Progress". A missed,
    // completed or unknown code is not active.
    switch (m_scheduleStatus) {
        case CRISInterface::SchedulePending:
        case CRISInterface::ScheduleWaitingForStageAndDeploy:
        case CRISInterface::ScheduleWaitingForRetryStageAndDeploy:
        case CRISInterface::ScheduleWaitingForDeploy:
        case CRISInterface::ScheduleDeployInProgress:
            return true;
        default:
            return false;
    }
}

QString CJsonInterface::scheduleStatusText(int code)
{
    // Four waiting codes share one word, so the code cannot be recovered from the stored text. A
    // code not named here reads "Idle".
    switch (code) {
        case CRISInterface::SchedulePending:
        case CRISInterface::ScheduleWaitingForStageAndDeploy:
        case CRISInterface::ScheduleWaitingForRetryStageAndDeploy:
        case CRISInterface::ScheduleWaitingForDeploy:
            return QStringLiteral("Waiting");
        case CRISInterface::ScheduleCouldNotHonor:
            return QStringLiteral("Missed");
        case CRISInterface::ScheduleDeployInProgress:
            return QStringLiteral("In Progress");
        case CRISInterface::ScheduleCompleted:
            return QStringLiteral("Completed");
        default:
            return QStringLiteral("Idle");
    }
}

QString CJsonInterface::getScheduleStatusText() const
{
    // Worded from the code in memory, which can differ from the file's "ScheduleStatus" when the
    // settings had no schedule to store it in.
    return scheduleStatusText(m_scheduleStatus);
}

void CJsonInterface::setScheduleStatus(int code)
{
    CMirrorLock lock;
    // Set before the settings are looked at, so the code in memory changes even when the word
    // cannot be stored.
    m_scheduleStatus = code;
    const QString word = scheduleStatusText(code);
    const HSharedPtr schedule = getHIntent(SETTINGS_CLASS, KEY_SCHEDULE);
    if (!schedule) {
        KIV_INFO(QStringLiteral("Schedule is null in KIV settings unable to set status = %1.").arg(word));
        return;
    }
    // The word is set on the schedule just read and the whole child is stored again, so its date,
    // recurrence and options go back with it.
    schedule->setString(QStringLiteral("ScheduleStatus"), word);
    // Without a "DateTime" in the stored schedule nothing is stored.
    const int result = setHIntent(SETTINGS_CLASS, KEY_SCHEDULE, schedule);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(result),
                 kServiceAudit);
}

QString CJsonInterface::getScheduledDateTime() const
{
    // A null text comes back both without a settings file and without a schedule, but only the
    // second case is logged.
    if (!load(SETTINGS_CLASS))
        return QString();
    const HSharedPtr schedule = getHIntent(SETTINGS_CLASS, KEY_SCHEDULE);
    if (!schedule) {
        KIV_INFO(QStringLiteral("Schedule is null in KIV settings unable to get scheduled date time"));
        return QString();
    }
    bool ok = false;
    const QString dateTime = schedule->getString(QStringLiteral("DateTime"), ok);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("Schedule time read from DB = %1.").arg(dateTime),
                 kServiceAudit);
    return dateTime;
}

QString CJsonInterface::getScheduleOption() const
{
    // This default stands in only when the settings or their schedule are missing. With a schedule
    // present, the answer is what getString gives for its "ScheduleOptions".
    const QString option = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    const HSharedPtr settings = load(SETTINGS_CLASS);
    bool ok = false;
    const HSharedPtr schedule = settings ? settings->getHIntent(KEY_SCHEDULE, ok) : HSharedPtr();
    if (!schedule)
        return option;
    return schedule->getString(QStringLiteral("ScheduleOptions"), ok);
}
