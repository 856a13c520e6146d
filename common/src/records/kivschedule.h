// CKIVSchedule: the update schedule (member "Schedule" of the settings).
#pragma once

#include "model/hintentinheritor.h"

class CKIVSchedule : public CHIntentInheritor {
public:
    CKIVSchedule();
    ~CKIVSchedule() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
