/*
 * Builds the choice of optional components with all three flags off, so a fresh object includes
 * none of them until a flag is set.
 */
#include "records/kivoptionalcomponents.h"

CKIVOptionalComponents::CKIVOptionalComponents()
{
    setClassName(QStringLiteral("CKIVOptionalComponents"));
    setBool(QStringLiteral("KZM"), false);
    setBool(QStringLiteral("SNMP"), false);
    setBool(QStringLiteral("WBEM"), false);
    init();
}

CKIVOptionalComponents::~CKIVOptionalComponents() = default;

CHIntent* CKIVOptionalComponents::clone() const
{
    return new CKIVOptionalComponents(*this);
}

CHIntent* CKIVOptionalComponents::create() const
{
    return new CKIVOptionalComponents();
}
