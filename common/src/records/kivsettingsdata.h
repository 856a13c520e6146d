// CKIVSettingsData: the update settings and the request (namespace
// "Settings"), and its mirror file.
#pragma once

#include "model/hintentinheritor.h"

class CKIVSettingsData : public CHIntentInheritor {
public:
    CKIVSettingsData();
    ~CKIVSettingsData() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
