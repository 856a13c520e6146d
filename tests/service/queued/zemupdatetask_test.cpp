// The update task record against the simulator: queue entries and components
// served as Redfish resources, read into the task item and component records
// (compared whole, as JSON), the component read's five tries 5000 ms apart
// under faketime, downloads and the PATCH bodies the journal holds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "model/hintent.h"
#include "queued/zemupdatetask.h"
#include "rest/risadapter.h"
#include "service/rest/restfixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The trailing slash matters: entry() appends the number and another slash, so entry(7) gives
// ".../UpdateTaskQueue/7/", the exact key under which the tests place that resource.
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

// Comparing parsed values instead of text makes member order and white space irrelevant. EXPECT is
// used because a function that returns a value cannot hold an ASSERT; text that does not parse
// fails the test, which then goes on with whatever value holds.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text << errors;
    return value;
}

// Each test gets a new adapter and a new task over it, so nothing these objects remember passes
// from one test to the next.
class TaskRecord : public resttest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
        // The task is given a bare pointer; the fixture keeps the adapter and has to keep it alive
        // for as long as the task is used.
        task = std::make_unique<ZemUpdateTask>(adapter.get());
    }
    // Places resources (a JSON object of URI -> resource) in the simulator.
    void resources(const std::string& json)
    {
        // Parsing the literal and writing it again reports a typing slip in a test's JSON here,
        // and with an empty indentation the resources go into the merged document as compact text
        // on one line.
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        merge(R"({"redfish":{"resources":)" + Json::writeString(writer, parse(json)) + "}}");
    }
    static std::string entry(int n) { return kQueue + std::to_string(n) + "/"; }
    // Counts the GETs of the whole journal so far, to any URI. A test that wants the reads of one
    // call takes the count before it and subtracts.
    static size_t gets()
    {
        size_t n = 0;
        for (const Json::Value& e : exchanges())
            n += e["method"].asString() == "GET";
        return n;
    }
    // A null record becomes the text "null", which parse() reads as a JSON null, so a missing
    // record shows up as a failed comparison and not as a crash.
    static std::string item(const HSharedPtr& record)
    {
        return record ? record->toJson().toStdString() : "null";
    }

    // Members are destroyed in reverse order of declaration: with the adapter declared first, the
    // task that points to it goes first.
    std::unique_ptr<CRISAdapter> adapter;
    std::unique_ptr<ZemUpdateTask> task;
};

TEST_F(TaskRecord, EntriesAndComponents)
{
    // Entry 1 is complete, with sizes chosen to catch narrowing: 4294967296 is 2^32 and 3221225472
    // is above the largest signed 32-bit value. Entries 2 and 3 hold wrong types, negative numbers
    // and empty values. Entry 4 and its component leave most members out, "@odata.id" included.
    resources(R"({
      "/redfish/v1/UpdateService/UpdateTaskQueue/1/": {
        "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/1/", "@odata.type": "#UpdateTask.v1_0_0.UpdateTask",
        "Name": "Update nic", "Filename": "nic-1.2.zip", "ExecutionTimeoutMinutes": 30, "State": "inPROGRESS",
        "UpdatableBy": ["RuntimeAgent", "Bmc"], "Command": "ApplyUpdate", "Created": "2024-06-17T10:00:00Z",
        "Modified": "2024-06-17T10:05:00Z", "StartAfter": "2024-06-17T11:00:00Z", "Expire": "2024-06-18T11:00:00Z",
        "CurrentTime": "2024-06-17T10:06:00Z", "ResultLog": "earlier log", "Result": {"MessageId": "Success"},
        "TPMOverride": false, "Oem": {"Zorvex": {"x": 1}}, "WaitTimeSeconds": 4294967296,
        "Component": "/redfish/v1/UpdateService/ComponentRepository/nic/"},
      "/redfish/v1/UpdateService/ComponentRepository/nic/": {
        "@odata.id": "/redfish/v1/UpdateService/ComponentRepository/nic/", "Name": "nic", "Filename": "nic-1.2.zip",
        "Version": "1.2", "Locked": false, "ComponentType": "Firmware", "ComponentUri": "/repo/nic-1.2.zip",
        "Activates": "AfterReboot", "UpdatableBy": ["bmc", "Uefi", "RuntimeAgent"], "Criticality": "critical",
        "SizeBytes": 3221225472, "DeviceClass": "a6b1a447-382a-5a4f-3c10-86e4c41b8d09", "Targets": ["t1", "t2"],
        "ExecutionParameters": "-s -f", "Configuration": "cfg", "Created": "ignored"},
      "/redfish/v1/UpdateService/UpdateTaskQueue/2/": {
        "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/2/", "Name": "", "ExecutionTimeoutMinutes": -5,
        "WaitTimeSeconds": -5, "State": "Bogus", "UpdatableBy": "RuntimeAgent", "Component": "", "Result": "not an object"},
      "/redfish/v1/UpdateService/UpdateTaskQueue/3/": {
        "@odata.id": "/redfish/v1/UpdateService/UpdateTaskQueue/3/", "ExecutionTimeoutMinutes": 0, "State": 5,
        "WaitTimeSeconds": "soon", "UpdatableBy": [], "Component": "/redfish/v1/UpdateService/ComponentRepository/sparse/"},
      "/redfish/v1/UpdateService/ComponentRepository/sparse/": {
        "UpdatableBy": "RuntimeAgent", "Targets": "t-single", "SizeBytes": {"n": 1}, "Name": 7,
        "Activates": "immediately", "Criticality": "Unheard", "ExecutionParameters": ""},
      "/redfish/v1/UpdateService/UpdateTaskQueue/4/": {"State": "complete", "Locked": true,
        "Component": "/redfish/v1/UpdateService/ComponentRepository/locked/"},
      "/redfish/v1/UpdateService/ComponentRepository/locked/": {"Locked": true, "Activates": "AfterHardPowerCycle",
        "Criticality": "Optional", "SizeBytes": 104857601}
    })");
    // The records are compared whole, so an unexpected member fails as well: "TPMOverride" and
    // "Oem" must not appear. Words become codes ("inPROGRESS" is 2, "Bogus" and the number 5 are
    // 0), and negative times become 0. A single string becomes a list of one, while an empty list
    // is left out. An entry keeps its "UpdatableBy" words; a component's are translated, "bmc" to
    // "ZEM" and "RuntimeAgent" to "LOQ/KIV".
    struct Case {
        int entry;
        size_t gets;  // the entry's, and its component's when it names one
        const char* record;
    } cases[] = {
        {1, 2,
         R"({"id": "T/redfish/v1/UpdateService/UpdateTaskQueue/1/", "name": "Update nic", "Filename": "nic-1.2.zip",
                "executiontimeoutminutes": 30, "state": 2, "updatableby": ["RuntimeAgent", "Bmc"],
                "command": "ApplyUpdate", "uri": "/redfish/v1/UpdateService/UpdateTaskQueue/1/",
                "date": "2024-06-17T10:00:00Z", "modified": "2024-06-17T10:05:00Z",
                "scheduledatetime": "2024-06-17T11:00:00Z", "resultlog": "earlier log",
                "result": {"MessageId": "Success"}, "CurrentTime": "2024-06-17T10:06:00Z",
                "StartAfter": "2024-06-17T11:00:00Z", "Expire": "2024-06-18T11:00:00Z",
                "waittimeseconds": 4294967296, "component": {"id": "C/redfish/v1/UpdateService/ComponentRepository/nic/", "name": "nic",
                  "filename": "nic-1.2.zip", "version": "1.2", "locked": false, "componenttype": "Firmware",
                  "componenturi": "/repo/nic-1.2.zip", "activates": 2, "updatableby": ["ZEM", "Uefi", "LOQ/KIV"],
                  "criticality": 3, "sizebytes": 3221225472, "deviceguid": "a6b1a447-382a-5a4f-3c10-86e4c41b8d09",
                  "targetguids": ["t1", "t2"], "executionparameters": "-s -f", "configuration": "cfg"}})"},
        {2, 1,
         R"({"id": "T/redfish/v1/UpdateService/UpdateTaskQueue/2/", "executiontimeoutminutes": 0, "state": 0,
                "waittimeseconds": 0, "updatableby": ["RuntimeAgent"], "uri": "/redfish/v1/UpdateService/UpdateTaskQueue/2/"})"},
        {3, 2,
         R"({"id": "T/redfish/v1/UpdateService/UpdateTaskQueue/3/", "executiontimeoutminutes": 0, "state": 0,
                "waittimeseconds": 0, "uri": "/redfish/v1/UpdateService/UpdateTaskQueue/3/",
                "component": {"name": "7", "activates": 1, "updatableby": ["LOQ/KIV"], "criticality": 0,
                              "targetguids": ["t-single"], "executionparameters": ""}})"},
        {4, 2, R"({"executiontimeoutminutes": 0, "state": 3,
                "component": {"locked": true, "activates": 4, "criticality": 1, "sizebytes": 104857601,
                              "executionparameters": ""}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const size_t before = gets();
        HSharedPtr record;
        EXPECT_EQ(task->getTask(QString::fromStdString(entry(c.entry)), record), 0);
        EXPECT_EQ(parse(item(record)), parse(c.record)) << item(record);
        // Entry 2 has an empty "Component", which must not cause a second read; the other three
        // cost one GET for the entry and one for the component.
        EXPECT_EQ(gets() - before, c.gets);
        // What a log shows of it: the configuration masked, the record kept.
        Json::Value masked = parse(c.record);
        // Both membership checks are needed: the [] of a non-const Json::Value inserts a missing
        // member as null, so without them entry 2 would be expected to have a "component" it never
        // had.
        if (masked.isMember("component") && masked["component"].isMember("configuration"))
            masked["component"]["configuration"] = "****";
        EXPECT_EQ(parse(ZemUpdateTask::maskedText(record).toStdString()), masked);
        EXPECT_EQ(parse(item(record)), parse(c.record));
    }
    // QString's == treats null and empty as equal, so this accepts either for a null record.
    EXPECT_EQ(ZemUpdateTask::maskedText(HSharedPtr()), QString());
}

// getTask puts a new record in the caller's pointer, also when the GET fails;
// a record the caller still holds keeps what it had.
TEST_F(TaskRecord, EveryReadMakesANewRecord)
{
    resources(R"({"/redfish/v1/UpdateService/UpdateTaskQueue/7/": {"Name": "seven", "State": "Pending"}})");
    HSharedPtr record(new CHIntent());
    record->setString(QStringLiteral("caller"), QStringLiteral("kept"));
    // The second pointer keeps the old object alive. Were it freed, the new record could get the
    // same address and the comparison of pointers would prove nothing.
    const HSharedPtr held = record;
    ASSERT_EQ(task->getTask(QString::fromStdString(entry(7)), record), 0);
    EXPECT_NE(record.data(), held.data());
    EXPECT_EQ(item(held), R"({"caller":"kept"})");
    EXPECT_EQ(record->className().toStdString(), "CHIntent");

    const HSharedPtr first = record;
    // The failed read still replaces the pointer, with an empty record. A caller must therefore go
    // by the return value: a non-null record does not mean success.
    EXPECT_EQ(task->getTask(QString::fromStdString(entry(8)), record), 72) << "no such entry";
    ASSERT_TRUE(record);
    EXPECT_NE(record.data(), first.data());
    EXPECT_TRUE(record->memberNames().isEmpty()) << item(record);
    EXPECT_EQ(parse(item(first))["name"].asString(), "seven");

    // A failed component GET leaves the given record as it was.
    HSharedPtr component(new CHIntent());
    component->setString(QStringLiteral("filename"), QStringLiteral("before"));
    // Unlike getTask, getComponent fills the object it is handed, so what was in it before the
    // call is still there after a failure.
    EXPECT_EQ(task->getComponent(QString::fromStdString(kRepository + "absent/"), component), 72);
    EXPECT_EQ(item(component), R"({"filename":"before"})");
}

// The entry itself answers, but its component URI is never placed in the simulator, so only the
// second read of getTask fails.
TEST_F(TaskRecord, ComponentThatNeverAnswersIsTriedFiveTimesFiveSecondsApart)
{
    const std::string gone = "/redfish/v1/x/";
    resources(R"({"/redfish/v1/UpdateService/UpdateTaskQueue/9/": {"Name": "nine", "Component": ")" + gone +
              R"("}})");
    HSharedPtr record;
    const auto start = Clock::now();
    EXPECT_EQ(task->getTask(QString::fromStdString(entry(9)), record), 72);
    // The lower bound is 40 s: four waits of 5 s make 20, and each of the five tries adds two
    // gateway pauses of 2 s, 4 s a try, for another 20.
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // Four waits of 5 s, and the gateway's three tries of each read with 2 s between two.
    EXPECT_GE(took, 20.0 + 5 * 4.0);
    // Five tries with three gateway requests each make 15.
    EXPECT_EQ(exchanges("GET", gone).size(), 15u);
    for (int retry = 1; retry <= 4; ++retry) {
        // The total in the message is five seconds per retry: retry 1 reports 5 and retry 4
        // reports 20.
        EXPECT_EQ(log->count("ERROR", "Component URI [" + gone + "] is unavailable, retry count " +
                                          std::to_string(retry) +
                                          ", total waited time=" + std::to_string(5 * retry)),
                  1)
            << retry;
    }
    // The fifth failure is the last and no wait follows it, so it must not be logged as one more
    // retry.
    EXPECT_EQ(log->count("ERROR",
                         "Component URI [" + gone + "] is unavailable, retry count 5, total waited time=25"),
              0);
    // The 72 of the component does not undo the entry: its own members stay in the record, and
    // only "component" is absent. A failed read of the entry itself leaves the record empty
    // instead.
    EXPECT_FALSE(record->hasMember(QStringLiteral("component")));
    bool ok = false;
    EXPECT_EQ(record->getString(QStringLiteral("name"), ok).toStdString(), "nine");
}

TEST_F(TaskRecord, PatchBodiesReachTheEntryInOrder)
{
    resources(R"({"/redfish/v1/UpdateService/UpdateTaskQueue/5/": {"Name": "five", "State": "Pending"}})");
    HSharedPtr taken(new CHIntent());
    taken->setString(QStringLiteral("State"), QStringLiteral("InProgress"));
    HSharedPtr done(new CHIntent());
    done->setString(QStringLiteral("State"), QStringLiteral("Complete"));
    done->setString(QStringLiteral("ResultLog"), QStringLiteral("the log"));
    HSharedPtr result(new CHIntent());
    result->setString(QStringLiteral("MessageId"), QStringLiteral("SystemResetRequired"));
    // "Result" is a nested object and not a string, so this also covers how a child record is
    // written into the body.
    done->setHIntent(QStringLiteral("Result"), result);
    EXPECT_EQ(task->patchTask(QString::fromStdString(entry(5)), taken), 0);
    EXPECT_EQ(task->patchTask(QString::fromStdString(entry(5)), done), 0);
    const std::vector<Json::Value> patches = exchanges("PATCH", entry(5));
    // An ASSERT, because the lines below index both elements. Exactly two also means that neither
    // PATCH was sent twice.
    ASSERT_EQ(patches.size(), 2u);
    // The whole body is compared: a PATCH carries just the members the caller set, with nothing
    // added from the entry.
    EXPECT_EQ(patches[0]["body"], parse(R"({"State": "InProgress"})"));
    EXPECT_EQ(
        patches[1]["body"],
        parse(
            R"({"State": "Complete", "ResultLog": "the log", "Result": {"MessageId": "SystemResetRequired"}})"));
    // The simulator's stored entry shows that the later PATCH took effect last.
    EXPECT_EQ(state("redfish.resources")[entry(5)]["State"].asString(), "Complete");
    EXPECT_EQ(task->patchTask(QString::fromStdString(entry(6)), done), 72) << "no such entry";
}

TEST_F(TaskRecord, Downloads)
{
    merge(R"({"repository":{"files":{"nic-1.2.zip":{"text":"component bytes\n"}}}})");
    // Counted first and compared afterwards, so that requests made earlier do not matter.
    const size_t transfers = requestsOf(0x0129).size();
    // An empty target or an empty file name is refused with 1 before anything goes out; the
    // unchanged count below proves it.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("nic-1.2.zip"), QString()), 1);
    EXPECT_EQ(task->downloadComponent(QString(), QStringLiteral("/tmp/nic-1.2.zip")), 1);
    EXPECT_EQ(requestsOf(0x0129).size(), transfers) << "nothing sent";
    EXPECT_EQ(task->downloadComponent(QStringLiteral("nic-1.2.zip"), QStringLiteral("/tmp/nic-1.2.zip")), 0);
    EXPECT_EQ(kivtest::readFile("/tmp/nic-1.2.zip"), "component bytes\n");
}

// A plain TEST: these conversions are static and need neither the simulator nor an adapter.
TEST(TaskWords, Enumerations)
{
    // Words match whatever their case, and an unrecognised one gives 0, the code whose text is
    // "Unknown".
    EXPECT_EQ(ZemUpdateTask::stateFromText(QStringLiteral("inprogress")), 2);
    EXPECT_EQ(ZemUpdateTask::stateFromText(QStringLiteral("EXCEPTION")), 5);
    EXPECT_EQ(ZemUpdateTask::stateFromText(QStringLiteral("Done")), 0);
    // The loop goes one past the last code, 5, to check that a number out of range also reads
    // "Unknown". The array needs an element for each n, seven in all.
    for (int n = 0; n <= 6; ++n) {
        const char* words[] = {"Unknown", "Pending",   "InProgress", "Complete",
                               "Expired", "Exception", "Unknown"};
        EXPECT_EQ(ZemUpdateTask::stateText(n).toStdString(), words[n]);
    }
    EXPECT_EQ(ZemUpdateTask::activationFromText(QStringLiteral("afterdevicereset")), 3);
    // A missing word gives 0 too, just as an unrecognised one does for the state and the
    // criticality.
    EXPECT_EQ(ZemUpdateTask::activationFromText(QString()), 0);
    EXPECT_EQ(ZemUpdateTask::criticalityFromText(QStringLiteral("Recommended")), 2);
    EXPECT_EQ(ZemUpdateTask::criticalityFromText(QStringLiteral("Urgent")), 0);
}

}  // namespace
