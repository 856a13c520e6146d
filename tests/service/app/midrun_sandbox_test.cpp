// Faults that come in the middle of a command, end to end on the installed
// executable against the simulator and the fake update manager, a bundle
// signed with the build's development trust anchors staged first. The fault
// is held back until the command's request that marks its middle has been
// served, then every later request gets it: HTTP 500 to every call (each
// call tried again), or every reply 20 s late, inside the wait of the calls
// that wait 30 s. Both count as a processor that does not answer: the
// command ends within the bound (180 s by its own clock), gives the
// communication-failure text, then says what it did and what it did not do,
// and exits 1; the processor answering again, the next command sends what
// was kept. A brief error that a retry carries changes nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/app/kivrun.h"
#include "support/testsupport.h"

namespace {

using kivrun::kOsPoint;
using kivrun::lockIsFree;
using kivrun::Outcome;
using kivtest::contains;
using kivtest::trimmed;

// The update manager's runs wait for the progress follower: the set-up's
// runs go 50 times faster, the command under the fault 5 times (so that the
// host's load stretches its clock little), each on one clock with the
// programs it starts.
const int kSetUpSpeed = 50;
const int kSpeed = 5;
const char kMarker[] = "/usr/local/kiv/kiv_recovery.dat";
const double kBoundSeconds = 180.0;
const char kSaved[] = "The configuration changes for the command will be saved once the details are provided";
const char kVerifyNote[] = "The verification recorded the request Activated; Zem was not updated";
const char kActivateNote[] = "The request is Activating; the reboot was not requested";
const char kInstalledNote[] = "The components are installed; the reboot was not requested";

// One run of the executable, killed after 800 s of its own time.
Outcome kiv(const std::string& arguments, int speed = kSetUpSpeed)
{
    return kivrun::run(arguments, {speed, true, true, 800});
}

// Where the command starts from.
enum Start {
    Staged,     // the bundle staged
    Deployed,   // and deployed: a reboot required
    Rebooted,   // and the host rebooted since
    Finishing,  // a self-update's installer finishing the deployment
};

struct Case {
    const char* name;
    Start start;
    const char* arguments;
    const char* when;                // the text of the request after which the fault applies
    std::string fault;               // the fault's kind and options
    int count;                       // requests it applies to, 0: every one
    std::vector<const char*> notes;  // said after the communication-failure text, in order
    int status;
    const char* state;  // the request's state in the local copy afterwards
};

const std::string k500 = R"("kind":"http-status","status":500)";
// 20 s late by the command's clock: inside the 30 s of the calls, past the
// 15 s of an ordinary exchange.
const std::string kLate = R"("kind":"delay","ms":)" + std::to_string(20000 / kSpeed);
const char kVerifying[] = R"("Verify":"verifying")";
const char kActivating[] = R"("RequestStatus":"Activating")";
const char kDeployStarted[] = "LOQ.1.0.DeployStarted";
// From the finish's 11th exchange on.
const char kFinishing[] = "#10";

const Case kCases[] = {
    {"Verify500", Rebooted, "-verify", kVerifying, k500, 0, {kVerifyNote}, 1, "Activated"},
    {"VerifyLate", Rebooted, "-verify", kVerifying, kLate, 0, {kVerifyNote}, 1, "Activated"},
    {"ActivateForce500", Deployed, "-activate force", kActivating, k500, 0, {kActivateNote}, 1, "Activating"},
    {"ActivateForceLate",
     Deployed,
     "-activate force",
     kActivating,
     kLate,
     0,
     {kActivateNote},
     1,
     "Activating"},
    // Every request from the command's first: each call tried three times
    // 2 s apart no longer adds up past the bound.
    {"Verify500FromTheStart", Rebooted, "-verify", "#0", k500, 0, {kVerifyNote}, 1, "Activated"},
    {"ActivateForce500FromTheStart",
     Deployed,
     "-activate force",
     "#0",
     k500,
     0,
     {kActivateNote},
     1,
     "Activating"},
    {"DeployFinishLateFromTheStart", Finishing, "-deployfinish kivreturncode=1", "#0", kLate, 0, {}, 1, ""},
    {"DeployFinish500", Finishing, "-deployfinish kivreturncode=1", kFinishing, k500, 0, {}, 1, ""},
    {"DeployFinishLate", Finishing, "-deployfinish kivreturncode=1", kFinishing, kLate, 0, {}, 1, ""},
    {"DeployReboot500",
     Staged,
     "-deployreboot",
     kDeployStarted,
     k500,
     0,
     {kInstalledNote},
     1,
     "InstalledPendingReboot"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class MidRun : public kivrun::SandboxTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        if (!kivtest::fileExists(std::string(KIV_DEVELOPMENT_SET) + "/private/hashlist.pem"))
            GTEST_SKIP() << "built without development trust anchors (KIV_TRUST_ANCHORS=development)";
        ASSERT_NO_FATAL_FAILURE(stageBundle(out, KIV_DEVELOPMENT_SET, {kSetUpSpeed, true, true, 800}));
    }
    void TearDown() override
    {
        sim->expectOk(R"({"cmd":"clear"})");
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1; rm -rf " +
                     "/usr/local/kiv");
        InterfaceTest::TearDown();
    }
    void startFrom(Start start)
    {
        if (start == Staged)
            return;
        const Outcome r = kiv("-deploy");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(requestStatus(), "InstalledPendingReboot");
        if (start == Rebooted)
            bootAt(std::time(nullptr));
        if (start == Finishing) {
            // As a self-update's installer leaves it: the update manager
            // has ended, the recovery marker is there.
            both(
                R"({"IsSelfUpdate":true,"QVLOQPID":99999999,"SelfUpdateStatus":"Completed","Verify":"autoVerify"})",
                R"({"RequestStatus":"Installing","MessageID":"Success","SaveLogs":true})");
            kivtest::run(std::string("mkdir -p /usr/local/kiv && : > ") + kMarker);
        }
        kivtest::clearFakeCalls();
    }
    static std::string localStatus()
    {
        return trimmed(kivtest::run("jq -r .RequestStatus /opt/kiv/vital/CKIVSettingsData.json").output);
    }
    // The fault, held back until the request holding the text was served;
    // a text "#N" lets N exchanges pass instead.
    void armAfter(const std::string& when, const std::string& fault, int count)
    {
        const std::string start =
            when[0] == '#' ? R"(,"after":)" + when.substr(1) : R"(,"when":)" + compact(Json::Value(when));
        sim->expectOk(R"({"cmd":"fault","count":)" + std::to_string(count) + "," + fault + start + "}");
    }
    // Whether the fault came into force since the journal had that many lines.
    static bool faultApplied(size_t since)
    {
        const std::vector<Json::Value> journal = chantest::SimControl::journal();
        for (size_t i = since; i < journal.size(); ++i) {
            if (journal[i].isMember("fault"))
                return true;
        }
        return false;
    }

    kivtest::TempDir out;
};

class FaultInTheMiddle : public MidRun, public testing::WithParamInterface<Case> {};

TEST_P(FaultInTheMiddle, EndsWithinTheBoundAndSaysWhatWasDone)
{
    const Case& c = GetParam();
    startFrom(c.start);
    if (HasFatalFailure())
        return;
    const size_t before = chantest::SimControl::journal().size();
    armAfter(c.when, c.fault, c.count);
    const Outcome r = kiv(c.arguments, kSpeed);
    const bool applied = faultApplied(before);
    sim->expectOk(R"({"cmd":"clear"})");
    ASSERT_NE(r.status, -1) << "still running after 800 s\n" << r.output;
    ASSERT_TRUE(applied) << "the request that marks the middle never came\n" << r.output;
    EXPECT_LE(r.seconds, kBoundSeconds) << r.output;
    EXPECT_EQ(r.status, c.status) << r.output;
    const size_t failure = r.output.find(kSaved);
    EXPECT_NE(failure, std::string::npos) << "the communication-failure text\n" << r.output;
    size_t said = failure == std::string::npos ? 0 : failure;
    for (const char* note : c.notes) {
        const size_t at = r.output.find(note, said);
        EXPECT_NE(at, std::string::npos) << note << "\n" << r.output;
        said = at == std::string::npos ? said : at;
    }
    if (*c.state) {
        EXPECT_EQ(localStatus(), c.state);
    }
    EXPECT_EQ(reboots(), 0u) << "the reboot was requested";
    EXPECT_TRUE(lockIsFree());

    // The processor answering again, the next command sends what was kept.
    const Outcome again = kiv("-status");
    EXPECT_EQ(again.status, 0) << again.output;
    if (*c.state) {
        EXPECT_EQ(requestStatus(), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultInTheMiddle, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// An error that a retry carries is no failure: the verification records the
// activation at Zem and says nothing of a failure.
TEST_F(MidRun, ABriefErrorThatARetryCarriesChangesNothing)
{
    startFrom(Rebooted);
    const size_t before = chantest::SimControl::journal().size();
    armAfter(kVerifying, k500, 2);
    const Outcome r = kiv("-verify", kSpeed);
    ASSERT_TRUE(faultApplied(before)) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Verification successful")) << r.output;
    EXPECT_FALSE(contains(r.output, kSaved)) << r.output;
    EXPECT_FALSE(contains(r.output, kVerifyNote)) << r.output;
    EXPECT_EQ(requestStatus(), "Activated");
}

}  // namespace
