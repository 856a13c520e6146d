// CHIntentInheritor: the base class of every stored data class.
#pragma once

#include "model/hintent.h"

// A data class derives from this, sets its class name and default members in
// its default constructor and calls init() last; it overrides only the
// destructor, clone and create.
class CHIntentInheritor : public CHIntent {
public:
    CHIntentInheritor() = default;
    CHIntentInheritor(const CHIntentInheritor& other) = default;
    // A copy of any intent, as the CHIntent copy constructor makes it (class
    // name, parent link, active-record flag and required members included).
    explicit CHIntentInheritor(const CHIntent& other) : CHIntent(other) {}
    CHIntentInheritor& operator=(const CHIntentInheritor& other) = default;
    ~CHIntentInheritor() override;
    CHIntent* clone() const override = 0;
    CHIntent* create() const override = 0;

    // Adds the active-record members and marks the object as an active record.
    void init();
};

// Registers the prototype of a data class under its own name before main runs.
#define KIV_REGISTER_HINTENT_CLASS(ClassName)                                                     \
    namespace {                                                                                   \
    const bool ClassName##Registered =                                                            \
        (CHIntent::registerClass(QStringLiteral(#ClassName), HSharedPtr(new ClassName())), true); \
    }
