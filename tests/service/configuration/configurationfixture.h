// What the tests of the configuration commands share: the executor tests'
// request and facade over the simulator and the mirror, parameter lists as
// the command line makes them, and what a call printed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/commands/executorfixture.h"

namespace configurationtest {

using executortest::kSettings;
using executortest::kTool;

// What a call printed on standard output.
inline std::string printed(const std::function<void()>& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// Parameters of (name, value) pairs.
inline HIntentList parameters(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    HIntentList list;
    for (const auto& [name, value] : pairs) {
        HSharedPtr parameter(new CHIntent());
        parameter->setClassName(QStringLiteral("parameter"));
        parameter->setString(QStringLiteral("parameter_name"), QString::fromStdString(name));
        parameter->setString(QStringLiteral("parameter_value"), QString::fromStdString(value));
        list << parameter;
    }
    return list;
}

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class ConfigurationTest : public executortest::ExecutorTest {
protected:
    // The request state in the mirror, where the commands read it.
    void requestStatus(const std::string& state) { edit(kSettings, ".RequestStatus = \"" + state + "\""); }
};

}  // namespace configurationtest
