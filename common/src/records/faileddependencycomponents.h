// CFailedDependencyComponents: one component that failed its dependency check.
#pragma once

#include "model/hintentinheritor.h"

class CFailedDependencyComponents : public CHIntentInheritor {
public:
    CFailedDependencyComponents();
    ~CFailedDependencyComponents() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
