// Runs a validate operation with the log and the console captured, and checks
// its result, its lines and that the intent is left as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/hintent.h"

namespace validationtest {

struct Line {
    std::string level;    // "INFO", "WARN", "ERROR"
    std::string message;  // a message longer than 100 characters: its first 90
};

struct Outcome {
    bool valid;
    std::vector<Line> logged;  // exactly these records, in any order
    std::string printed;       // the console output
};

using Validator = std::function<bool(const CHIntent&)>;

void expectOutcome(const Validator& validate, const CHIntent& intent, const Outcome& expected);

// The whole log text of the last expectOutcome call.
const std::string& lastLog();

}  // namespace validationtest
