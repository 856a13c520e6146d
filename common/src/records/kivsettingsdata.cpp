/*
 * Builds the settings as a small tree: plain values sit directly in the object, while installation
 * options, optional components, reboot options and schedule are child objects with their own
 * defaults. Each child is default-built here and handed over unchanged, so a default such as the
 * reboot delay is changed in the child's constructor, not in this one.
 */
#include "records/kivsettingsdata.h"

#include "records/kivinstallationoptions.h"
#include "records/kivoptionalcomponents.h"
#include "records/kivrebootoptions.h"
#include "records/kivschedule.h"

CKIVSettingsData::CKIVSettingsData()
{
    setClassName(QStringLiteral("CKIVSettingsData"));
    setString(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    setBool(QStringLiteral("IgnoreWarnings"), false);
    // The const local brings the child's own defaults; it lives until the constructor returns, so
    // it is still there during init().
    const CKIVInstallationOptions installationOptions;
    setHIntent(QStringLiteral("InstallationOptions"), &installationOptions, true);
    setString(QStringLiteral("MessageID"), QStringLiteral("None"));
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
    const CKIVOptionalComponents optionalComponents;
    setHIntent(QStringLiteral("OptionalComponents"), &optionalComponents, true);
    const CKIVRebootOptions rebootOptions;
    setHIntent(QStringLiteral("RebootOptions"), &rebootOptions, true);
    setBool(QStringLiteral("RebootAllowed"), false);
    setString(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setBool(QStringLiteral("SaveLogs"), true);
    setBool(QStringLiteral("TpmByPassFlag"), true);
    const CKIVSchedule schedule;
    setHIntent(QStringLiteral("Schedule"), &schedule, true);
    setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
    setLongLong(QStringLiteral("StageRetryCount"), 2);
    // 600 seconds are ten minutes; the delay of the reboot options is in seconds too.
    setLongLong(QStringLiteral("StageRetryDelay"), 600);  // seconds
    setString(QStringLiteral("UriBaselineVersion"), QStringLiteral(""));
    // Both lists are set from the start, though empty, so the members are in place before init()
    // runs.
    setHIntentList(QStringLiteral("InstallSet"), HIntentList(), true);
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setBool(QStringLiteral("DirectDeploy"), false);
    setBool(QStringLiteral("EnableZemQueuedUpdates"), true);
    setLongLong(QStringLiteral("WaitTimeInSeconds"), 0);
    setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    setString(QStringLiteral("etag"), QStringLiteral(""));
    setBool(QStringLiteral("isWriteSynced"), true);
    init();
}

CKIVSettingsData::~CKIVSettingsData() = default;

CHIntent* CKIVSettingsData::clone() const
{
    return new CKIVSettingsData(*this);
}

CHIntent* CKIVSettingsData::create() const
{
    // Gives the defaults above whatever this object holds; clone() is the one that takes over its
    // values.
    return new CKIVSettingsData();
}

KIV_REGISTER_HINTENT_CLASS(CKIVSettingsData)
