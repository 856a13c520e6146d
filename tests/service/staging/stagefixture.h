// What the stage tests share: a request on the simulator's pages and in the
// mirror, a bundle made by sim/bundle/makebundle served as the processor's
// virtual DVD (the host mounts it with the mount fake), the package
// verification with the bundle's keys, a clear-staging step of the test's own,
// and the stage executor over all of them.
#pragma once

#include <QDir>
#include <functional>
#include <memory>
#include <string>

#include "platform/global.h"
#include "service/commands/executorfixture.h"
#include "staging/stagecommandexecutor.h"
#include "support/cryptotestutil.h"
#include "verification/securityutilitylinux.h"

namespace stagetest {

using namespace executortest;

const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kStaging[] = "/opt/kiv/staging";
const char kUri[] = "http://depot.example/bundles/bundle.iso";
const char kOsPoint[] = "/media/osdvd";

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

inline std::string must(const std::string& command)
{
    const kivtest::CommandResult result = kivtest::run(command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

// The staging directory's entries below it, sorted, one per line.
inline std::string tree(const std::string& directory = kStaging)
{
    return trimmed(kivtest::run("cd " + kivtest::shellQuote(directory) +
                                " 2>/dev/null && find . -mindepth 1 | sed 's|^./||' | LC_ALL=C sort")
                       .output);
}

// The clear-staging step: empties the directory (creating it), then runs the
// test's extra step; the result as set.
class ClearStaging : public CCommandExecutor {
public:
    explicit ClearStaging(CKIVMetadataInterface* metadata) : CCommandExecutor(true, true, metadata) {}
    int execute() override
    {
        ++runs;
        kivtest::run(std::string("rm -rf ") + kStaging + " && mkdir -p " + kStaging);
        if (after)
            after();
        return result;
    }
    int result = 0;
    int runs = 0;
    std::function<void()> after;
};

// The executor with the stage timer read through an offset.
class TimedStage : public CStageCommandExecutor {
public:
    using CStageCommandExecutor::CStageCommandExecutor;
    qint64 offsetMs = 0;

protected:
    qint64 stageElapsed() const override { return CStageCommandExecutor::stageElapsed() + offsetMs; }
};

class StageTest : public ExecutorTest {
public:
    // For the steps of case tables.
    void useSettings(const std::string& filter) { settings(filter); }
    void plantResource(const std::string& uri, const std::string& json) { plant(uri, json); }
    void editMirror(const std::string& className, const std::string& filter) { edit(className, filter); }
    ClearStaging& clearStep() { return *clear; }

protected:
    static void SetUpTestSuite()
    {
        keys = new kivtest::TempDir;
        must("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/bundle/makebundle")) +
             " " + kivtest::shellQuote(keys->path()) + " --no-own");
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override
    {
        ExecutorTest::SetUp();
        ASSERT_TRUE(cryptotest::loadSystemCrypto());
        ASSERT_TRUE(kivtest::coverHostDevices());
        CGlobal::initDirectories(QString());
        kivtest::setFakeState("{}");
        kivtest::clearFakeCalls();
        kivtest::run(
            "/usr/bin/rpm -e --allmatches gpg-pubkey > /dev/null 2>&1; rm -rf /run/kivfake/loq*.jsonl "
            "/var/log/loq /tmp/QVLOQ; mkdir -p /opt/kiv/tmp");
        plant(kDvd, R"({"busy":false,"host":null})");
        fresh();
        clear = QSharedPointer<ClearStaging>::create(facade.get());
    }
    void TearDown() override
    {
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
        kivtest::setFakeState("{}");
        ExecutorTest::TearDown();
    }

    // A new request on both copies with the stage's settings.
    void fresh()
    {
        request("OS Administrator", "ondemand", "StageDeploy");
        settings(R"(.UriBaseline = ")" + std::string(kUri) +
                 R"(" | .StageRetryCount = 0 | .StageRetryDelay = 0 | .DirectDeploy = false |
                    .SaveLogs = false | .OperationMode = "Online" |
                    .RebootOptions = {"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"m"})");
        edit(kTool, R"(.StagingDirectory = ")" + std::string(kStaging) + R"(")");
    }

    // The request's settings: a jq filter over the mirror's copy and the same
    // values on the processor's page.
    void settings(const std::string& filter)
    {
        edit(kSettings, filter);
        plant(kSettingsPage, trimmed(must("/usr/bin/jq -nc " + kivtest::shellQuote("{} | " + filter))));
    }

    // A bundle of the options, with the shared keys, inserted on demand.
    void bundle(const std::string& options = "")
    {
        kivtest::run(std::string("/usr/bin/fusermount -u ") + kOsPoint + " > /dev/null 2>&1");
        out = std::make_unique<kivtest::TempDir>();
        must("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/bundle/makebundle")) +
             " " + kivtest::shellQuote(out->path()) + " --keys-from " +
             kivtest::shellQuote(keys->file("keys")) + " " + options);
        kivtest::writeFile("/opt/kiv/.GPGimportkeys", manifest(".verifiedKeyList"));
        Json::Value host;
        host["device"] = "sr0";
        host["image"] = manifest(".iso");
        host["vendor"] = "Zem";
        host["model"] = "Virtual DVD-ROM";
        host["mountAt"] = kOsPoint;
        Json::Value device;
        device["host"] = host;
        plant(kDvd, R"({"host":null})");
        plant(kDvd, compact(device));
    }
    std::string manifest(const std::string& filter) const
    {
        return trimmed(must("/usr/bin/jq -r " + kivtest::shellQuote(filter) + " " +
                            kivtest::shellQuote(out->file("manifest.json"))));
    }
    QSharedPointer<CSecurityUtility> verifier() const
    {
        const CSecurityUtilityLinux::BuiltIns builtIns{
            QString::fromStdString(out ? out->file("keys") : keys->file("keys")),
            {{QString::fromStdString(trimmed(must("/usr/bin/jq -r .signingKeys[0].id " +
                                                  kivtest::shellQuote(keys->file("manifest.json"))))),
              QString::fromStdString(trimmed(must("/usr/bin/jq -r .signingKeys[0].stamp " +
                                                  kivtest::shellQuote(keys->file("manifest.json")))))}}};
        return QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux(builtIns));
    }

    // Runs a stage: its result, with what it printed in printedText.
    int stage(bool offline = false, bool queued = false, qint64 offsetMs = 0)
    {
        TimedStage executor(false, false, adapter.get(), facade.get(), clear, verifier(), offline, queued);
        executor.offsetMs = offsetMs;
        int result = -1;
        testing::internal::CaptureStdout();
        result = executor.execute();
        std::fflush(stdout);
        // The package check leaves the process in the staging directory.
        QDir::setCurrent(QStringLiteral("/"));
        printedText = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string setting(const std::string& key) { return mirrortest::jq(kSettings, "." + key); }
    std::string tool(const std::string& key) { return mirrortest::jq(kTool, "." + key); }
    bool printedLine(const std::string& line) const
    {
        return ("\n" + printedText).find("\n" + line + "\n") != std::string::npos;
    }
    bool inserted() { return stored(kDvd)["Inserted"].asBool(); }

    static inline kivtest::TempDir* keys = nullptr;
    std::unique_ptr<kivtest::TempDir> out;
    QSharedPointer<ClearStaging> clear;
    std::string printedText;
};

}  // namespace stagetest
