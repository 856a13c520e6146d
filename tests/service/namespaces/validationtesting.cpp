/*
 * The intent's JSON is taken before the validator runs and compared at the end, so a validator
 * that alters its input is noticed. The verdict, the console text and the log records are compared
 * in between, all with non-fatal checks, so one run reports each mismatch. The captured log also
 * goes into a string shared with lastLog, which keeps it until the next expectOutcome call.
 */
#include "validationtesting.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/logcapture.h"

namespace validationtest {

namespace {

std::string logText;

// Counts a record where a line starts with a level tag, so the further lines of a multi-line
// message add nothing.
int recordCount(const std::string& text)
{
    int count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (const char* level : {"[INFO]", "[WARN]", "[ERROR]", "[DEBUG]"})
            count += line.rfind(level, 0) == 0 ? 1 : 0;
    }
    return count;
}

}  // namespace

void expectOutcome(const Validator& validate, const CHIntent& intent, const Outcome& expected)
{
    const QString before = intent.toJson();
    kivtest::LogCapture log;
    testing::internal::CaptureStdout();
    const bool valid = validate(intent);
    const std::string printed = testing::internal::GetCapturedStdout();
    logText = log.text();
    EXPECT_EQ(valid, expected.valid);
    EXPECT_EQ(printed, expected.printed);
    // The total makes an unexpected extra record fail, which the lookups below would not notice.
    EXPECT_EQ(recordCount(logText), static_cast<int>(expected.logged.size())) << logText;
    for (const Line& line : expected.logged) {
        // A message of 90 characters is still matched whole; from 91 on, its first 90 are searched
        // for.
        if (line.message.size() > 90) {
            EXPECT_NE(logText.find("[" + line.level + "]"), std::string::npos) << logText;
            EXPECT_NE(logText.find(line.message.substr(0, 90)), std::string::npos) << line.message << logText;
        } else {
            EXPECT_EQ(log.count(line.level, line.message), 1) << line.message << "\n" << logText;
        }
    }
    EXPECT_EQ(intent.toJson(), before) << "the intent changed";
}

const std::string& lastLog()
{
    return logText;
}

}  // namespace validationtest
