/*
 * Gives a schedule its four members, all of them text and empty at first. The two date members are
 * plain strings as well, so nothing here checks their format.
 */
#include "records/yrinstallschedule.h"

CYRInstallSchedule::CYRInstallSchedule()
{
    setClassName(QStringLiteral("CYRInstallSchedule"));
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduledDelayedDateTime"), QStringLiteral(""));
    init();
}

CYRInstallSchedule::~CYRInstallSchedule() = default;

CHIntent* CYRInstallSchedule::clone() const
{
    return new CYRInstallSchedule(*this);
}

CHIntent* CYRInstallSchedule::create() const
{
    return new CYRInstallSchedule();
}

KIV_REGISTER_HINTENT_CLASS(CYRInstallSchedule)
