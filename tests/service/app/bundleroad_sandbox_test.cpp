// The bundle road end to end on the installed executable, in the sandbox,
// against the simulator and the fake update manager: a bundle signed with the
// build's development trust anchors is staged, deployed, the host rebooted
// and the deployment verified, each step seen as the console sees it (the
// tool's pages at the processor). And the same kind of bundle before a program
// built with the committed trust anchors, which trusts none of its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "service/app/kivrun.h"
#include "support/testsupport.h"

namespace {

using kivrun::kDvd;
using kivrun::kKiv;
using kivrun::kOsPoint;
using kivrun::Outcome;
using kivtest::contains;
using kivtest::trimmed;

// The update manager's runs wait for the progress follower (20 s and more):
// each run of the executable goes 50 times faster, on one clock with the
// programs it starts (the host's uptime among them).
Outcome kiv(const std::string& arguments)
{
    return kivrun::run(arguments, {50, true, false, 0});
}

const char kPassword[] = "Depot-Secret-42";
const char kFirmware[] = "CP001001.fcexe";
const char kDriver[] = "zemchan-1.4.0-1.noarch.rpm";
const char kBanner[] = "Built with development trust anchors: not for production";

// The build's development set (the sandbox binds the build directory in).
std::string developmentSet()
{
    return KIV_DEVELOPMENT_SET;
}

class BundleRoad : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        ASSERT_TRUE(kivtest::coverHostDevices());
        freshStart("/tmp/installer.lock");
        kivtest::setFakeState("{}");
        kivtest::clearFakeCalls();
        onTheBundleRoad();
    }
    void TearDown() override
    {
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
        InterfaceTest::TearDown();
    }

    // A bundle of the two components signed with the given keys directory
    // (empty: keys made for this bundle), on the processor's virtual DVD;
    // options: more of the generator's.
    void insertBundle(const std::string& keys, const std::string& options = "")
    {
        bundleOnTheDvd(out, std::string("--no-own --component ") + kDriver + " --component " + kFirmware +
                                (keys.empty() ? std::string() : " --keys-from " + kivtest::shellQuote(keys)) +
                                " " + options);
    }

    // The console's view: the per-component results on the tool's inventory
    // page (the request on its settings page: requestStatus(), messageId()).
    std::string result(const std::string& file, const std::string& member = "DeploymentResult")
    {
        const Json::Value inventory = stored(resttest::kInventoryPage);
        for (const Json::Value& entry : inventory["ComponentInventory"]) {
            if (entry["ComponentFileName"].asString() == file)
                return entry[member].asString();
        }
        return "(not in the inventory)";
    }
    std::vector<std::string> inventoryFiles()
    {
        std::vector<std::string> files;
        const Json::Value inventory = stored(resttest::kInventoryPage);
        for (const Json::Value& entry : inventory["ComponentInventory"])
            files.push_back(entry["ComponentFileName"].asString());
        return files;
    }

    // The staged tree as a local user (uid 65534) lays it again after the
    // reboot emptied /tmp: every file copied back, the update manager and its
    // log script replaced by programs that leave a mark when they run.
    static void userLaysTheStagingDirectory()
    {
        ASSERT_EQ(kivtest::run("rm -rf /tmp/kivcopy /tmp/kivplanted && cp -r /tmp/stagingdirectory "
                               "/tmp/kivcopy && chmod -R a+rX /tmp/kivcopy && rm -rf /tmp/stagingdirectory")
                      .exitCode,
                  0);
        const kivtest::CommandResult laid = kivtest::run(
            "setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh -c "
            "'cp -r /tmp/kivcopy /tmp/stagingdirectory && for f in x64/loq_bin_x64 gatherlogs.sh; do "
            "rm -f /tmp/stagingdirectory/$f && printf \"#!/bin/sh\\necho \\$0 >> /tmp/kivplanted\\n\" > "
            "/tmp/stagingdirectory/$f && chmod 0755 /tmp/stagingdirectory/$f; done' 2>&1");
        ASSERT_EQ(laid.exitCode, 0) << laid.output;
        ASSERT_EQ(kivtest::run("stat -c %u /tmp/stagingdirectory/x64/loq_bin_x64").output, "65534\n");
    }
    // What of the user's programs ran.
    static std::string plantedRuns() { return kivtest::run("cat /tmp/kivplanted 2>/dev/null").output; }
    std::string stagingDirectory() { return stored(resttest::kToolRoot)["StagingDirectory"].asString(); }

    kivtest::TempDir out;
};

// Stage, deploy (the update manager installs the driver, which needs a reboot,
// and fails the firmware), the reboot the deploy asks for, and the verification
// after it, which finds the firmware still to install.
TEST_F(BundleRoad, TwoComponentsOneFailingAtTheUpdateManagerFromStageToVerify)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    insertBundle(developmentSet());
    const std::string uri = std::string("https://depot:") + kPassword + "@depot.example/bundles/bundle.iso";
    // The host started an hour ago.
    kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") +
                          std::to_string(std::time(nullptr) - 3600) +
                          R"(},"loq":{"deploy":{"rc":1,"installDetails":{"components":[
        {"ComponentName":")" +
                          kDriver + R"(","InstalledVersion":"1.4.0","PreviousVersion":"","ResultCode":1,
         "IsComponentSuccess":true,"ComponentReturnCode":"SuccessRebootRequired","ComponentSize":"1024"},
        {"ComponentName":")" +
                          kFirmware + R"(","InstalledVersion":"","PreviousVersion":"","ResultCode":-1,
         "IsComponentSuccess":false,"ComponentReturnCode":"Failed","ComponentSize":"1024"}]}},
      "verify":{"combinedReport":{"needsInstall":[{"filename":")" +
                          kFirmware + R"(","name":"CP001001",
         "version":"1.0.0","installedversion":"","typeofcomponent":"Firmware","reboot_required":"No"}]}}}})");

    Outcome r = kiv("-set " + kivtest::shellQuote("baselineuri=" + uri));
    ASSERT_EQ(r.status, 0) << r.output;

    r = kiv("-stage");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(messageId(), "Success");
    std::vector<std::string> staged = inventoryFiles();
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(staged, (std::vector<std::string>{kFirmware, kDriver}));

    r = kiv("-deployreboot");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Reboot required")) << r.output;
    // Pending the reboot, which the reboot step marks "Activating" before it
    // asks the host for it.
    EXPECT_EQ(requestStatus(), "Activating");
    EXPECT_EQ(messageId(), "Success");
    EXPECT_EQ(result(kDriver), "SuccessRebootRequired");
    EXPECT_EQ(result(kFirmware), "Failed");
    bool rebooted = false;
    for (const std::vector<std::string>& call : kivtest::fakeCalls("esxcli"))
        rebooted = rebooted ||
                   (call.size() > 3 && call[1] == "system" && call[2] == "shutdown" && call[3] == "reboot");
    EXPECT_TRUE(rebooted) << "the deploy asked for no reboot";
    // Before the reboot: the server is rebooting.
    r = kiv("-status");
    EXPECT_TRUE(contains(r.output, "The server is rebooting.")) << r.output;
    EXPECT_FALSE(contains(r.output, "has rebooted")) << r.output;

    // The host comes up again: its boot moment is now.
    kivtest::setFakeState(
        trimmed(kivtest::run("/usr/bin/jq -c --argjson t \"$(date +%s)\" '.esxcli.bootTime = $t' "
                             "\"$KIV_FAKE_DIR/state.json\"")
                    .output));
    // Rebooted: -status says so and that -verify verifies; -clearstaging
    // leaves the files the verification needs.
    r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output,
                         "The server has rebooted; the -verify command verifies the installed "
                         "components"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "Execute \"verify\" command to verify the installed components"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "The server is rebooting")) << r.output;
    r = kiv("-clearstaging");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(
        r.output, "Current deploy status is Activating. Staging directory cannot be cleared in this state"))
        << r.output;
    EXPECT_EQ(requestStatus(), "Activating");
    r = kiv("-verify");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "Verification failed")) << r.output;
    EXPECT_EQ(requestStatus(), "ActivateFailed");
    EXPECT_EQ(messageId(), "ActivationFailed");
    const Json::Value additional = stored(resttest::kSettingsPage)["AdditionalMessageIDs"];
    EXPECT_TRUE(contains(compact(additional), kFirmware)) << compact(additional);
    EXPECT_EQ(result(kFirmware), "Failed");

    r = kiv("-status");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Deploy:ActivateFailed")) << r.output;

    // The location's password is in no log, whole or packed.
    const kivtest::CommandResult logs =
        kivtest::run("cd /opt/kiv/tmp && grep -rlaF " + kivtest::shellQuote(kPassword) +
                     " . ; for a in $(find . -name '*.tar.gz'); do tar -xzOf \"$a\" | grep -qaF " +
                     kivtest::shellQuote(kPassword) + " && echo \"$a\"; done; find . -type f | wc -l");
    EXPECT_EQ(trimmed(logs.output).find_first_not_of("0123456789"), std::string::npos)
        << "logs holding the password:\n"
        << logs.output;
    EXPECT_NE(trimmed(logs.output), "0");
    // Every log file of this build says it is a development build.
    const std::string banner =
        kivtest::run(std::string("grep -L ") + kivtest::shellQuote(kBanner) + " /opt/kiv/tmp/kiv_*.log")
            .output;
    EXPECT_EQ(banner, "") << "logs without the banner warning: " << banner;
}

// A local user who takes /tmp/stagingdirectory over while the stage waits for
// the drive (it did not exist when the stage cleared it): the user's hook at
// the mount listing lays it, the fake update manager's version probe lets the
// user swap x64/ for a program of theirs and delete the aggregate list. The
// stage refuses the directory before it copies into it and runs nothing.
TEST_F(BundleRoad, AStagingDirectoryTakenOverDuringTheMountIsRefused)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    const std::string asUser = "setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh -c ";
    const std::string marker = "/var/tmp/user-program-ran";
    const std::string hookRan = "/var/tmp/insert-hook-ran";
    // The user's program: leaves who ran it, then exits.
    const std::string swap = asUser + kivtest::shellQuote(
                                          "cd /tmp/stagingdirectory && mv x64 x64.taken && mkdir x64 && "
                                          "printf '#!/bin/sh\nid -u > " +
                                          marker +
                                          "\n' > x64/loq_bin_x64 && chmod 755 x64/loq_bin_x64 && "
                                          "rm -f loq_aggr_linux64.hash");
    const struct {
        const char* name;
        const char* takeOver;
    } cases[] = {
        {"a directory of the user's, open to all",
         "[ -e /tmp/stagingdirectory ] || { mkdir /tmp/stagingdirectory && chmod 0777 /tmp/stagingdirectory; "
         "}"},
        {"a link to a directory of the user's",
         "[ -e /tmp/stagingdirectory ] || { mkdir -p /tmp/userdir && chmod 0777 /tmp/userdir && "
         "ln -s /tmp/userdir /tmp/stagingdirectory; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -rf /tmp/stagingdirectory /tmp/userdir " + marker + " " + hookRan +
                     " /opt/kiv/vital/*");
        kivtest::clearFakeCalls();
        replace(resttest::kConsolePage,
                R"({"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":)"
                R"(false,"BaselineUri":"None"})");
        insertBundle(developmentSet());
        // The user acts while the host presents the inserted bundle.
        Json::Value media;
        media["host"]["hook"] = asUser + kivtest::shellQuote(c.takeOver) + " && touch " + hookRan;
        plant(kDvd, compact(media));
        Json::Value state;
        state["loq"]["version"]["hook"] = swap;
        kivtest::setFakeState(compact(state));
        Outcome r = kiv("-set baselineuri=https://depot.example/bundles/bundle.iso");
        ASSERT_EQ(r.status, 0) << r.output;

        r = kiv("-stage");
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "Staging directory /tmp/stagingdirectory refused:")) << r.output;
        EXPECT_EQ(requestStatus(), "StageFailed");
        EXPECT_EQ(messageId(), "StagingDirectoryCreationFailed");
        EXPECT_FALSE(kivtest::fileExists(marker))
            << "the user's program ran as uid " << kivtest::readFile(marker);
        EXPECT_TRUE(kivtest::fakeCalls("loq").empty()) << "the update manager ran from the user's directory";
        EXPECT_TRUE(kivtest::fileExists(hookRan)) << "the hook never ran";
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
    }
    plant(kDvd, R"({"host":{"hook":null}})");
}

// After the reboot a local user lays /tmp/stagingdirectory again with the
// update manager and its log script replaced: root's -verify runs neither
// (no version probe before the presence checks, the directory is not root's,
// the update manager is verified again) and fails the activation.
TEST_F(BundleRoad, VerifyRunsNothingOfAStagingDirectoryAUserLaid)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    insertBundle(developmentSet());
    kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") +
                          std::to_string(std::time(nullptr) - 3600) + R"(},"loq":{"deploy":{"rc":1}}})");
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    Outcome r = kiv("-stage");
    ASSERT_EQ(r.status, 0) << r.output;
    r = kiv("-deployreboot");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(requestStatus(), "Activating");

    kivtest::setFakeState(
        trimmed(kivtest::run("/usr/bin/jq -c --argjson t \"$(date +%s)\" '.esxcli.bootTime = $t' "
                             "\"$KIV_FAKE_DIR/state.json\"")
                    .output));
    userLaysTheStagingDirectory();
    r = kiv("-verify");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "ActivateFailed");
    EXPECT_EQ(messageId(), "ActivationFailedDueToMissingFiles");
    EXPECT_EQ(plantedRuns(), "") << "the user's programs ran as root";
    const std::string log = kivtest::run("cat /opt/kiv/tmp/kiv_*.log").output;
    EXPECT_TRUE(contains(log, "Staging directory /tmp/stagingdirectory refused: ")) << log;
    kivtest::run("rm -rf /tmp/stagingdirectory /tmp/kivcopy /tmp/kivplanted");
}

// The staged directory taken over by a local user before the deploy: the
// deploy refuses it and its log gathering does not run the user's script.
TEST_F(BundleRoad, DeployRunsNoScriptOfAStagingDirectoryItRefused)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    insertBundle(developmentSet());
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    Outcome r = kiv("-stage");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(requestStatus(), "Staged");

    // The stage ran the update manager's script from root's directory.
    const std::string gathered = "programName=/tmp/stagingdirectory/gatherlogs.sh";
    auto gatherings = [&] {
        const std::string log = kivtest::run("cat /opt/kiv/tmp/kiv_*.log").output;
        size_t n = 0;
        for (size_t at = log.find(gathered); at != std::string::npos; at = log.find(gathered, at + 1))
            ++n;
        return n;
    };
    const size_t before = gatherings();
    userLaysTheStagingDirectory();
    r = kiv("-deploy");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Staging directory /tmp/stagingdirectory refused: ")) << r.output;
    EXPECT_EQ(requestStatus(), "InstallFailed");
    EXPECT_EQ(plantedRuns(), "") << "the user's programs ran as root";
    EXPECT_EQ(gatherings(), before) << "the deploy's log gathering ran the user's script";
    kivtest::run("rm -rf /tmp/stagingdirectory /tmp/kivcopy /tmp/kivplanted");
}

// A local user keeps a link to a folder of root's at the update manager's
// temporary folder (laid again when the host presents the inserted bundle,
// after the stage removed the first), and the staging directory holds a bundle database: neither the stage's
// nor the deploy's removal of stale database journal files deletes anything through it; each moves the link
// aside before the update manager runs, and says so.
TEST_F(BundleRoad, AUsersLinkAtTheUpdateManagersTemporaryFolderDeletesNothing)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    const std::string layLink =
        "setpriv --reuid 65534 --regid 65534 --clear-groups ln -sfn /root/victim /tmp/QVLOQ";
    const std::string journals =
        "/root/victim/kiv.pdb-wal /root/victim/kiv.pdb-shm /root/victim/sub/a.pdb-wal";
    ASSERT_EQ(kivtest::run("rm -rf /root/victim /tmp/QVLOQ && mkdir -p /root/victim/sub && touch " +
                           journals + " && " + layLink)
                  .exitCode,
              0);
    insertBundle(developmentSet());
    // When the host presents the inserted bundle the staging directory gets a
    // bundle database, as a stage with the update manager's old names copies
    // it, and the user lays the link again.
    const std::string database = "/tmp/stagingdirectory/db/BaselineDB.pdb";
    Json::Value media;
    media["host"]["hook"] = "mkdir -p /tmp/stagingdirectory/db && touch " + database + " && " + layLink;
    plant(kDvd, compact(media));
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    const std::string refusal =
        "/tmp/QVLOQ is not used: /tmp/QVLOQ is a link; it is moved to /tmp/QVLOQ.refused.";
    auto refusals = [&] {
        // Records are wrapped at 100 characters.
        const std::string log = kivtest::run("cat /opt/kiv/tmp/kiv_*.log | tr -d '\\n'").output;
        size_t n = 0;
        for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
            ++n;
        return n;
    };

    Outcome r = kiv("-stage");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(kivtest::run("ls " + journals).exitCode, 0)
        << "the stage deleted journal files through the link";
    EXPECT_EQ(refusals(), 1u);

    ASSERT_EQ(kivtest::run("rm -rf /tmp/QVLOQ && " + layLink +
                           " && mkdir -p /tmp/stagingdirectory/db && touch " + database)
                  .exitCode,
              0);
    kivtest::setFakeState(R"({"loq":{"deploy":{"rc":0}}})");
    r = kiv("-deploy");
    EXPECT_EQ(kivtest::run("ls " + journals).exitCode, 0)
        << "the deploy deleted journal files through the link";
    EXPECT_EQ(refusals(), 2u) << r.output;
    plant(kDvd, R"({"host":{"hook":null}})");
    kivtest::run("rm -rf /root/victim /tmp/QVLOQ /tmp/QVLOQ.*");
}

// A local user makes the update manager's temporary folder first, with its
// report folder a link to a folder of root's: the stage runs the update
// manager only in a folder made afresh (root's, 0700), and nothing is written
// through the link. The user's folder is moved aside as it is.
TEST_F(BundleRoad, TheUpdateManagerRunsInNoTemporaryFolderAUserLaid)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    ASSERT_EQ(kivtest::run("rm -rf /root/victim /tmp/QVLOQ /tmp/QVLOQ.* && mkdir -m 0700 /root/victim && "
                           "touch /root/victim/keep && setpriv --reuid 65534 --regid 65534 --clear-groups "
                           "/bin/sh -c 'mkdir -m 0777 /tmp/QVLOQ && ln -s /root/victim /tmp/QVLOQ/localhost'")
                  .exitCode,
              0);
    // The update manager writes its combined report into its temporary folder as well.
    kivtest::setFakeState(R"({"loq":{"combinedReport":{"where":"both"}}})");
    insertBundle(developmentSet());
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    const Outcome r = kiv("-stage");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(kivtest::run("ls -A /root/victim").output, "keep\n") << "written through the user's link";
    EXPECT_EQ(kivtest::run("stat -c '%u %a %F' /tmp/QVLOQ").output, "0 700 directory\n");
    EXPECT_EQ(kivtest::run("find /tmp/QVLOQ -type l").output, "");
    // The user's folder moved aside as it was.
    EXPECT_EQ(kivtest::run("stat -c %u /tmp/QVLOQ.refused.*").output, "65534\n");
    EXPECT_EQ(kivtest::run("readlink /tmp/QVLOQ.refused.*/localhost").output, "/root/victim\n");
    const std::string log = kivtest::run("cat /opt/kiv/tmp/kiv_*.log | tr -d '\\n'").output;
    EXPECT_TRUE(contains(log, "/tmp/QVLOQ is not used: /tmp/QVLOQ is owned by user 65534")) << log;
    kivtest::run("rm -rf /root/victim /tmp/QVLOQ /tmp/QVLOQ.*");
}

// A local user makes /tmp/stagingdirectory before the tool does (after a
// reboot): neither -clearstaging nor -stage is blocked; staging moves into
// the tool's own directory, says so once, and the user's directory is left
// as it is, its script never run.
class UserMadeStagingDirectory : public BundleRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(UserMadeStagingDirectory, BlocksNeitherClearStagingNorStage)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    const std::string first = GetParam();
    insertBundle(developmentSet());
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    ASSERT_EQ(stagingDirectory(), "/tmp/stagingdirectory");
    const char own[] = "/opt/kiv/tmp/stagingdirectory";
    const std::string moved = std::string("; the staging directory is now ") + own;
    ASSERT_EQ(kivtest::run(std::string("rm -rf /tmp/stagingdirectory ") + own +
                           " /tmp/kivplanted && setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh "
                           "-c 'mkdir -m 0777 /tmp/stagingdirectory && printf \"#!/bin/sh\\ntouch "
                           "/tmp/kivplanted\\n\" > /tmp/stagingdirectory/gatherlogs.sh && chmod 0755 "
                           "/tmp/stagingdirectory/gatherlogs.sh'")
                  .exitCode,
              0);
    Outcome r = kiv(first);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, moved)) << r.output;
    EXPECT_EQ(stagingDirectory(), own);
    if (first == "-clearstaging") {
        r = kiv("-stage");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(contains(r.output, moved)) << "said once";
    }
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(kivtest::run(std::string("stat -c '%U %a' ") + own).output, "root 700\n");
    EXPECT_TRUE(kivtest::fileExists(std::string(own) + "/x64/loq_bin_x64"));
    EXPECT_TRUE(kivtest::fileExists("/tmp/stagingdirectory/gatherlogs.sh"));
    EXPECT_FALSE(kivtest::fileExists("/tmp/stagingdirectory/x64"));
    EXPECT_FALSE(kivtest::fileExists("/tmp/kivplanted"));
    kivtest::run("rm -rf /tmp/stagingdirectory /tmp/kivplanted");
}

INSTANTIATE_TEST_SUITE_P(FirstCommand, UserMadeStagingDirectory, ::testing::Values("-clearstaging", "-stage"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

// The first raw control character of a text (a line feed excepted), with
// the line it is on; empty when there is none. A C1 control counts in its
// UTF-8 form.
std::string rawControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 =
            c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1) {
            const size_t begin = text.rfind('\n', i) == std::string::npos ? 0 : text.rfind('\n', i) + 1;
            return "byte " + std::to_string(c) + " in: " + text.substr(begin, text.find('\n', i) - begin);
        }
    }
    return "";
}

// The texts of the bundle road from outside: the baseline location and
// version on the tool's settings page, the names and versions of the update
// manager's combined report (the names the bundle's files have). Each shows
// escaped on its own line of -stage, -status and -deploy: no raw control
// character, and no line that a value forged.
TEST_F(BundleRoad, TextsFromOutsideReachTheTerminalEscaped)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    insertBundle(developmentSet());
    // What an XML report can carry (no C0 control but line breaks), and what
    // a JSON page can.
    const std::string forged = R"(\r\nComponent (forged.zip) deployment completed with (Success)\u009b2J)";
    const std::string sequences = R"(\u001b]52;c;cHduZWQ=\u0007\u001b]0;owned\u0007\u001b[2J)" + forged;
    kivtest::setFakeState(std::string(R"({"esxcli":{"bootTime":)") +
                          std::to_string(std::time(nullptr) - 3600) +
                          R"(},"loq":{"stage":{"combinedReport":{"needsInstall":[
        {"filename":")" + kDriver +
                          R"(","name":"zemchan)" + forged + R"(","version":"1.4.0)" + forged +
                          R"(","installedversion":"","typeofcomponent":"Software","reboot_required":"No"},
        {"filename":")" + kFirmware +
                          R"(","name":"CP001001","version":"1.0.0","installedversion":"",
         "typeofcomponent":"Firmware","reboot_required":"No"}],
        "inventory":[{"filename":")" +
                          kDriver + R"(","name":"zemchan)" + forged + R"(","version":"1.4.0)" + forged +
                          R"(","typeofcomponent":"Software"}]}}}})");
    ASSERT_EQ(kiv("-set baselineuri=https://depot.example/bundles/bundle.iso").status, 0);
    plant(resttest::kSettingsPage,
          R"({"UriBaseline":"https://depot.example/bundles/bundle)" + sequences + R"(.iso"})");

    const auto check = [](const std::string& command, const Outcome& r, std::vector<std::string> shown) {
        EXPECT_EQ(rawControl(r.output), "") << command << ":\n" << r.output;
        EXPECT_FALSE(contains("\n" + r.output, "\nComponent (forged.zip)")) << command << ":\n" << r.output;
        for (const std::string& text : shown)
            EXPECT_TRUE(contains(r.output, text)) << command << " lacks " << text << ":\n" << r.output;
    };
    const std::string escapes = R"(\x1b]52;c;cHduZWQ=\x07\x1b]0;owned\x07\x1b[2J\r\nComponent (forged.zip))";
    // (The report's parser reads a CR LF as a line feed.)
    const std::string reported = R"(\nComponent (forged.zip) deployment completed with (Success)\x9b2J)";
    Outcome r = kiv("-stage");
    EXPECT_EQ(r.status, 0) << r.output;
    check("-stage", r,
          {"Mounting Baseline URI https://depot.example/bundles/bundle" + escapes,
           std::string("Staging ") + kDriver + " : zemchan" + reported});
    r = kiv("-status");
    check("-status", r,
          {"https://depot.example/bundles/bundle" + escapes, "zemchan" + reported, "1.4.0" + reported});
    // The stage took the bundle's version; the console may write another.
    plant(resttest::kSettingsPage, R"({"UriBaselineVersion":"2024.1)" + sequences + R"("})");
    r = kiv("-deploy");
    check("-deploy", r, {"Deploying using baseline 2024.1" + escapes});
}

// The processor stops answering right after the bundle's insert (no reply, a
// closed connection): the stage copies every component from the host's mount
// and records "Staged" with its inventory in the local copy, exit 1. The next
// -status sends both to the processor, the staged files are found in place,
// and -deploy deploys them.
TEST_F(BundleRoad, AStageThatLosesTheProcessorAfterTheInsertIsKeptForTheNextSync)
{
    if (!kivtest::fileExists(developmentSet() + "/private/hashlist.pem"))
        GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
    const char* control = std::getenv("MPSIM_CONTROL");
    ASSERT_NE(control, nullptr);
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"drop", R"({"cmd":"fault","kind":"drop","count":0})"},
        {"hangup", R"({"cmd":"fault","kind":"hangup","count":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -rf /tmp/stagingdirectory /opt/kiv/vital/* /opt/kiv/tmp/*");
        replace(resttest::kConsolePage,
                R"({"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":)"
                R"(false,"BaselineUri":"None"})");
        insertBundle(developmentSet());
        // The fault armed from the insert's own hook, once the insert's reply
        // is on its way: every later request.
        Json::Value media;
        media["host"]["hook"] =
            "sleep 0.1 && /usr/bin/python3 -c " +
            kivtest::shellQuote(
                std::string("import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(") +
                "sys.argv[1]); s.sendall(sys.argv[2].encode()+b'\\n'); s.recv(4096)") +
            " " + kivtest::shellQuote(control) + " " + kivtest::shellQuote(c.fault) + " &";
        plant(kDvd, compact(media));
        Outcome r = kiv("-set baselineuri=https://depot.example/bundles/bundle.iso");
        ASSERT_EQ(r.status, 0) << r.output;

        r = kiv("-stage");
        sim->expectOk(R"({"cmd":"clear"})");
        plant(kDvd, R"({"host":{"hook":null}})");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(trimmed(kivtest::run("jq -r .RequestStatus /opt/kiv/vital/CKIVSettingsData.json").output),
                  "Staged")
            << r.output;
        EXPECT_EQ(trimmed(kivtest::run("jq -c '[.ComponentInventory[].ComponentFileName] | sort' "
                                       "/opt/kiv/vital/CSystemInventory.json")
                              .output),
                  std::string(R"([")") + kFirmware + R"(",")" + kDriver + R"("])");
        EXPECT_NE(requestStatus(), "Staged") << "the outage came after the stage's state write";

        r = kiv("-status");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(requestStatus(), "Staged") << r.output;
        std::vector<std::string> staged = inventoryFiles();
        std::sort(staged.begin(), staged.end());
        EXPECT_EQ(staged, (std::vector<std::string>{kFirmware, kDriver})) << r.output;
        EXPECT_FALSE(contains(r.output, "being staged")) << r.output;

        r = kiv("-deploy");
        EXPECT_TRUE(contains(r.output, "Deployment successful")) << r.output;
        EXPECT_FALSE(contains(r.output, "Deployment not allowed")) << r.output;
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
    }
}

// A program built with the committed trust anchors refuses the update manager
// of a bundle signed with a development set, and says nothing of development
// anchors in its log.
TEST_F(BundleRoad, DefaultAnchorsRefuseADevelopmentSignedBundle)
{
    const std::string keys =
        kivtest::fileExists(developmentSet() + "/private/hashlist.pem") ? developmentSet() : "";
    insertBundle(keys);
    ASSERT_EQ(kivtest::run(std::string("cp ") + KIV_DEFAULT_ANCHORS_PROGRAM + " " + kKiv).exitCode, 0);
    Outcome r = kiv("-set baselineuri=https://depot.example/bundles/bundle.iso");
    ASSERT_EQ(r.status, 0) << r.output;

    r = kiv("-stage");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), "LOQSecurityVerficationFailed");
    const std::string log = kivtest::run("cat /opt/kiv/tmp/kiv_*.log").output;
    EXPECT_TRUE(contains(log, "Signature verification of LOQ files failed")) << log;
    EXPECT_FALSE(contains(log, kBanner));
    EXPECT_EQ(kivtest::run("find /tmp/stagingdirectory -type f 2>/dev/null").output, "");
}

}  // namespace
