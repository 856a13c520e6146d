/*
 * Gives an install set component its members with neutral defaults: empty texts and lists, zero
 * numbers, and locked off. clone() copies the current object, while create() makes one with these
 * defaults.
 */
#include "records/zeminstallsetcomponent.h"

CZEMInstallSetComponent::CZEMInstallSetComponent()
{
    setClassName(QStringLiteral("CZEMInstallSetComponent"));
    setString(QStringLiteral("id"), QStringLiteral(""));
    setString(QStringLiteral("name"), QStringLiteral(""));
    setString(QStringLiteral("filename"), QStringLiteral(""));
    setString(QStringLiteral("sequence_name"), QStringLiteral(""));
    setLongLong(QStringLiteral("waittime"), 0);
    setLongLong(QStringLiteral("action"), 0);
    setString(QStringLiteral("version"), QStringLiteral(""));
    setString(QStringLiteral("installed_version"), QStringLiteral(""));
    setBool(QStringLiteral("locked"), false);
    setString(QStringLiteral("type"), QStringLiteral(""));
    setLongLong(QStringLiteral("criticality"), 0);
    // Set as a list from the start, like targetGUIDs, so both have the list type even before a
    // value is known.
    setStringList(QStringLiteral("updatableby"), QStringList());
    setLongLong(QStringLiteral("size"), 0);
    setLongLong(QStringLiteral("activates"), 0);
    setString(QStringLiteral("deviceGUID"), QStringLiteral(""));
    setStringList(QStringLiteral("targetGUIDs"), QStringList());
    // The constructor ends without the init() call that the neighbouring records make, since this
    // class is not an active record.
    setString(QStringLiteral("uri"), QStringLiteral(""));
}

CZEMInstallSetComponent::~CZEMInstallSetComponent() = default;

CHIntent* CZEMInstallSetComponent::clone() const
{
    return new CZEMInstallSetComponent(*this);
}

CHIntent* CZEMInstallSetComponent::create() const
{
    return new CZEMInstallSetComponent();
}

KIV_REGISTER_HINTENT_CLASS(CZEMInstallSetComponent)
