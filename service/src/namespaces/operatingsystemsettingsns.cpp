/*
 * Gives the settings intent its class name and its copy and create operations; the values live in
 * the base intent, and nothing here reads or checks them.
 */
#include "namespaces/operatingsystemsettingsns.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS()
{
    setClassName(QStringLiteral("COperatingSystemSettingsNS"));
}

COperatingSystemSettingsNS::COperatingSystemSettingsNS(const CHIntent& other) : CHIntentInheritor(other) {}

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() = default;

CHIntent* COperatingSystemSettingsNS::clone() const
{
    // The cast selects the constructor that takes any intent.
    return new COperatingSystemSettingsNS(static_cast<const CHIntent&>(*this));
}

CHIntent* COperatingSystemSettingsNS::create() const
{
    return new COperatingSystemSettingsNS();
}
