// CKIVOptionalComponents: the optional management components to include
// (member "OptionalComponents" of the settings). Not registered: it exists only
// as a child of CKIVSettingsData.
#pragma once

#include "model/hintentinheritor.h"

class CKIVOptionalComponents : public CHIntentInheritor {
public:
    CKIVOptionalComponents();
    ~CKIVOptionalComponents() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
