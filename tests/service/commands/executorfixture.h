// What the tests of command executors share: a request in progress on the
// simulator's pages, the console's request and the mirror's files, the
// namespace facade over them (the facade tests' fixture), the failed
// dependencies of the inventory, the writes of the tool's settings and the
// report to the console in the journal's order, and the additional message
// entries as the mirror holds them.
#pragma once

#include <string>
#include <vector>

#include "commands/commandexecutor.h"
#include "rest/risadapter.h"
#include "service/records/facadefixture.h"

namespace executortest {

using facadetest::FacadeTest;
using resttest::kConsolePage;
using resttest::kSettingsPage;

const char kTool[] = "CKIVData";
const char kSettings[] = "CKIVSettingsData";
const char kInventory[] = "CSystemInventory";

// An executor of the test's own: the base with a result of 0.
class TestExecutor : public CCommandExecutor {
public:
    TestExecutor(bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata)
        : CCommandExecutor(backgroundRun, silentRun, metadata)
    {
    }
    int execute() override { return 0; }
};

// The full identifier of a message ID text.
inline std::string id(const std::string& text)
{
    return "KIV.2.9.1." + text;
}

// An additional message entry as jq -cS writes it.
inline std::string entry(const std::string& messageId, const std::string& args = "")
{
    return args.empty() ? R"({"MessageID":")" + messageId + R"("})"
                        : R"({"MessageArgs":)" + args + R"(,"MessageID":")" + messageId + R"("})";
}

// Ten entries: the given ones, then empty ones.
inline std::string entries(const std::vector<std::string>& first)
{
    std::string out = "[";
    for (size_t i = 0; i < 10; ++i)
        out += std::string(i ? "," : "") + (i < first.size() ? first[i] : entry(""));
    return out + "]";
}

class ExecutorTest : public FacadeTest {
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        lastZemErrorMessageId.clear();
        request();
    }
    void TearDown() override
    {
        lastZemErrorMessageId.clear();
        FacadeTest::TearDown();
    }

    // A request in progress on both copies: the processor's pages, the
    // console's request as the cache read it, the mirror's files with the
    // same values; then the mark.
    void request(const std::string& requestor = "QVKestrum", const std::string& mode = "autodeploy",
                 const std::string& subOperation = "StageDeploy")
    {
        const std::string settings = R"({"RequestStatus":"Pending","MessageID":"None",)"
                                     R"("UpdateSubOperationAllowed":")" +
                                     subOperation + R"(","InstallOrStageOccurredViaMode":"None"})";
        toolPages(R"({"OperationRequestor":")" + requestor + R"(","Mode":")" + mode + "\"}", settings);
        console(R"({"BaselineUri":"b","EnableZemQueuedUpdates":true,"InstallState":{"State":"Staged",)"
                R"("MessageID":"m","AdditionalMessageIDs":[],"InstallOrStageOccurredViaMode":"v"}})");
        for (const char* name : {"QVKIV", "Settings", "SystemInventory", "QvServerSettings"})
            cache->invalidateNamespace(QString::fromLatin1(name));
        ASSERT_TRUE(cache->isConsoleSettingsReadable());
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        mirrorDefaults();
        edit(kTool, R"(.OperationRequestor = ")" + requestor + R"(" | .Mode = ")" + mode + "\"");
        edit(kSettings, ". + " + settings);
        mark();
    }
    void failedDependencies(const std::string& components = R"([{"ComponentFileName":"a.zip"},)"
                                                            R"({"ComponentFileName":"b.zip"}])")
    {
        edit(kInventory, ".HasFailedDependencies = true | .FailedDependencyComponents = " + components);
    }

    // The writes since the mark: "PUT" for the whole settings, the keys of a
    // settings PATCH, "console" for the report to the console.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        const QString settingsPage = QString::fromLatin1(kSettingsPage);
        const QString consolePage = QString::fromLatin1(kConsolePage);
        for (const Json::Value& e : since()) {
            const QString uri = QString::fromStdString(e["uri"].asString());
            const std::string method = e["method"].asString();
            if (method == "GET")
                continue;
            if (uri.compare(consolePage, Qt::CaseInsensitive) == 0) {
                out.push_back("console");
            } else if (uri.compare(settingsPage, Qt::CaseInsensitive) == 0) {
                if (method == "PUT")
                    out.push_back("PUT");
                else
                    for (const std::string& key : e["body"].getMemberNames())
                        out.push_back(key);
            } else {
                out.push_back(method + " " + e["uri"].asString());
            }
        }
        return out;
    }
    // The value of a settings PATCH of one key since the mark.
    Json::Value patched(const std::string& key) const
    {
        for (const Json::Value& e : since("PATCH", kSettingsPage)) {
            if (e["body"].isMember(key))
                return e["body"][key];
        }
        return Json::Value();
    }
    std::string additional()
    {
        return mirrortest::jq(
            kSettings,
            "[.AdditionalMessageIDs[] | {MessageID, MessageArgs}] | map(with_entries(select(.value != "
            "null)))");
    }
};

}  // namespace executortest
