// The credentials record in its metadata file at the fixed path: owner-only
// mode, read back by its class name, and no credential in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "recordtesting.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

TEST(ZemDetailsFile, StoredOwnerOnlyAndReadBackWithoutLoggingCredentials)
{
    // Stops before the fixed path below is written outside a sandbox.
    ASSERT_TRUE(kivtest::inSandbox());
    // Must exist before the write, whose log lines are checked at the end.
    kivtest::LogCapture log;
    const QString path = CHIntent::metadataPath("CKIVZemDetails");
    ASSERT_EQ(path, "/opt/kiv/vital/CKIVZemDetails.json");

    // release() gives up the unique pointer's ownership, leaving the shared pointer as the only
    // owner.
    HSharedPtr details(recordtest::make("CKIVZemDetails").release());
    // This and the three secrets below end in "7q", so one search of the log covers them all.
    details->setString("username", "TestUser7q");
    details->setString("password", "TestPassword7q");
    details->setString("passphrase", "TestPhrase7q");
    details->setString("privatekeypassword", "TestKeyPassword7q");
    bool ok = false;
    CHIntent::writeMetadata(details, "CKIVZemDetails", ok);
    ASSERT_TRUE(ok);

    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(
        recordtest::canonicalJson(kivtest::readFile(path.toStdString()),
                                  "[.zemname, .kivversionDB, .providertype, .isread, .password] | tojson"),
        "\"[\\\"localzem\\\",\\\"2.9.1.0\\\",0,false,\\\"TestPassword7q\\\"]\"\n");

    const HSharedPtr read = CHIntent::loadMetadata("CKIVZemDetails", ok);
    ASSERT_TRUE(ok && read);
    EXPECT_EQ(read->getString("password", ok), "TestPassword7q");
    EXPECT_EQ(read->getString("zemname", ok), "localzem");

    const std::string logged = log.text();
    EXPECT_TRUE(log.has("INFO", "Writing to Metadata in File: /opt/kiv/vital/CKIVZemDetails.json")) << logged;
    // The marker must not occur anywhere in the log, whichever member it came from.
    EXPECT_EQ(logged.find("7q"), std::string::npos) << logged;
}

}  // namespace
