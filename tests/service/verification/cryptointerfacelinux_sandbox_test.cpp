// Key making when the random device is missing or gives nothing.
#include <gtest/gtest.h>

#include "support/cryptotestutil.h"
#include "verification/cryptointerfacelinux.h"

namespace {

// Makes key generation fail twice, first with /dev/urandom removed and then with it empty, and
// checks that both stored keys survive. A device of 32 known bytes then lets generation succeed
// with a predictable key.
TEST(KeyHolderRandomDevice, MissingOrEmptyDeviceFailsAndKeepsTheKeys)
{
    // The test unmounts and deletes /dev/urandom, so it must stop here outside the sandbox.
    ASSERT_TRUE(kivtest::inSandbox());
    cryptotest::LogCapture log;
    CCryptoInterfaceLinux holder;
    holder.importKey(0, "aa", false);
    holder.importKey(1, "bb", false);

    ASSERT_EQ(kivtest::run("umount /dev/urandom && rm /dev/urandom").exitCode, 0);
    EXPECT_EQ(holder.generateKey(0), 1);
    EXPECT_TRUE(log.has("ERROR", "Unable to open /dev/urandom to generate the key"));

    kivtest::writeFile("/dev/urandom", "");
    EXPECT_EQ(holder.generateKey(1), 1);
    EXPECT_TRUE(log.has("ERROR", "Unable to read /dev/urandom"));
    EXPECT_EQ(log.records("ERROR", "Failed to generate key"), 2);

    kivtest::writeFile("/dev/urandom", std::string(32, 'r'));  // enough bytes again
    QString session, passphrase;
    holder.exportKey(0, session, false);
    holder.exportKey(1, passphrase, false);
    EXPECT_EQ(session, "aa");
    EXPECT_EQ(passphrase, "bb");
    EXPECT_EQ(holder.generateKey(0), 0);
    holder.exportKey(0, session, false);
    // 'r' is 0x72, so the 32 bytes read give 72 repeated, 64 digits.
    EXPECT_EQ(session.toStdString(), cryptotest::toHex(std::string(32, 'r')));
}

}  // namespace
