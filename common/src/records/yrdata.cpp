/*
 * Builds the console request in its default state: empty texts, queued updates off, isWriteSynced
 * on, and two children made by their own constructors. A default inside a child is therefore
 * changed in the child's class, not here.
 */
#include "records/yrdata.h"

#include "records/yrinstallschedule.h"
#include "records/yrinstallstate.h"

CYRData::CYRData()
{
    setClassName(QStringLiteral("CYRData"));
    setString(QStringLiteral("BaselineUri"), QStringLiteral(""));
    // Unlike the tool's settings, off by default.
    setBool(QStringLiteral("EnableZemQueuedUpdates"), false);
    // Comes with State set to "Uninitialized", not empty.
    const CYRInstallState installState;
    setHIntent(QStringLiteral("InstallState"), &installState, true);
    const CYRInstallSchedule installSchedule;
    setHIntent(QStringLiteral("InstallSchedule"), &installSchedule, true);
    setString(QStringLiteral("InstallType"), QStringLiteral(""));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    init();
}

CYRData::~CYRData() = default;

CHIntent* CYRData::clone() const
{
    return new CYRData(*this);
}

CHIntent* CYRData::create() const
{
    return new CYRData();
}

KIV_REGISTER_HINTENT_CLASS(CYRData)
