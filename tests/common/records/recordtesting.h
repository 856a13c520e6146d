// Shared pieces of the record tests: objects made by class name, a member's
// value as text, canonical JSON through jq.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "model/hintent.h"

namespace recordtest {

// A new object of a registered class, made by its name (null when the name is
// not registered).
std::unique_ptr<CHIntent> make(const QString& className);

// A member's value as text: scalars as JSON would write them, a child as
// "<class name>", a list as "[n]" with its size; "absent" without the member.
std::string valueText(const CHIntent& intent, const QString& name);

// The JSON text as jq -S writes it (sorted keys), or "jq failed".
std::string canonicalJson(const std::string& json, const std::string& filter = ".");

}  // namespace recordtest
