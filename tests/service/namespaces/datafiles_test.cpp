// The data files that seed the namespaces and the default records: they pass
// the validation, and the files hold the records' defaults (compared by jq).
#include <gtest/gtest.h>

#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/tasksettingsns.h"
#include "namespaces/yrtasksettingsns.h"
#include "records/kivdata.h"
#include "records/kivsettingsdata.h"
#include "support/testsupport.h"
#include "validationtesting.h"

namespace {

using validationtest::expectOutcome;

HSharedPtr readDataFile(const std::string& name)
{
    const std::string text = kivtest::readFile(kivtest::sourcePath("data/" + name));
    EXPECT_FALSE(text.empty()) << name;
    return CHIntent::fromJsonText(QString::fromStdString(text));
}

// jq -S of a JSON text with a filter applied.
std::string jq(const std::string& json, const std::string& filter)
{
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("in.json"), json);
    const kivtest::CommandResult result =
        kivtest::run("jq -S " + kivtest::shellQuote(filter) + " " + dir.file("in.json") + " 2>&1");
    return result.exitCode == 0 ? result.output : "jq failed: " + result.output;
}

TEST(DataFiles, TheDefaultRecordsPassTheirValidation)
{
    expectOutcome(CQVToolsNS::validate, CKIVData(), {true, {}, ""});
    expectOutcome(CQVToolsSettingsNS::validate, CKIVSettingsData(), {true, {}, ""});
}

TEST(DataFiles, SeedFilesPassTheValidationAndHoldTheDefaults)
{
    const HSharedPtr tool = readDataFile("KIV_Sorn10.json");
    ASSERT_TRUE(tool);
    expectOutcome(CQVToolsNS::validate, *tool, {true, {}, ""});
    // The record's namespace members, without the mirror's bookkeeping.
    const std::string withoutMarks = "del(.etag, .isWriteSynced)";
    EXPECT_EQ(jq(kivtest::readFile(kivtest::sourcePath("data/KIV_Sorn10.json")), "."),
              jq(CKIVData().toJson().toStdString(), withoutMarks));

    for (const char* name : {"KIVSettings.json", "KIVSettings_Sorn10.json"}) {
        SCOPED_TRACE(name);
        const HSharedPtr settings = readDataFile(name);
        ASSERT_TRUE(settings);
        expectOutcome(CQVToolsSettingsNS::validate, *settings, {true, {}, ""});
        EXPECT_EQ(jq(kivtest::readFile(kivtest::sourcePath(std::string("data/") + name)), "."),
                  jq(CKIVSettingsData().toJson().toStdString(), withoutMarks));
    }

    const HSharedPtr tasks = readDataFile("KIVTasksettings.json");
    ASSERT_TRUE(tasks);
    expectOutcome(CTaskSettingsNS::validate, *tasks, {true, {}, ""});
    expectOutcome(CYRTaskSettingsNS::validate, *tasks, {true, {}, ""});
    EXPECT_EQ(
        jq(kivtest::readFile(kivtest::sourcePath("data/KIVTasksettings.json")), ".TaskSettings | length"),
        "0\n");
}

}  // namespace
