/*
 * Wraps the tool's own task settings as an intent that can be copied and created; validate returns
 * true for any content without reading a single member.
 */
#include "namespaces/tasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS()
{
    setClassName(QStringLiteral("CTaskSettingsNS"));
}

CTaskSettingsNS::CTaskSettingsNS(const CHIntent& other) : CHIntentInheritor(other) {}

CTaskSettingsNS::~CTaskSettingsNS() = default;

CHIntent* CTaskSettingsNS::clone() const
{
    return new CTaskSettingsNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CTaskSettingsNS::create() const
{
    return new CTaskSettingsNS();
}

bool CTaskSettingsNS::validate(const CHIntent& intent)
{
    // The tool's own task settings are taken as they are.
    Q_UNUSED(intent);
    return true;
}
