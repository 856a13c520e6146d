/*
 * Builds a component record whose eight text members all start empty, and registers the class so
 * that the record can be made through its base type.
 */
#include "records/componentinventory.h"

CComponentInventory::CComponentInventory()
{
    setClassName(QStringLiteral("CComponentInventory"));
    setString(QStringLiteral("ComponentFile"), QStringLiteral(""));
    setString(QStringLiteral("ComponentName"), QStringLiteral(""));
    setString(QStringLiteral("ComponentType"), QStringLiteral(""));
    setString(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
    setString(QStringLiteral("InstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("PreviousInstalledVersion"), QStringLiteral(""));
    setString(QStringLiteral("RebootRequired"), QStringLiteral(""));
    setString(QStringLiteral("DeploymentResult"), QStringLiteral(""));
    init();
}

CComponentInventory::~CComponentInventory() = default;

// The copy carries the present values, while create() starts again from the empty defaults;
// nothing here keeps either pointer, so both are left to the caller.
CHIntent* CComponentInventory::clone() const
{
    return new CComponentInventory(*this);
}

CHIntent* CComponentInventory::create() const
{
    return new CComponentInventory();
}

KIV_REGISTER_HINTENT_CLASS(CComponentInventory)
