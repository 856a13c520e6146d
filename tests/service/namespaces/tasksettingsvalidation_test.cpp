// The validation of the console's task settings, entry by entry, and the
// tool's own task settings, which are always accepted.
#include <gtest/gtest.h>

#include <vector>

#include "namespaces/tasksettingsns.h"
#include "namespaces/yrtasksettingsns.h"
#include "validationtesting.h"

namespace {

using validationtest::expectOutcome;
using validationtest::Outcome;

// One task entry; a null text leaves the member out, and the three flags leave
// out the entry's objects.
struct Entry {
    const char* type = "firmware";
    const char* programName = nullptr;
    bool withOrder = false;
    const char* state = "Pending";
    bool withProperties = true;
    bool withBaseline = true;
    bool withResults = true;
};

HSharedPtr entry(const Entry& e)
{
    HSharedPtr result(new CHIntent());
    if (!e.withProperties)
        return result;
    HSharedPtr properties(new CHIntent());
    if (e.withBaseline) {
        HSharedPtr baseline(new CHIntent());
        if (e.type)
            baseline->setString("Type", e.type);
        if (e.programName)
            baseline->setString("ProgramName", e.programName);
        if (e.withOrder)
            baseline->setLongLong("Order", 2);
        properties->setHIntent("BaselineSettings", baseline, true);
    }
    if (e.withResults) {
        HSharedPtr results(new CHIntent());
        if (e.state)
            results->setString("TaskState", e.state);
        properties->setHIntent("TaskResults", results, true);
    }
    result->setHIntent("Properties", properties, true);
    return result;
}

CHIntent settings(const std::vector<Entry>& entries)
{
    CHIntent intent("CYRTaskSettingsNS");
    HIntentList list;
    for (const Entry& e : entries)
        list.append(entry(e));
    intent.setHIntentList("TaskSettings", list, true);
    return intent;
}

const std::string PROGRAM =
    "Error in ProgramName value %1 read from qvserversettings/tasksettings namespace is invalid";
const std::string ORDER =
    "Error in Order value %1 read from qvserversettings/tasksettings namespace is invalid";

std::string with(std::string text, const std::string& value)
{
    return text.replace(text.find("%1"), 2, value);
}

struct Case {
    const char* what;
    std::vector<Entry> entries;
    Outcome outcome;
};

Entry make(std::function<void(Entry&)> change)
{
    Entry e;
    change(e);
    return e;
}

TEST(ConsoleTaskSettingsValidation, EntriesAreCheckedOneByOne)
{
    const std::vector<Case> cases = {
        {"no entries", {}, {true, {}, ""}},
        {"firmware: no program name or order asked", {Entry()}, {true, {}, ""}},
        {"bios with its program and order",
         {make([](Entry& e) {
             e.type = "BIOS";
             e.programName = "tmp/biosActuatorZIP";
             e.withOrder = true;
         })},
         {true, {}, ""}},
        {"bios with an empty program name: both lines",
         {make([](Entry& e) {
             e.type = "BIOS";
             e.programName = "";
             e.withOrder = true;
         })},
         {false, {{"ERROR", with(PROGRAM, "")}, {"ERROR", with(ORDER, "2")}}, ""}},
        {"storage without a program name",
         {make([](Entry& e) {
             e.type = "Storage";
             e.withOrder = true;
         })},
         {false, {{"ERROR", with(PROGRAM, "")}, {"ERROR", with(ORDER, "2")}}, ""}},
        {"storage without an order",
         {make([](Entry& e) {
             e.type = "storage";
             e.programName = "tmp/raid";
         })},
         {false, {{"ERROR", with(ORDER, "-3276890")}}, ""}},
        {"a failed program check ends the entry before its state",
         {make([](Entry& e) {
             e.type = "bios";
             e.withOrder = true;
             e.state = "pending";
         })},
         {false, {{"ERROR", with(PROGRAM, "")}, {"ERROR", with(ORDER, "2")}}, ""}},
        {"state in lower case",
         {make([](Entry& e) { e.state = "pending"; })},
         {false,
          {{"ERROR", "TaskSate value pending read from qvserversettings/tasksettings namespace is invalid"}},
          ""}},
        {"every state word",
         {make([](Entry& e) { e.state = "Running"; }), make([](Entry& e) { e.state = "Failed"; }),
          make([](Entry& e) { e.state = "Activated"; }), make([](Entry& e) { e.state = "Idle"; })},
         {true, {}, ""}},
        {"no properties",
         {make([](Entry& e) { e.withProperties = false; })},
         {false, {{"WARN", "Unable to read Properties from qvserversettings/tasksettings namespace"}}, ""}},
        {"no baseline settings",
         {make([](Entry& e) { e.withBaseline = false; })},
         {false,
          {{"WARN", "Unable to read BaselineSettings from qvserversettings/tasksettings namespace"}},
          ""}},
        {"no type: refused without a line", {make([](Entry& e) { e.type = nullptr; })}, {false, {}, ""}},
        {"no task results",
         {make([](Entry& e) { e.withResults = false; })},
         {false, {{"WARN", "Unable to read TaskResults from qvserversettings/tasksettings namespace"}}, ""}},
        {"no task state",
         {make([](Entry& e) { e.state = nullptr; })},
         {false, {{"WARN", "Unable to read TaskSate from qvserversettings/tasksettings namespace"}}, ""}},
        {"the first entry fails, the last passes",
         {make([](Entry& e) { e.state = "Done"; }), Entry()},
         {false,
          {{"ERROR", "TaskSate value Done read from qvserversettings/tasksettings namespace is invalid"}},
          ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOutcome(CYRTaskSettingsNS::validate, settings(c.entries), c.outcome);
    }
}

TEST(ConsoleTaskSettingsValidation, TheListMustBeThere)
{
    expectOutcome(
        CYRTaskSettingsNS::validate, CHIntent(),
        {false, {{"WARN", "Unable to read TaskSettings from qvserversettings/tasksettings namespace"}}, ""});
    // Read from JSON, an empty array is a text list: still an empty task list.
    const HSharedPtr fromJson = CHIntent::fromJsonText("{\"TaskSettings\": []}");
    ASSERT_TRUE(fromJson);
    expectOutcome(CYRTaskSettingsNS::validate, *fromJson, {true, {}, ""});
    const HSharedPtr texts = CHIntent::fromJsonText("{\"TaskSettings\": [\"bios\"]}");
    ASSERT_TRUE(texts);
    expectOutcome(
        CYRTaskSettingsNS::validate, *texts,
        {false, {{"WARN", "Unable to read TaskSettings from qvserversettings/tasksettings namespace"}}, ""});
    // A console list in its JSON form.
    const HSharedPtr console = CHIntent::fromJsonText(
        "{\"TaskSettings\": [{\"Properties\": {\"BaselineSettings\": {\"Type\": \"bios\", \"ProgramName\": "
        "\"tmp/bios\", \"Order\": 1, \"SourceUri\": \"\"}, \"TaskResults\": {\"TaskState\": \"Pending\", "
        "\"MessageID\": \"\"}}}]}");
    ASSERT_TRUE(console);
    expectOutcome(CYRTaskSettingsNS::validate, *console, {true, {}, ""});
}

TEST(ToolTaskSettingsValidation, AcceptsEverything)
{
    expectOutcome(CTaskSettingsNS::validate, CHIntent(), {true, {}, ""});
    expectOutcome(CTaskSettingsNS::validate, settings({make([](Entry& e) { e.state = "garbage"; })}),
                  {true, {}, ""});
}

}  // namespace
