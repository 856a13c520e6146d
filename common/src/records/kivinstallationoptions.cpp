/*
 * Builds the installation options with all four flags off, so a fresh object asks for no
 * downgrade, no rewrite and no limit to firmware or software.
 */
#include "records/kivinstallationoptions.h"

CKIVInstallationOptions::CKIVInstallationOptions()
{
    setClassName(QStringLiteral("CKIVInstallationOptions"));
    setBool(QStringLiteral("Downgrade"), false);
    setBool(QStringLiteral("FirmwareOnly"), false);
    setBool(QStringLiteral("Rewrite"), false);
    setBool(QStringLiteral("SoftwareOnly"), false);
    init();
}

CKIVInstallationOptions::~CKIVInstallationOptions() = default;

CHIntent* CKIVInstallationOptions::clone() const
{
    return new CKIVInstallationOptions(*this);
}

CHIntent* CKIVInstallationOptions::create() const
{
    return new CKIVInstallationOptions();
}
