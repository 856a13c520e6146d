// What the sandbox tests of the installed executable share: a run of it under
// faketime, the lock it holds while it talks to the processor, and a fixture
// that lays the console's request, the bundle road and a bundle on the
// processor's virtual DVD, and stages that bundle.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/rest/interfacefixture.h"
#include "support/testsupport.h"

namespace kivrun {

const char kKiv[] = "/opt/kiv/bin/kiv";
const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
// Where the host mounts the bundle on the virtual DVD.
const char kOsPoint[] = "/media/osdvd";

struct Outcome {
    int status = -1;     // -1: still running when it was killed
    double seconds = 0;  // by the command's own (faked) clock; only for a run with a bound
    std::string output;  // standard output and standard error
};

// How the executable runs: under faketime at the speed; with oneClock
// (FAKETIME_DONT_RESET) on one clock with the programs it starts (the host's
// uptime among them); from /opt/kiv/bin or from where the test runs. With a
// bound it is killed after that many seconds of its own time, and its own
// clock times it (the files /tmp/run.*).
struct Invocation {
    int speed = 50;
    bool oneClock = true;
    bool inBin = true;
    int bound = 0;  // 0: none
};

// faketime's setting for the speed.
inline std::string rate(int speed)
{
    return "+0 x" + std::to_string(speed);
}

// One run of the executable. Standard input is empty unless the arguments
// redirect it (the answers to a command's prompts).
inline Outcome run(const std::string& arguments, const Invocation& how)
{
    const std::string input = kivtest::contains(arguments, "<") ? "" : " < /dev/null";
    const std::string start =
        std::string(how.inBin ? "cd /opt/kiv/bin && " : "") +
        (how.bound > 0 ? "timeout -s KILL " + std::to_string(how.bound / how.speed) + " " : std::string()) +
        "env " + (how.oneClock ? "FAKETIME_DONT_RESET=1 " : "") + "faketime -f '" + rate(how.speed) + "' ";
    Outcome r;
    if (how.bound == 0) {
        const kivtest::CommandResult done = kivtest::run(start + kKiv + " " + arguments + input + " 2>&1");
        r.status = done.exitCode;
        r.output = done.output;
        return r;
    }
    kivtest::run("rm -f /tmp/run.*");
    kivtest::run(start + "/bin/sh -c 'date +%s.%N > /tmp/run.start; " + kKiv + " " + arguments + input +
                 " > /tmp/run.out 2>&1; echo $? > /tmp/run.status; date +%s.%N > /tmp/run.end'");
    r.output = kivtest::readFile("/tmp/run.out");
    if (kivtest::fileExists("/tmp/run.status")) {
        r.status = std::atoi(kivtest::readFile("/tmp/run.status").c_str());
        r.seconds = std::atof(kivtest::readFile("/tmp/run.end").c_str()) -
                    std::atof(kivtest::readFile("/tmp/run.start").c_str());
    }
    return r;
}

// Whether no process holds the lock of the processor's channel.
inline bool lockIsFree()
{
    return kivtest::run("flock -n /opt/kiv/tmp/zemrest.lock true").exitCode == 0;
}

// A bundle made by the simulator's generator in the folder; options: the
// generator's, and where its output goes.
inline kivtest::CommandResult makeBundle(const std::string& folder, const std::string& options)
{
    return kivtest::run("/usr/bin/python3 -B " +
                        kivtest::shellQuote(kivtest::sourcePath("sim/bundle/makebundle")) + " " +
                        kivtest::shellQuote(folder) + " " + options);
}

class SandboxTest : public resttest::InterfaceTest {
protected:
    // The tool's folders emptied, and the paths given; the console's request
    // as a fresh installation finds it.
    void freshStart(const std::string& alsoRemoved)
    {
        kivtest::run("rm -rf /opt/kiv/tmp/* /opt/kiv/vital/* " + alsoRemoved);
        replace(
            resttest::kConsolePage,
            R"({"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"})");
    }
    // A task queue that cannot be read: the update mode is undetermined, the
    // mode of the bundle road.
    void onTheBundleRoad()
    {
        answers(
            R"([{"method":"GET","uri":"/redfish/v1/updateService/updatetaskqueue/","status":500,"count":0}])");
    }
    // A bundle made in the folder (options: the generator's) on the
    // processor's virtual DVD, busy or free.
    void bundleOnTheDvd(const kivtest::TempDir& folder, const std::string& options, bool busy = false)
    {
        const kivtest::CommandResult made = makeBundle(folder.path(), options + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        plant(kDvd, std::string(R"({"busy":)") + (busy ? "true" : "false") +
                        R"(,"host":{"device":"sr0","image":")" + folder.file("bundle.iso") +
                        R"(","vendor":"Zem","model":"Virtual DVD-ROM","mountAt":")" + kOsPoint + R"("}})");
    }
    // The bundle road with a bundle signed with the keys staged, each run as
    // given: the host devices covered, the tool's folders and its leftovers
    // emptied, the host started an hour ago.
    void stageBundle(const kivtest::TempDir& folder, const std::string& keys, const Invocation& how)
    {
        ASSERT_TRUE(kivtest::coverHostDevices());
        freshStart("/tmp/installer.lock /usr/local/kiv /tmp/stagingdirectory");
        kivtest::clearFakeCalls();
        onTheBundleRoad();
        ASSERT_NO_FATAL_FAILURE(bundleOnTheDvd(folder, "--keys-from " + kivtest::shellQuote(keys)));
        bootAt(std::time(nullptr) - 3600);
        ASSERT_EQ(run("-set baselineuri=https://depot.example/bundles/bundle.iso", how).status, 0);
        const Outcome r = run("-stage", how);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The fake host's boot moment (seconds since the epoch); the update
    // manager deploys with "reboot required" and verifies with nothing left
    // to install.
    static void bootAt(std::time_t when)
    {
        kivtest::setFakeState(
            std::string(R"({"esxcli":{"bootTime":)") + std::to_string(when) +
            R"(},"loq":{"deploy":{"rc":1},"verify":{"combinedReport":{"needsInstall":null}}}})");
    }
    // Values on the processor's pages and in the mirror's files alike (the
    // provider registration of a deploy finish writes the mirror's back).
    void both(const std::string& toolChanges, const std::string& settingsChanges)
    {
        plant(resttest::kToolRoot, toolChanges);
        plant(resttest::kSettingsPage, settingsChanges);
        for (const auto& edit : {std::make_pair(std::string("CKIVData"), toolChanges),
                                 std::make_pair(std::string("CKIVSettingsData"), settingsChanges)}) {
            const std::string file = "/opt/kiv/vital/" + edit.first + ".json";
            ASSERT_EQ(kivtest::run("jq -c " + kivtest::shellQuote(". * " + edit.second) + " " + file +
                                   " > /tmp/kivedit && mv /tmp/kivedit " + file)
                          .exitCode,
                      0);
        }
    }
    // The console's view of the request.
    std::string requestStatus() { return stored(resttest::kSettingsPage)["RequestStatus"].asString(); }
    std::string messageId() { return stored(resttest::kSettingsPage)["MessageID"].asString(); }
    // The reboots the host was asked for.
    static size_t reboots()
    {
        size_t n = 0;
        for (const std::vector<std::string>& call : kivtest::fakeCalls("esxcli"))
            n += call.size() > 3 && call[1] == "system" && call[2] == "shutdown" && call[3] == "reboot";
        return n;
    }
};

}  // namespace kivrun
