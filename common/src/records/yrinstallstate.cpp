/*
 * Builds the state part of the request with an empty message list and empty texts, except for
 * State. clone() copies the object it is called on, while create() starts again from these
 * defaults.
 */
#include "records/yrinstallstate.h"

CYRInstallState::CYRInstallState()
{
    setClassName(QStringLiteral("CYRInstallState"));
    setHIntentList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral(""));
    setString(QStringLiteral("InstalledStateTimestamp"), QStringLiteral(""));
    setString(QStringLiteral("MessageID"), QStringLiteral(""));
    // The one text that does not start empty.
    setString(QStringLiteral("State"), QStringLiteral("Uninitialized"));
    init();
}

CYRInstallState::~CYRInstallState() = default;

CHIntent* CYRInstallState::clone() const
{
    return new CYRInstallState(*this);
}

CHIntent* CYRInstallState::create() const
{
    return new CYRInstallState();
}

KIV_REGISTER_HINTENT_CLASS(CYRInstallState)
