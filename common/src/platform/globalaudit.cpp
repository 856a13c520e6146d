// CGlobal: the audit trail's type GUID.
#include "platform/global.h"

QString CGlobal::auditTypeGuid()
{
    return QStringLiteral("936ddc2b-5307-47ba-bcfc-2b7a745e905d");
}
