// CKIVZemDetails: what the tool needs to log in to the management processor
// (kept in its metadata file) and the version of its stored state. Once filled
// it holds secrets: no credential member is ever written to a log.
#pragma once

#include "model/hintentinheritor.h"

class CKIVZemDetails : public CHIntentInheritor {
public:
    CKIVZemDetails();
    ~CKIVZemDetails() override;
    CHIntent* clone() const override;
    CHIntent* create() const override;
};
