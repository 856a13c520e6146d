// The process-wide logger in the real log directory, as the product uses it.
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/global.h"
#include "support/testsupport.h"

namespace {

TEST(GlobalLoggerInSandbox, WritesIntoTheLogDirectoryAndAppendsAfterReCreation)
{
    ASSERT_TRUE(kivtest::inSandbox());
    kivtest::run("rm -f /opt/kiv/tmp/kiv_*.log");
    CGlobal::initLogging("kiv");
    ASSERT_NE(CGlobal::globalLogger, nullptr);
    EXPECT_EQ(CGlobal::globalLogFile, "/opt/kiv/tmp/kiv_1.log");
    KIV_INFO("first pass");
    CGlobal::initGlobalLogger("kiv");  // exists already: nothing happens
    CGlobal::destroyLogger();
    EXPECT_EQ(CGlobal::globalLogger, nullptr);
    KIV_INFO("dropped while there is no logger");
    CGlobal::initGlobalLogger("kiv");
    KIV_WARN("second pass");
    CGlobal::cleanUp();
    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::globalLogger, nullptr);

    const std::string text = kivtest::readFile("/opt/kiv/tmp/kiv_1.log");
    EXPECT_EQ(kivtest::run("grep -c '^\\*          KIV Log' /opt/kiv/tmp/kiv_1.log").output, "2\n");
    EXPECT_NE(text.find(":: first pass\n\n"), std::string::npos);
    EXPECT_NE(text.find("[WARN] :: "), std::string::npos);
    EXPECT_NE(text.find("logging_sandbox_test.cpp:"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/kiv_2.log"));
}

TEST(GlobalLoggerInSandbox, UnwritableLogDirectoryDropsRecords)
{
    kivtest::run("rm -rf /opt/kiv/tmp");
    CGlobal::initLogging("kivservice");
    ASSERT_NE(CGlobal::globalLogger, nullptr);
    KIV_ERROR("nowhere to go");
    CGlobal::cleanUp();
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp"));
    kivtest::run("mkdir -p /opt/kiv/tmp");
}

}  // namespace
