// CQVToolsSystemInventoryNS: the in-memory form of the namespace "SystemInventory", the inventory the tool
// publishes. A new object is the body that empties the inventory.
// Never stored: no active-record members.
#pragma once

#include "model/hintentinheritor.h"

class CQVToolsSystemInventoryNS : public CHIntentInheritor {
public:
    CQVToolsSystemInventoryNS();
    // A copy of any intent, its class name included.
    explicit CQVToolsSystemInventoryNS(const CHIntent& other);
    ~CQVToolsSystemInventoryNS() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
