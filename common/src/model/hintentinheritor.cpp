// CHIntentInheritor: the active-record set-up of data classes.
#include "model/hintentinheritor.h"

CHIntentInheritor::~CHIntentInheritor() = default;

void CHIntentInheritor::init()
{
    registerActiveRecordMembers();
    setActiveRecord(true);
}
