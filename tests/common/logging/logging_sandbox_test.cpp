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

// The log directory is root's only: one others may read is made 0700; a
// link, another user's directory or a parent others may write is not used
// (the records are dropped); one others may write is left as it is, its log
// still a private file.
TEST(GlobalLoggerInSandbox, TheLogDirectoryIsRootsOnly)
{
    const struct {
        const char* name;
        const char* setUp;  // after a fresh /opt/kiv/tmp (0755) and /opt/kivelsewhere
        bool logged;
        const char* mode;  // of /opt/kiv/tmp afterwards (stat's %a)
    } cases[] = {
        {"as installed", "true", true, "700"},
        {"open to all", "chmod 0777 /opt/kiv/tmp", true, "777"},
        {"a link", "rmdir /opt/kiv/tmp && ln -s /opt/kivelsewhere /opt/kiv/tmp", false, "777"},
        {"another user's", "chown 65534 /opt/kiv/tmp", false, "755"},
        {"below a parent others may write", "chmod 0777 /opt/kiv", false, "755"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            kivtest::run(std::string("rm -rf /opt/kiv/tmp /opt/kivelsewhere && mkdir -m 0755 /opt/kiv/tmp "
                                     "/opt/kivelsewhere && chmod 0755 /opt/kiv && ") +
                         c.setUp)
                .exitCode,
            0);
        CGlobal::initLogging("kiv");
        KIV_INFO("a record");
        CGlobal::cleanUp();
        EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/tmp").output, std::string(c.mode) + "\n");
        EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/tmp/kiv_1.log 2>/dev/null").output,
                  c.logged ? "600\n" : "");
        EXPECT_FALSE(kivtest::fileExists("/opt/kivelsewhere/kiv_1.log"));
    }
    kivtest::run("rm -rf /opt/kiv/tmp /opt/kivelsewhere && chmod 0755 /opt/kiv && mkdir -p /opt/kiv/tmp");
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
