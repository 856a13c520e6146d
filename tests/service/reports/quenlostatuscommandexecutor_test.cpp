// The queued-update status command against a scripted task queue and
// component repository on the simulator (their expanded reads): the whole
// output byte for byte (the report's settings section, then the queued-update
// report), and the collections it ignores.
#include "reports/quenlostatuscommandexecutor.h"

#include "reportfixture.h"

namespace {

using namespace reporttest;

const char kRepository[] = "/redfish/v1/UpdateService/ComponentRepository/";

class QueuedUpdateStatus : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        queuedUpdateInProgress();
    }
    // A collection: its members planted as resources of their own, named by
    // the collection's "Members"; the count as given ("" leaves it out).
    void collection(const std::string& uri, const std::string& memberBase,
                    const std::vector<std::string>& members, const std::string& count)
    {
        std::string list = "[";
        for (size_t i = 0; i < members.size(); ++i) {
            const std::string member = memberBase + std::to_string(i + 1) + "/";
            replace(member, members[i]);
            list += std::string(i ? "," : "") + R"({"@odata.id":")" + member + R"("})";
        }
        list += "]";
        replace(uri,
                R"({"Members":)" + list + (count.empty() ? "" : R"(,"Members@odata.count":)" + count) + "}");
    }
    void taskQueue(const std::vector<std::string>& tasks, const std::string& count)
    {
        collection(resttest::kQueue, resttest::kQueueEntries, tasks, count);
    }
    void repository(const std::vector<std::string>& components, const std::string& count)
    {
        collection(kRepository, kRepository, components, count);
    }
    std::pair<int, std::string> run(bool serverSettings = false)
    {
        CQuenloStatusCommandExecutor status(true, true, facade.get(), false, serverSettings);
        int result = -1;
        const std::string out = printed([&] { result = status.execute(); });
        return {result, out};
    }
    // The output from the queued-update report's header on.
    static std::string queuedReport(const std::string& out)
    {
        const size_t at = out.find("\n--------------------\n[ INVENTORY REPORT ]");
        return at == std::string::npos ? "no report" : out.substr(at);
    }
    static std::string counts(int queued, int kiv, int uefi, int zem, const char* reboot)
    {
        return "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n" +
               labelled("ComponentCountInZemTaskQueue", std::to_string(queued)) + "\n" +
               labelled("KIVUpdateableComponents", std::to_string(kiv)) + "\n" +
               labelled("UEFIUpdateableComponents", std::to_string(uefi)) + "\n" +
               labelled("ZemUpdateableComponents", std::to_string(zem)) + "\n" +
               labelled("RebootRequiredAfterDeploy", reboot) + "\n";
    }
};

TEST_F(QueuedUpdateStatus, ScriptedQueueAndRepository)
{
    taskQueue({R"({"Command":"ApplyUpdate","Filename":"a.zip","State":"Pending","Name":"Agent",
               "UpdatableBy":["RuntimeAgent","Uefi"]})",
               R"({"Command":"applyupdate","Filename":"b.fwpkg","State":"InProgress","Name":"Controller",
               "UpdatableBy":"Bmc"})",
               R"({"Command":"ResetServer","Filename":"r","State":"Pending","UpdatableBy":["RuntimeAgent"]})",
               R"({"Command":"ApplyUpdate","Filename":"a.zip","State":"Complete","Name":"Agent again",
               "UpdatableBy":["bmc","RuntimeAgent"]})",
               R"({"Command":"ApplyUpdate","Filename":"c.zip","State":"Pending","Name":"Missing"})"},
              "5");
    repository(
        {R"({"Filename":"z.zip","Version":"9","Criticality":"Optional"})",
         R"({"Filename":"a.zip","Version":"1.2","Criticality":"Recommended","Activates":"immediately"})",
         R"({"Filename":"b.fwpkg","Version":"3.0","Criticality":"Critical"})"},
        "3");
    const auto [result, out] = run();
    EXPECT_EQ(result, 0);
    EXPECT_GOLDEN(out, "queued_report.txt");
    EXPECT_TRUE(log->has("INFO", "Number of entries in the task queue is 5"));
    EXPECT_TRUE(log->has("INFO", "Number of entries in the component repository is 3"));
    EXPECT_EQ(
        log->count("ERROR",
                   "The component mentioned in the update queue is not present in the component repository"),
        1);
    // The option changes nothing.
    EXPECT_EQ(run(true).second, out);
}

TEST_F(QueuedUpdateStatus, CollectionsIgnoredOrEmpty)
{
    const std::string task = R"({"Command":"ApplyUpdate","Filename":"a.zip","State":"Pending","Name":"A",
                                 "UpdatableBy":["RuntimeAgent"]})";
    const std::string component = R"({"Filename":"a.zip","Version":"1","Criticality":"Optional"})";
    const std::string block = "\nComponent 1)\n\n" + labelled("ComponentFileName", "a.zip") + "\n" +
                              labelled("ComponentName", "A") + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> tasks;
        const char* taskCount;
        std::vector<std::string> components;
        const char* componentCount;
        const char* answers;  // scripted replies
        std::string report;   // from the report's header to its first component's name
    } cases[] = {
        {"tasks of other commands",
         {R"({"Command":"ResetServer","UpdatableBy":["Uefi"]})", R"({"Command":"Wait"})"},
         "2",
         {component},
         "1",
         "[]",
         counts(0, 0, 0, 0, "no")},
        {"queue count 0", {task}, "0", {component}, "1", "[]", counts(0, 0, 0, 0, "no")},
        {"queue count negative", {task}, "-1", {component}, "1", "[]", counts(0, 0, 0, 0, "no")},
        {"queue count missing", {task}, "", {component}, "1", "[]", counts(0, 0, 0, 0, "no")},
        {"queue reply unparsable",
         {task},
         "1",
         {component},
         "1",
         R"([{"method":"GET","uri":"/redfish/v1/UpdateService/UpdateTaskQueue/","body":{"text":"{\"Members\":"}}])",
         counts(0, 0, 0, 0, "no")},
        {"repository count 0: the component's repository lines empty",
         {task},
         "1",
         {component},
         "0",
         "[]",
         counts(1, 1, 0, 0, "no") + block},
        {"repository unreadable",
         {task},
         "1",
         {component},
         "1",
         R"([{"method":"GET","uri":"/redfish/v1/UpdateService/ComponentRepository/","status":500,"count":0}])",
         counts(1, 1, 0, 0, "no") + block},
        {"component without Activates",
         {task},
         "1",
         {component},
         "1",
         "[]",
         counts(1, 1, 0, 0, "yes") + block},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        taskQueue(k.tasks, k.taskCount);
        repository(k.components, k.componentCount);
        answers(k.answers);
        const auto [result, out] = run();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(queuedReport(out).substr(0, k.report.size()), k.report);
        if (k.report.find("Component 1)") == std::string::npos) {
            EXPECT_EQ(queuedReport(out), k.report);
        } else {
            const std::string rest = queuedReport(out).substr(k.report.size());
            const bool matched = std::string(k.name) == "component without Activates";
            EXPECT_EQ(rest, labelled("RebootRequired", matched ? "yes" : "") + "\n" +
                                labelled("VersionInZemTaskQueue", matched ? "1" : "") + "\n" +
                                labelled("State", "Pending") + "\n" +
                                labelled("Criticality", matched ? "Optional" : "") + "\n" +
                                labelled("UpdatableBy", "RuntimeAgent") + "\n");
        }
    }
    answers("[]");
}

}  // namespace
