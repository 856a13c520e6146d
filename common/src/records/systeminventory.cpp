#include "records/systeminventory.h"

#include "records/componentinventory.h"
#include "records/faileddependencycomponents.h"

CSystemInventory::CSystemInventory()
{
    setClassName(QStringLiteral("CSystemInventory"));
    // The inventory writers replace both children with lists of components.
    const CFailedDependencyComponents failedDependency;
    setHIntent(QStringLiteral("FailedDependencyComponents"), &failedDependency, true);
    const CComponentInventory component;
    setHIntent(QStringLiteral("ComponentInventory"), &component, true);
    setBool(QStringLiteral("IsInstallerSuccess"), false);
    // Not the "HasFailedDependencies" that the inventory writers record.
    setBool(QStringLiteral("hasFailedDependency"), false);
    setBool(QStringLiteral("HasOmittedComponents"), false);
    setString(QStringLiteral("NodeStatus"), QStringLiteral(""));
    setBool(QStringLiteral("RebootRequiredAfterDeploy"), false);
    setLongLong(QStringLiteral("ComponentCount"), 0);
    setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    setLongLong(QStringLiteral("FirmwareComponentCount"), 0);
    init();
}

CSystemInventory::~CSystemInventory() = default;

CHIntent* CSystemInventory::clone() const
{
    return new CSystemInventory(*this);
}

CHIntent* CSystemInventory::create() const
{
    return new CSystemInventory();
}

KIV_REGISTER_HINTENT_CLASS(CSystemInventory)
// The children are registered with the inventory as well; the first
// registration of a name stands.
KIV_REGISTER_HINTENT_CLASS(CFailedDependencyComponents)
KIV_REGISTER_HINTENT_CLASS(CComponentInventory)
