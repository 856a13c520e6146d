/*
 * Builds the inventory intent, which starts with its OData id and context set and leaves all other
 * content to the base intent. Only the default constructor writes these two members.
 */
#include "namespaces/qvtoolssysteminventoryns.h"

#include "platform/constants.h"

CQVToolsSystemInventoryNS::CQVToolsSystemInventoryNS()
{
    setClassName(QStringLiteral("CQVToolsSystemInventoryNS"));
    setString(KEY_ODATA_ID, QStringLiteral("/redfish/v1/Systems/1/qvkiv/systeminventory/"));
    setString(KEY_ODATA_CONTEXT, QStringLiteral("/redfish/v1/$metadata#kiv.kiv/"));
}

// Sets nothing itself: the OData members are present only if the source has them.
CQVToolsSystemInventoryNS::CQVToolsSystemInventoryNS(const CHIntent& other) : CHIntentInheritor(other) {}

CQVToolsSystemInventoryNS::~CQVToolsSystemInventoryNS() = default;

CHIntent* CQVToolsSystemInventoryNS::clone() const
{
    return new CQVToolsSystemInventoryNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CQVToolsSystemInventoryNS::create() const
{
    return new CQVToolsSystemInventoryNS();
}
