// What the tests of the queued-update executor share: a request of the host's
// administrator on the simulator's pages and in the mirror (the executor
// tests' fixture), a task queue planted entry by entry with the components
// and files of the repository, the processor's clock, the fake host tools'
// state, sub-executors of the test's own for the staging directory and the
// reboot, and the PATCH bodies of the journal summed up entry by entry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queued/zemqueuedupdateexecutor.h"
#include "service/commands/executorfixture.h"

namespace queuetest {

using executortest::kInventory;
using executortest::kSettings;
using executortest::kTool;

const std::string kStage = "/var/tmp/kivqueue";
const std::string kWork = "/var/tmp/kivqueuework";
const std::string kEntries = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";
// The processor's clock, and schedule times either side of it.
const std::string kNow = "2031-05-06T07:08:09Z";
const std::string kEarlier = "2031-05-06T06:00:00Z";
const std::string kLater = "2031-05-06T08:00:00Z";

inline std::string entryUri(int n)
{
    return kEntries + std::to_string(n) + "/";
}

// A sub-executor of the test's own: counts its runs and the override flags
// it was given, and answers as told.
class StubExecutor : public CCommandExecutor {
public:
    StubExecutor(CKIVMetadataInterface* metadata, int answer)
        : CCommandExecutor(true, true, metadata), answer(answer)
    {
    }
    int execute() override
    {
        ++runs;
        if (effect)
            effect();
        return answer;
    }
    void setOverrideFlag(bool flag) override { overrides.push_back(flag); }

    int answer;
    int runs = 0;
    std::vector<bool> overrides;
    std::function<void()> effect;
};

class QueueTest : public executortest::ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        requestBy("OS Administrator");
        setState("processor.dateTime", resttest::quoted(kNow));
        setState("taskQueue", R"({"timelines":{},"gets":{},"removed":{}})");
        setState("repository.files", "{}");
        kivtest::run("rm -rf " + kStage + " " + kWork + " /var/dmx && mkdir -p " + kStage + " " + kWork);
        kivtest::clearFakeCalls();
        fake = Json::Value(Json::objectValue);
        applyFake();
        clear = QSharedPointer<StubExecutor>(new StubExecutor(facade.get(), 0));
        reboot = QSharedPointer<StubExecutor>(new StubExecutor(facade.get(), 34));
        mark();
    }

    // A request of this requestor; every run starts with it again. The
    // host administrator's request has no console request beside it (its
    // queued-update switch in the settings), so that the end of a run keeps
    // the requestor; a console's request has the console's state.
    void requestBy(const std::string& requestor, const std::string& consoleState = "Staged")
    {
        who = requestor;
        request(requestor, "autodeploy");
        const bool administrator = requestor == "OS Administrator";
        console(std::string(R"({"BaselineUri":"b","EnableZemQueuedUpdates":)") +
                (administrator ? "false" : "true") + R"(,"InstallState":{"State":")" +
                (administrator ? "Uninitialized" : consoleState) +
                R"(","MessageID":"m","AdditionalMessageIDs":[]}})");
        settings("EnableZemQueuedUpdates", administrator ? "true" : "false");
        tool("StagingDirectory", resttest::quoted(kStage));
        // As a SET would have recorded it: a directory the tool made.
        kivtest::run("mkdir -p /opt/kiv/vital && echo " + kStage + " > /opt/kiv/vital/stagingdirectories");
        cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        mark();
    }

    // A key of the tool's namespace or its settings on both copies (the end
    // of a run reads them after copying the processor's into the mirror).
    void tool(const std::string& key, const std::string& json)
    {
        edit(kTool, "." + key + " = " + json);
        plant(resttest::kToolRoot, "{" + resttest::quoted(key) + ":" + json + "}");
        cache->invalidateNamespace(QStringLiteral("QVKIV"));
    }
    void settings(const std::string& key, const std::string& json)
    {
        edit(kSettings, "." + key + " = " + json);
        plant(resttest::kSettingsPage, "{" + resttest::quoted(key) + ":" + json + "}");
        cache->invalidateNamespace(QStringLiteral("Settings"));
    }

    // The fake host tools' state as a whole.
    void applyFake() { kivtest::setFakeState(compact(fake)); }

    // The queue: its entries in order, each planted as given (its
    // "@odata.id" added).
    void queue(const std::vector<std::string>& entries)
    {
        Json::Value members(Json::arrayValue);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string uri = entryUri(static_cast<int>(i) + 1);
            Json::Value entry = resttest::parse(entries[i]);
            entry["@odata.id"] = uri;
            replace(uri, compact(entry));
            members.append(Json::Value(Json::objectValue))["@odata.id"] = uri;
        }
        Json::Value page(Json::objectValue);
        page["Members"] = members;
        page["Members@odata.count"] = static_cast<Json::UInt>(entries.size());
        replace(resttest::kQueue, compact(page));
    }
    // An entry's timeline (a JSON list of steps).
    void timeline(int n, const std::string& steps)
    {
        Json::Value timelines = state("taskQueue.timelines");
        timelines[entryUri(n)] = resttest::parse(steps);
        setState("taskQueue.timelines", compact(timelines));
    }
    // A component of the repository and its file's bytes.
    void component(const std::string& name, const std::string& json)
    {
        Json::Value value = resttest::parse(json);
        value["@odata.id"] = kRepository + name + "/";
        replace(kRepository + name + "/", compact(value));
    }
    void file(const std::string& name, const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        merge(R"({"repository":{"files":{)" + resttest::quoted(name) + R"(:{"hex":")" + hex + "\"}}}}");
    }
    // A component archive as the installer takes it: the archive holds one
    // component bundle (which holds "metadata.zip"), made with zip.
    static std::string archive(const std::string& name, const std::string& bundleName = "Comp.zip")
    {
        const std::string dir = kWork + "/" + name + ".d";
        const std::string bundle = kWork + "/" + bundleName;
        const kivtest::CommandResult made = kivtest::run(
            "rm -rf " + kivtest::shellQuote(dir) + " && mkdir -p " + kivtest::shellQuote(dir) + " && cd " +
            kivtest::shellQuote(dir) +
            " && echo '<vendorIndex/>' > vmware.xml && zip -q metadata.zip vmware.xml" + " && rm -f " +
            kivtest::shellQuote(bundle) + " && zip -q " + kivtest::shellQuote(bundle) +
            " metadata.zip && rm -f ../" + kivtest::shellQuote(name) + " && zip -q -j ../" +
            kivtest::shellQuote(name) + " " + kivtest::shellQuote(bundle));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return kivtest::readFile(kWork + "/" + name);
    }
    // An entry of this agent that applies the named component of the
    // repository, with more members merged over it.
    static std::string applyEntry(const std::string& component, const std::string& more = "{}")
    {
        Json::Value entry = resttest::parse(more);
        Json::Value base = resttest::parse(std::string(R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],
            "Command":"ApplyUpdate"})"));
        base["Filename"] = component + ".zip";
        base["Component"] = kRepository + component + "/";
        for (const std::string& key : entry.getMemberNames())
            base[key] = entry[key];
        return compact(base);
    }
    // A component this agent installs: its resource and its archive.
    void installable(const std::string& name, const std::string& more = "{}")
    {
        Json::Value value =
            resttest::parse(std::string(R"({"Name":"nic","Version":"1.2.0","UpdatableBy":["RuntimeAgent"],
            "ExecutionParameters":""})"));
        value["Filename"] = name + ".zip";
        const Json::Value extra = resttest::parse(more);
        for (const std::string& key : extra.getMemberNames())
            value[key] = extra[key];
        component(name, compact(value));
        if (value["Filename"].asString() == name + ".zip")
            file(name + ".zip", archive(name + ".zip"));
    }

    std::unique_ptr<CZEMQueuedUpdateExecutor> make(bool rebootAllowed = false,
                                                   const std::string& returnCode = "",
                                                   bool backgroundRun = false, bool offline = false)
    {
        return std::make_unique<CZEMQueuedUpdateExecutor>(
            backgroundRun, false, facade.get(), adapter.get(), clear, reboot,
            QSharedPointer<CSecurityUtility>(), rebootAllowed, offline, QString::fromStdString(returnCode));
    }
    // The update mode as the command path computes it, then one run.
    int run(bool rebootAllowed = false, const std::string& returnCode = "", bool backgroundRun = false)
    {
        tool("OperationRequestor", resttest::quoted(who));
        mode = facade->checkZemQueuedUpdates();
        executor = make(rebootAllowed, returnCode, backgroundRun);
        mark();
        return executor->execute();
    }

    // Each PATCH of an entry since the mark: its state, "!KIV!" or "log" for
    // its result log, and its result's MessageId.
    std::vector<std::string> patches(int n) const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : since("PATCH", entryUri(n)))
            out.push_back(summary(e["body"]));
        return out;
    }
    static std::string summary(const Json::Value& body)
    {
        std::string out = body["State"].asString();
        if (body.isMember("ResultLog"))
            out += body["ResultLog"].asString() == "!KIV!" ? " !KIV!" : " log";
        if (body.isMember("Result"))
            out += " " + body["Result"]["MessageId"].asString();
        return out.empty() ? "{}" : out;
    }
    // The GETs of an entry the simulator answered so far.
    int gets(int n)
    {
        const Json::Value all = state("taskQueue.gets");
        const std::string key = QString::fromStdString(entryUri(n)).toLower().toStdString();
        return all.isMember(key) ? all[key].asInt() : 0;
    }
    std::string messageId() { return stored(resttest::kSettingsPage)["MessageID"].asString(); }
    std::string lastBootUptime() { return mirrortest::jq(kTool, ".LastBootUptime"); }
    int cumulativeLines()
    {
        return log->count("INFO", "Cumulative Failure : FALSE") +
               log->count("INFO", "Cumulative Failure : TRUE");
    }

    Json::Value fake;
    QSharedPointer<StubExecutor> clear;
    QSharedPointer<StubExecutor> reboot;
    std::unique_ptr<CZEMQueuedUpdateExecutor> executor;
    int mode = 0;
    std::string who;
};

}  // namespace queuetest
