// Data classes of the benchmarks: an assembly holding one main part and a
// list of parts.
#pragma once

#include <memory>

#include "model/hintentinheritor.h"

class CBenchPart : public CHIntentInheritor {
public:
    CBenchPart();
    CHIntent* clone() const override { return new CBenchPart(*this); }
    CHIntent* create() const override { return new CBenchPart(); }
};

class CBenchAssembly : public CHIntentInheritor {
public:
    CBenchAssembly();
    CHIntent* clone() const override { return new CBenchAssembly(*this); }
    CHIntent* create() const override { return new CBenchAssembly(); }
};

// An assembly named name with its main part and parts more parts in the list:
// parts + 2 objects.
std::unique_ptr<CBenchAssembly> makeAssembly(const QString& name, int parts);
