/*
 * Builds the reboot options with a complete set of defaults: a reboot if needed, a delay of 60
 * seconds (one minute) and a ready message text.
 */
#include "records/kivrebootoptions.h"

CKIVRebootOptions::CKIVRebootOptions()
{
    setClassName(QStringLiteral("CKIVRebootOptions"));
    setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    setLongLong(QStringLiteral("DelaySeconds"), 60);
    setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    init();
}

CKIVRebootOptions::~CKIVRebootOptions() = default;

CHIntent* CKIVRebootOptions::clone() const
{
    return new CKIVRebootOptions(*this);
}

CHIntent* CKIVRebootOptions::create() const
{
    return new CKIVRebootOptions();
}
