// Finding OpenSSL on the host, in the sandbox (each test in a process of its
// own, since the module loads once per process): the versioned library the
// loader cache lists when "libssl.so" is missing, and a host with none.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "crypto/crypto.h"
#include "support/testsupport.h"

namespace {

// Removes the unversioned libssl from the sandbox, then checks through the debug log how the
// crypto module searches for another library. One test relies on the real loader cache to lead to
// OpenSSL 3; the other replaces ldconfig with a script that lists two unusable files, and follows
// the failure up to channels that start without security. The fixture sets up the log before
// Initialize runs, because its messages are the evidence for the search.
const char kDevLibrary[] = "/usr/lib/x86_64-linux-gnu/libssl.so";

class CryptoLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: outside the sandbox this fatal assertion ends SetUp before the unlink
        // can touch the host's library.
        ASSERT_TRUE(kivtest::inSandbox());
        log = dir.file("debug.log");
        DebugLogInitialize(nullptr, log.c_str(), nullptr);
        ASSERT_EQ(unlink(kDevLibrary), 0) << "the sandbox's own copy of the root";
        ASSERT_EQ(dlopen("libssl.so", RTLD_LAZY), nullptr);
    }
    void TearDown() override
    {
        // The variable is set for this one call and then removed. Members outlive TearDown, so dir
        // still exists while this runs.
        setenv("ZORVEXDEBUGLOG", "none", 1);
        DebugLogInitialize(nullptr, nullptr, nullptr);
        unsetenv("ZORVEXDEBUGLOG");
    }
    // The debug log holds the texts in this order.
    void expectInOrder(const std::vector<std::string>& texts) const
    {
        std::string text = kivtest::readFile(log);
        size_t at = 0;
        for (const std::string& t : texts) {
            // The search starts after the previous match, so other lines may lie between but the
            // order counts. A missing text is reported and leaves the position as it was.
            size_t found = text.find(t, at);
            EXPECT_NE(found, std::string::npos) << t << "\n" << text;
            if (found != std::string::npos)
                at = found + t.size();
        }
    }
    kivtest::TempDir dir;
    std::string log;
};

TEST_F(CryptoLoad, TheNewestVersionedLibraryIsTaken)
{
    ASSERT_EQ(qvsrv::crypto::Initialize(), 0);
    expectInOrder({"crypto::Initialize: Attempting to locate OpenSSL shared library",
                   "crypto::Initialize: Checking /lib/x86_64-linux-gnu/libssl.so.3",
                   "crypto::Initialize: Found OpenSSL shared library", "crypto::Initialize: Using OpenSSL 3.",
                   "crypto::Initialize: Cryptography module ready"});
    uint8_t bytes[16];
    EXPECT_EQ(qvsrv::crypto::GetRandomBytes(bytes, sizeof bytes), 0);
}

TEST_F(CryptoLoad, WithoutALibraryChannelsRunUnsecured)
{
    // The loader cache lists a library without RAND_bytes and a file that is no library.
    std::string fake = dir.file("fake");
    ASSERT_EQ(mkdir(fake.c_str(), 0755), 0);
    kivtest::writeFile(fake + "/libssl.so.8", "not a library\n");
    // libz is a loadable library that lacks RAND_bytes, hence "Incorrect library" below, while the
    // text file gives "Invalid file".
    ASSERT_EQ(kivtest::run("cp /lib/x86_64-linux-gnu/libz.so.1 " + fake + "/libssl.so.9").exitCode, 0);
    kivtest::writeFile("/usr/sbin/ldconfig", "#!/bin/sh\nprintf '\\tlibssl.so.8 (libc6,x86-64) => " + fake +
                                                 "/libssl.so.8\\n\\tlibssl.so.9 (libc6,x86-64) => " + fake +
                                                 "/libssl.so.9\\n'\n");
    ASSERT_EQ(chmod("/usr/sbin/ldconfig", 0755), 0);

    EXPECT_EQ(qvsrv::crypto::Initialize(), -1);
    EXPECT_EQ(qvsrv::crypto::Initialize(), -1) << "a failed load is final";
    uint8_t bytes[16];
    EXPECT_EQ(qvsrv::crypto::GetRandomBytes(bytes, sizeof bytes), -1);
    // The script lists .8 first, yet .9 is expected to be checked first: the order of the list
    // does not decide.
    expectInOrder(
        {"crypto::Initialize: Checking " + fake + "/libssl.so.9", "crypto::Initialize: Incorrect library",
         "crypto::Initialize: Checking " + fake + "/libssl.so.8", "crypto::Initialize: Invalid file",
         "crypto::Initialize: Can't load the OpenSSL shared library",
         "crypto::Initialize: Cryptography module initialization failed"});

    // The failed crypto load does not fail the channel layer: it starts, channels can be created,
    // and the credentials check answers EOPNOTSUPP.
    ASSERT_EQ(ChanInitialize(), 0);
    EXPECT_TRUE(ChanSecurityDisabled());
    EXPECT_EQ(ChanSecuritySupported(), 0);
    expectInOrder({"ChanSec_Initialize: Crypto services aren't available.",
                   "ChanSec_Initialize: MPIF Security isn't supported."});
    HCHANNEL channel = nullptr;
    ASSERT_EQ(ChanCreate(&channel, 0), 0);
    EXPECT_EQ(ChanVerifyCredentials(), EOPNOTSUPP);
    ChanClose(channel);
    ChanTerminate();
}

}  // namespace
