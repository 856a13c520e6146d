// What the deploy road's tests share: a request on the simulator's pages and
// in the mirror (the executor tests' fixture), the fake update manager's tree
// in a staging directory with two staged packages listed in the inventory,
// the fakes' state kept as one object, a service manager and a deregister
// executor of the test's own, and the crypto library the update manager's
// input file needs.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "commands/qvtoolsservicemanager.h"
#include "platform/global.h"
#include "service/commands/executorfixture.h"
#include "support/cryptotestutil.h"
#include "verification/securityutility.h"

namespace deploytest {

using executortest::kInventory;
using executortest::kSettings;
using executortest::kTool;

const std::string kStage = "/opt/kiv/deploystage";

// A service manager answering a fixed status.
class FixedServiceManager : public CQVToolsServiceManager {
public:
    explicit FixedServiceManager(int status) : status_(status) {}
    int getServiceStatus() override { return status_; }
    bool startService() override { return false; }
    bool stopService() override { return false; }
    int installService(const QString&) override { return 0; }
    int uninstallService() override { return 0; }
    bool isSystemdOs() override { return false; }

private:
    int status_;
};

// The package and update-manager checks answer fixed results and record
// what they were asked about.
class FixedSignature : public CSecurityUtility {
public:
    explicit FixedSignature(int result, int managerResult = 0)
        : result_(result), managerResult_(managerResult)
    {
    }
    int verifyComponents(const QString&) override { return 0; }
    int verifyPackageSignature(const QString& path) override
    {
        checked << path;
        return result_;
    }
    int verifyUpdateManagerFiles(const QString& directory) override
    {
        managerChecked << directory;
        return managerResult_;
    }
    int importKnownKeys() override { return 0; }
    int checkKnownKey(const QString&) override { return 0; }
    QStringList checked;
    QStringList managerChecked;

private:
    int result_;
    int managerResult_;
};

// An executor that counts its runs and answers a fixed result.
class CountingExecutor : public CCommandExecutor {
public:
    CountingExecutor(CKIVMetadataInterface* metadata, int result = 0)
        : CCommandExecutor(true, true, metadata), result_(result)
    {
    }
    int execute() override
    {
        ++runs;
        return result_;
    }
    int runs = 0;

private:
    int result_;
};

class DeployTest : public executortest::ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        // Requested on the host: nothing is pushed to the console's namespace.
        request("OS Administrator", "ondemand", "StageDeploy");
        ASSERT_TRUE(cryptotest::loadSystemCrypto());
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        freshStage();
        fakes = Json::Value(Json::objectValue);
        applyFakes();
        values(R"({"StagingDirectory":")" + kStage + R"(","Verify":"autoVerify","Mode":"ondemand"})",
               R"({"RequestStatus":"InstalledPendingReboot"})");
        inventory(R"([{"ComponentFileName":"a.rpm","DeploymentResult":"SuccessRebootRequired"},)"
                  R"({"ComponentFileName":"b.fcexe","DeploymentResult":"SuccessRebootRequired"}])");
        mark();
    }
    void TearDown() override
    {
        kivtest::setFakeState("{}");
        CGlobal::unloadCryptoLibrary();
        ExecutorTest::TearDown();
    }

    // The update manager's tree (new names, or old ones) with the two
    // packages; no files or records of earlier runs.
    static void freshStage(const std::string& options = "")
    {
        sh("rm -rf " + kStage +
           " /var/log/loq /var/qv /tmp/QVLOQ /run/kivfake/loq.jsonl && mkdir -p /var/log/loq "
           "/opt/kiv/tmp");
        sh("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " +
           kStage + " " + options);
        sh("touch " + kStage + "/a.rpm " + kStage + "/b.fcexe");
    }
    // The update manager's runs so far, one JSON line each.
    static std::string loqRuns() { return kivtest::run("cat /run/kivfake/loq.jsonl 2>/dev/null").output; }
    // Values on the processor's pages and in the mirror alike.
    void values(const std::string& tool, const std::string& settings = "{}")
    {
        plant(resttest::kToolRoot, tool);
        plant(resttest::kSettingsPage, settings);
        edit(kTool, ". + " + tool);
        edit(kSettings, ". + " + settings);
        for (const char* name : {"QVKIV", "Settings"})
            cache->invalidateNamespace(QString::fromLatin1(name));
    }
    // The inventory's components on the processor's page and in the mirror.
    void inventory(const std::string& components)
    {
        plant(resttest::kInventoryPage, R"({"ComponentInventory":)" + components + "}");
        edit(kInventory, ".ComponentInventory = " + components);
        cache->invalidateNamespace(QStringLiteral("SystemInventory"));
    }
    static void sh(const std::string& command)
    {
        const kivtest::CommandResult r = kivtest::run(command);
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    void applyFakes()
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        kivtest::setFakeState(Json::writeString(writer, fakes));
    }
    // The fake update manager's scenario.
    void scenario(const std::string& json)
    {
        fakes["loq"] = resttest::parse(json);
        applyFakes();
    }
    // The host's boot moment for esxcli's uptime, in seconds since the epoch.
    void bootTime(qint64 seconds)
    {
        fakes["esxcli"]["bootTime"] = Json::Int64(seconds);
        applyFakes();
    }
    // A value of a mirror file.
    static std::string mirror(const char* className, const std::string& filter)
    {
        return mirrortest::jq(className, filter);
    }
    static std::string results()
    {
        return mirrortest::jq(kInventory, "[.ComponentInventory[].DeploymentResult]");
    }

    Json::Value fakes;
};

}  // namespace deploytest
