/*
 * Builds a schedule that names no time yet: its four text members are empty and the recurrence is
 * 0. Unlike the other children of the settings, the class is also registered.
 */
#include "records/kivschedule.h"

CKIVSchedule::CKIVSchedule()
{
    setClassName(QStringLiteral("CKIVSchedule"));
    setString(QStringLiteral("DateTime"), QStringLiteral(""));
    setLongLong(QStringLiteral("Recurrence"), 0);
    setString(QStringLiteral("ScheduleType"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleStatus"), QStringLiteral(""));
    setString(QStringLiteral("ScheduleOptions"), QStringLiteral(""));
    init();
}

CKIVSchedule::~CKIVSchedule() = default;

CHIntent* CKIVSchedule::clone() const
{
    return new CKIVSchedule(*this);
}

CHIntent* CKIVSchedule::create() const
{
    return new CKIVSchedule();
}

KIV_REGISTER_HINTENT_CLASS(CKIVSchedule)
