/*
 * Names the queue intent's class and lets it be copied or created anew; it adds no checks or
 * starting values of its own.
 */
#include "namespaces/zemtaskqueuens.h"

CZEMTaskQueueNS::CZEMTaskQueueNS()
{
    setClassName(QStringLiteral("CZEMTaskQueueNS"));
}

CZEMTaskQueueNS::CZEMTaskQueueNS(const CHIntent& other) : CHIntentInheritor(other) {}

CZEMTaskQueueNS::~CZEMTaskQueueNS() = default;

CHIntent* CZEMTaskQueueNS::clone() const
{
    return new CZEMTaskQueueNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CZEMTaskQueueNS::create() const
{
    return new CZEMTaskQueueNS();
}
