// CKIVData: the tool's own state (namespace "QVKIV"), and its mirror file.
#pragma once

#include "model/hintentinheritor.h"

class CKIVData : public CHIntentInheritor {
public:
    CKIVData();
    ~CKIVData() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
