// Generated bundles (sim/bundle/makebundle) against the package verification:
// each image is mounted through the mount fake (fuseiso), its update manager
// and packages are laid into a staging directory as a stage lays them, and
// CSecurityUtilityLinux checks them with the keys the generator wrote.
#include <gtest/gtest.h>

#include <QDir>

#include "platform/global.h"
#include "support/cryptotestutil.h"
#include "support/testsupport.h"
#include "verification/securityutilitylinux.h"

namespace {

using kivtest::trimmed;

using kivtest::run;
using kivtest::shellQuote;

std::string must(const std::string& command)
{
    const kivtest::CommandResult result = run(command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

struct Case {
    const char* name;
    const char* options;
    int updateManager;   // verifyUpdateManagerFiles
    int components;      // verifyComponents
    const char* reason;  // in the log when a check fails
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Bundle : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        keys = new kivtest::TempDir;
        must("/usr/bin/python3 -B " + shellQuote(kivtest::sourcePath("sim/bundle/makebundle")) + " " +
             shellQuote(keys->path()) + " --no-own");
    }
    static void TearDownTestSuite() { delete keys; }

    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_TRUE(cryptotest::loadSystemCrypto()) << log.text();
        CGlobal::initDirectories(QString());
        run("/usr/bin/rpm -e --allmatches gpg-pubkey > /dev/null 2>&1");
    }
    void TearDown() override
    {
        QDir::setCurrent(QString::fromStdString(start));
        run("/usr/bin/fusermount -u " + shellQuote(mount.path()) + " > /dev/null 2>&1");
    }

    std::string manifest(const std::string& filter) const
    {
        return trimmed(
            must("/usr/bin/jq -r " + shellQuote(filter) + " " + shellQuote(out.file("manifest.json"))));
    }

    static kivtest::TempDir* keys;
    kivtest::TempDir out, mount, stage;
    cryptotest::LogCapture log;
    const std::string start = QDir::currentPath().toStdString();
};

kivtest::TempDir* Bundle::keys = nullptr;

TEST_P(Bundle, VerifiesWithTheGeneratedKeys)
{
    const Case& c = GetParam();
    must("/usr/bin/python3 -B " + shellQuote(kivtest::sourcePath("sim/bundle/makebundle")) + " " +
         shellQuote(out.path()) + " --keys-from " + shellQuote(keys->file("keys")) + " " + c.options);
    // The bundle's road into the system: the virtual medium's image, mounted.
    must("mount " + shellQuote(manifest(".iso")) + " " + shellQuote(mount.path()));
    const std::string root = mount.file(manifest(".root"));

    // The update manager as the stage copies it before its signature check.
    must("cd " + shellQuote(root) + " && cp --parents -- $(/usr/bin/jq -r '.updateManager.checkedFirst[]' " +
         shellQuote(out.file("manifest.json")) + ") " + shellQuote(stage.path()) +
         " && { [ ! -d assets/signature ] || cp assets/signature/* " + shellQuote(stage.path()) + "; }");
    const CSecurityUtilityLinux::BuiltIns builtIns{
        QString::fromStdString(out.file("keys")),
        {{QString::fromStdString(manifest(".signingKeys[0].id")),
          QString::fromStdString(manifest(".signingKeys[0].stamp"))}}};
    CSecurityUtilityLinux utility(builtIns);
    EXPECT_EQ(utility.verifyUpdateManagerFiles(QString::fromStdString(stage.path())), c.updateManager)
        << log.text();

    // The packages the database selects, and the list of verified keys.
    must("cd " + shellQuote(root) + " && cp -- $(/usr/bin/jq -r '.database.selection[]' " +
         shellQuote(out.file("manifest.json")) + ") " + shellQuote(stage.path()));
    kivtest::writeFile("/opt/kiv/.GPGimportkeys", manifest(".verifiedKeyList"));
    EXPECT_EQ(utility.verifyComponents(QString::fromStdString(stage.path())), c.components) << log.text();
    // Every rpm package is proved by its signature and signer, none by the checklist.
    if (c.components == 0) {
        EXPECT_FALSE(log.contains("could not be verified through signature")) << log.text();
    }
    if (*c.reason) {
        EXPECT_TRUE(log.contains(c.reason)) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Bundle,
    ::testing::Values(Case{"AggregateHashes", "", 0, 0, ""},
                      Case{"OldNamesCombinedHash", "--old --root qv/swpackages", 0, 0, ""},
                      Case{"BuildChecklist", "--hashes none", 0, 0, ""},
                      Case{"TamperedUpdateManagerFile", "--tamper x64/loq_bin_x64", 1, 0,
                           "Verification failed for x64/loq_bin_x64"},
                      Case{"TamperedHashList", "--old --tamper assets/signature/loq_linux64.hash", 1, 0,
                           "EVP_DigestVerifyFinal failure"},
                      Case{"TamperedPackage", "--tamper zemchan-1.4.0-1.noarch.rpm", 0, 1,
                           "The components not verified are=[zemchan-1.4.0-1.noarch.rpm]."},
                      Case{"TamperedFirmwareCarrier", "--tamper CP001001.fcexe", 0, 1,
                           "The components not verified are=[CP001001.fcexe]."}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
