// The data classes, reached only by their class names: members with their
// type words and defaults, the children of the settings, clone and create,
// the registry, the generation flag's default mode and the JSON form (jq).
#include <gtest/gtest.h>

#include <QSet>
#include <typeinfo>
#include <vector>

#include "model/hintent.h"
#include "platform/global.h"
#include "recordtesting.h"

namespace {

using recordtest::make;
using recordtest::valueText;

// One expected member of a record. The type is compared with CHIntent::typeWord and the value with
// the text of valueText, so a string carries its own quotes: an empty one is written "\"\"" and a
// number stands bare, as 5.
struct Member {
    const char* name;
    const char* type;
    const char* value;  // as recordtest::valueText gives it
};

// One row of expectations. A child member is named after a slash, as in
// CKIVSettingsData/RebootOptions, because the classes of those children are not registered and can
// be reached through their parent only.
struct RecordDefaults {
    const char* where;  // a class name, or a class name and a child member
    bool activeRecord;
    std::vector<Member> members;  // in construction order
};

// Gives the table of expected defaults, built on the first call and kept until the program ends,
// so the reference stays valid. A member added to a record class needs an entry here, since the
// test below also rejects members that no row lists.
const std::vector<RecordDefaults>& defaults()
{
    // The Mode value of CKIVData holds only while isSupportedGeneration is true. A test that
    // changes the flag has to put it back, or this row no longer matches.
    static const std::vector<RecordDefaults> table = {
        {"CKIVData",
         true,
         {{"ServiceState", "STRING", "\"Disabled\""},
          {"ServiceVersion", "STRING", "\"2.9.1.0\""},
          {"Mode", "STRING", "\"autostage\""},
          {"PollingIntervalInMinutes", "LONGLONG", "5"},
          {"OperationRequestor", "STRING", "\"OS Administrator\""},
          {"StagingDirectory", "STRING", "\"/tmp/stagingdirectory\""},
          {"IsSelfUpdate", "BOOL", "false"},
          {"QVLOQPID", "LONGLONG", "0"},
          {"LastBootUptime", "STRING", "\"None\""},
          {"LastOperationTime", "STRING", "\"None\""},
          {"Verify", "STRING", "\"autoVerify\""},
          {"SelfUpdateStatus", "STRING", "\"None\""},
          {"KIVCompName", "STRING", "\"\""},
          {"ID", "STRING", "\"QVKIV\""},
          {"etag", "STRING", "\"\""},
          {"isWriteSynced", "BOOL", "true"}}},
        {"CKIVSettingsData",
         true,
         {{"AdditionalBaseline", "STRING", "\"None\""},
          {"IgnoreWarnings", "BOOL", "false"},
          {"InstallationOptions", "HINTENT", "<CKIVInstallationOptions>"},
          {"MessageID", "STRING", "\"None\""},
          {"InstallOrStageOccurredViaMode", "STRING", "\"None\""},
          {"OptionalComponents", "HINTENT", "<CKIVOptionalComponents>"},
          {"RebootOptions", "HINTENT", "<CKIVRebootOptions>"},
          {"RebootAllowed", "BOOL", "false"},
          {"RequestStatus", "STRING", "\"Idle\""},
          {"SaveLogs", "BOOL", "true"},
          {"TpmByPassFlag", "BOOL", "true"},
          {"Schedule", "HINTENT", "<CKIVSchedule>"},
          {"OperationMode", "STRING", "\"Online\""},
          {"UriBaseline", "STRING", "\"None\""},
          {"StageRetryCount", "LONGLONG", "2"},
          {"StageRetryDelay", "LONGLONG", "600"},
          {"UriBaselineVersion", "STRING", "\"\""},
          {"InstallSet", "HINTENTLIST", "[0]"},
          {"AdditionalMessageIDs", "HINTENTLIST", "[0]"},
          {"DirectDeploy", "BOOL", "false"},
          {"EnableZemQueuedUpdates", "BOOL", "true"},
          {"WaitTimeInSeconds", "LONGLONG", "0"},
          {"UpdateSubOperationAllowed", "STRING", "\"Ignore\""},
          {"etag", "STRING", "\"\""},
          {"isWriteSynced", "BOOL", "true"}}},
        {"CKIVSettingsData/InstallationOptions",
         true,
         {{"Downgrade", "BOOL", "false"},
          {"FirmwareOnly", "BOOL", "false"},
          {"Rewrite", "BOOL", "false"},
          {"SoftwareOnly", "BOOL", "false"}}},
        {"CKIVSettingsData/OptionalComponents",
         true,
         {{"KZM", "BOOL", "false"}, {"SNMP", "BOOL", "false"}, {"WBEM", "BOOL", "false"}}},
        {"CKIVSettingsData/RebootOptions",
         true,
         {{"Action", "STRING", "\"IfNeeded\""},
          {"DelaySeconds", "LONGLONG", "60"},
          {"RebootMessage", "STRING", "\"Rebooting this server\""}}},
        {"CKIVSchedule",
         true,
         {{"DateTime", "STRING", "\"\""},
          {"Recurrence", "LONGLONG", "0"},
          {"ScheduleType", "STRING", "\"\""},
          {"ScheduleStatus", "STRING", "\"\""},
          {"ScheduleOptions", "STRING", "\"\""}}},
        {"CSystemInventory",
         true,
         {{"FailedDependencyComponents", "HINTENT", "<CFailedDependencyComponents>"},
          {"ComponentInventory", "HINTENT", "<CComponentInventory>"},
          {"IsInstallerSuccess", "BOOL", "false"},
          {"hasFailedDependency", "BOOL", "false"},
          {"HasOmittedComponents", "BOOL", "false"},
          {"NodeStatus", "STRING", "\"\""},
          {"RebootRequiredAfterDeploy", "BOOL", "false"},
          {"ComponentCount", "LONGLONG", "0"},
          {"SoftwareAndDriverComponentCount", "LONGLONG", "0"},
          {"FirmwareComponentCount", "LONGLONG", "0"}}},
        {"CComponentInventory",
         true,
         {{"ComponentFile", "STRING", "\"\""},
          {"ComponentName", "STRING", "\"\""},
          {"ComponentType", "STRING", "\"\""},
          {"VersionInBaseline", "STRING", "\"\""},
          {"InstalledVersion", "STRING", "\"\""},
          {"PreviousInstalledVersion", "STRING", "\"\""},
          {"RebootRequired", "STRING", "\"\""},
          {"DeploymentResult", "STRING", "\"\""}}},
        {"CFailedDependencyComponents",
         true,
         {{"ComponentFile", "STRING", "\"\""},
          {"ComponentName", "STRING", "\"\""},
          {"ComponentType", "STRING", "\"\""},
          {"VersionInBaseline", "STRING", "\"\""},
          {"InstalledVersion", "STRING", "\"\""},
          {"ReasonForFailedDependency", "STRING", "\"\""}}},
        {"CYRData",
         true,
         {{"BaselineUri", "STRING", "\"\""},
          {"EnableZemQueuedUpdates", "BOOL", "false"},
          {"InstallState", "HINTENT", "<CYRInstallState>"},
          {"InstallSchedule", "HINTENT", "<CYRInstallSchedule>"},
          {"InstallType", "STRING", "\"\""},
          {"etag", "STRING", "\"\""},
          {"isWriteSynced", "BOOL", "true"}}},
        {"CYRInstallState",
         true,
         {{"AdditionalMessageIDs", "HINTENTLIST", "[0]"},
          {"InstallOrStageOccurredViaMode", "STRING", "\"\""},
          {"InstalledStateTimestamp", "STRING", "\"\""},
          {"MessageID", "STRING", "\"\""},
          {"State", "STRING", "\"Uninitialized\""}}},
        {"CYRInstallSchedule",
         true,
         {{"DateTime", "STRING", "\"\""},
          {"ScheduleOptions", "STRING", "\"\""},
          {"ScheduleType", "STRING", "\"\""},
          {"ScheduledDelayedDateTime", "STRING", "\"\""}}},
        {"CKIVZemDetails",
         true,
         {{"zemname", "STRING", "\"localzem\""},
          {"passphrase", "STRING", "\"\""},
          {"username", "STRING", "\"\""},
          {"password", "STRING", "\"\""},
          {"certificatepath", "STRING", "\"\""},
          {"privatekeypath", "STRING", "\"\""},
          {"privatekeypassword", "STRING", "\"\""},
          {"providertype", "LONGLONG", "0"},
          {"kivversionDB", "STRING", "\"2.9.1.0\""},
          {"isread", "BOOL", "false"}}},
        {"CZEMInstallSetComponent",
         false,
         {{"id", "STRING", "\"\""},
          {"name", "STRING", "\"\""},
          {"filename", "STRING", "\"\""},
          {"sequence_name", "STRING", "\"\""},
          {"waittime", "LONGLONG", "0"},
          {"action", "LONGLONG", "0"},
          {"version", "STRING", "\"\""},
          {"installed_version", "STRING", "\"\""},
          {"locked", "BOOL", "false"},
          {"type", "STRING", "\"\""},
          {"criticality", "LONGLONG", "0"},
          {"updatableby", "STRINGLIST", "[0]"},
          {"size", "LONGLONG", "0"},
          {"activates", "LONGLONG", "0"},
          {"deviceGUID", "STRING", "\"\""},
          {"targetGUIDs", "STRINGLIST", "[0]"},
          {"uri", "STRING", "\"\""}}},
    };
    return table;
}

// The object a row describes; holder keeps the parent of a child alive.
HSharedPtr resolve(const std::string& where, std::unique_ptr<CHIntent>& holder)
{
    // A plain class name gives one part. CKIVSettingsData/RebootOptions gives two: the class to
    // make and the member that holds the child.
    const QStringList path = QString::fromStdString(where).split('/');
    holder = make(path.first());
    if (!holder)
        return HSharedPtr();
    // A clone is handed out because holder still owns its object, and a shared pointer to the same
    // object would delete it a second time. The defaults of whole classes are therefore checked on
    // a clone.
    if (path.size() == 1)
        return HSharedPtr(holder->clone());
    bool ok = false;
    const HSharedPtr child = holder->getHIntent(path.at(1), ok);
    // This also reports a missing child: holder is not null here, so comparing it with nullptr
    // fails, and the caller stops at its own assertion.
    EXPECT_EQ(child ? child->parent() : nullptr, holder.get()) << where << ": the child's parent";
    return child;
}

// Checks each row in both directions: the listed members must have their type and value, and the
// object may have no further members apart from the bookkeeping ones.
TEST(Records, EveryClassHasItsMembersTypesAndDefaults)
{
    for (const RecordDefaults& record : defaults()) {
        SCOPED_TRACE(record.where);
        // Declared before object so that it is destroyed after it, which keeps a child's parent
        // alive for as long as the child is examined here.
        std::unique_ptr<CHIntent> holder;
        const HSharedPtr object = resolve(record.where, holder);
        // A failure here leaves the whole test, so the rows after this one are not checked in that
        // run.
        ASSERT_TRUE(object);
        // A child's class is in its parent's row.
        if (std::string(record.where).find('/') == std::string::npos) {
            EXPECT_EQ(object->className().toStdString(), record.where);
        }
        EXPECT_EQ(object->isActiveRecord(), record.activeRecord);

        QSet<QString> expected;
        for (const Member& member : record.members) {
            expected.insert(member.name);
            EXPECT_EQ(CHIntent::typeWord(object->memberType(member.name)).toStdString(), member.type)
                << member.name;
            // A member the object lacks gives the text "absent", so the failure message tells a
            // missing member from a wrong default.
            EXPECT_EQ(valueText(*object, member.name), member.value) << member.name;
        }
        // The bookkeeping members are left out because the rows do not list them; they are checked
        // on their own further down.
        QSet<QString> actual;
        for (const QString& name : object->memberNames()) {
            if (!CHIntent::isActiveRecordMember(name))
                actual.insert(name);
        }
        // Sets are compared, so the order of the members in a row does not matter, while a surplus
        // or missing name fails.
        EXPECT_EQ(actual, expected);
        // The bookkeeping members of an active record, fresh.
        for (const QString& name : CHIntent::activeRecordMemberNames())
            EXPECT_EQ(object->hasMember(name), record.activeRecord) << name.toStdString();
        // Without this condition the row of CZEMInstallSetComponent, which is no active record,
        // would compare "absent" with these values.
        if (record.activeRecord) {
            EXPECT_EQ(valueText(*object, "h_id"), "-1");
            EXPECT_EQ(valueText(*object, "attachable_id"), "-1");
            EXPECT_EQ(valueText(*object, "created_at"), "\"\"");
        }
    }
}

// Covers three cases: registered names give objects of their own class, the children of the
// settings are known by no registered name, and a name once taken keeps its first prototype.
TEST(Records, TheRegistryKnowsTheRecordsButNotTheSettingsChildren)
{
    for (const char* name :
         {"CKIVData", "CKIVSettingsData", "CKIVSchedule", "CSystemInventory", "CFailedDependencyComponents",
          "CComponentInventory", "CYRData", "CYRInstallState", "CYRInstallSchedule", "CKIVZemDetails",
          "CZEMInstallSetComponent"}) {
        EXPECT_TRUE(CHIntent::isClassRegistered(name)) << name;
        const std::unique_ptr<CHIntent> object = make(name);
        ASSERT_TRUE(object) << name;
        EXPECT_EQ(object->className().toStdString(), name);
        // Of the class itself, not a plain intent.
        const CHIntent& made = *object;
        // Held in a variable because the reference taken from it is used until the end of the loop
        // body.
        const HSharedPtr prototype = CHIntent::prototype(name);
        const CHIntent& registered = *prototype;
        // typeid on a reference gives the class the object was built as, so this tells a real
        // record from a CHIntent that merely reports the right className().
        EXPECT_NE(typeid(made), typeid(CHIntent)) << name;
        EXPECT_EQ(typeid(made), typeid(registered)) << name;
    }
    for (const char* name : {"CKIVInstallationOptions", "CKIVOptionalComponents", "CKIVRebootOptions"}) {
        EXPECT_FALSE(CHIntent::isClassRegistered(name)) << name;
        // make() asks for no fallback, so an unregistered name gives null instead of an empty
        // object.
        EXPECT_EQ(make(name), nullptr) << name;
        // With the fallback: a plain intent that only carries the name.
        const std::unique_ptr<CHIntent> plain(CHIntent::createInstance(name, true));
        ASSERT_TRUE(plain);
        // memberNames() lists bookkeeping members too, so an empty list means that the plain
        // intent has neither record members nor those of an active record.
        EXPECT_TRUE(plain->memberNames().isEmpty()) << name;
    }
    // A second prototype under a taken name changes nothing.
    HSharedPtr other(new CHIntent("CKIVData"));
    // This member marks the second prototype: it would show up in an object made from it.
    other->setString("other", "yes");
    const HSharedPtr first = CHIntent::prototype("CKIVData");
    CHIntent::registerClass("CKIVData", other);
    // The pointers are compared, so the registry must still hold the very same object and not just
    // an equal one.
    EXPECT_EQ(CHIntent::prototype("CKIVData"), first);
    EXPECT_FALSE(make("CKIVData")->hasMember("other"));
}

// The settings are changed before they are copied, so that a clone, which keeps the changes, can
// be told from a created object, which starts from the defaults.
TEST(Records, CloneIsDeepAndCreateGivesTheDefaults)
{
    const std::unique_ptr<CHIntent> settings = make("CKIVSettingsData");
    // The getters need this out parameter, but the test judges the values they return and does not
    // look at ok.
    bool ok = false;
    settings->setString("RequestStatus", "Staged");
    // A plain intent with the class name is enough as a list entry here, because only its name
    // member is read back.
    HSharedPtr entry(new CHIntent("CZEMInstallSetComponent"));
    entry->setString("name", "nic firmware");
    settings->appendHIntent("InstallSet", entry, true);

    const std::unique_ptr<CHIntent> copy(settings->clone());
    const CHIntent& copied = *copy;
    const CHIntent& original = *settings;
    EXPECT_EQ(typeid(copied), typeid(original));
    EXPECT_EQ(copy->className(), "CKIVSettingsData");
    EXPECT_EQ(copy->getString("RequestStatus", ok), "Staged");
    const HSharedPtr copiedOptions = copy->getHIntent("RebootOptions", ok);
    const HSharedPtr originalOptions = settings->getHIntent("RebootOptions", ok);
    ASSERT_TRUE(copiedOptions && originalOptions);
    // Equal contents would not show a shared child, so the addresses are compared first and then
    // changes are made through the copy.
    EXPECT_NE(copiedOptions.data(), originalOptions.data());
    const CHIntent& copiedObject = *copiedOptions;
    const CHIntent& originalObject = *originalOptions;
    EXPECT_EQ(typeid(copiedObject), typeid(originalObject));
    // With a shared child the original would now read 900 as well; it has to stay at 60.
    copiedOptions->setLongLong("DelaySeconds", 900);
    // The same check for a list entry: the copy's entry is renamed and the original's must keep
    // "nic firmware".
    copy->getHIntentAt("InstallSet", 0, ok)->setString("name", "changed");
    EXPECT_EQ(originalOptions->getLongLong("DelaySeconds", ok), 60);
    EXPECT_EQ(settings->getHIntentAt("InstallSet", 0, ok)->getString("name", ok), "nic firmware");

    // Called on the changed copy on purpose: that one has RequestStatus "Staged", one InstallSet
    // entry and a delay of 900, so "Idle", 0 and 60 can come only from the class defaults.
    const std::unique_ptr<CHIntent> fresh(copy->create());
    const CHIntent& freshObject = *fresh;
    EXPECT_EQ(typeid(freshObject), typeid(original));
    EXPECT_EQ(fresh->getString("RequestStatus", ok), "Idle");
    EXPECT_EQ(fresh->listSize("InstallSet"), 0);
    EXPECT_EQ(fresh->getHIntent("RebootOptions", ok)->getLongLong("DelaySeconds", ok), 60);

    // A credentials record made later starts again without credentials.
    const std::unique_ptr<CHIntent> details = make("CKIVZemDetails");
    // Filling one object must reach neither the prototype behind make() nor what create() gives,
    // or a password would turn up in unrelated records.
    details->setString("password", "filled");
    EXPECT_EQ(valueText(*make("CKIVZemDetails"), "password"), "\"\"");
    EXPECT_EQ(valueText(*std::unique_ptr<CHIntent>(details->create()), "password"), "\"\"");
}

// The default of Mode is chosen each time a CKIVData is constructed, from the flag's value at that
// moment.
TEST(Records, ModeFollowsTheGenerationFlagWhenBuilt)
{
    // The prototype was made before main, with the flag set from program load.
    bool ok = false;
    EXPECT_EQ(CHIntent::prototype("CKIVData")->getString("Mode", ok), "autostage");
    // The flag is global and other tests rely on it. The checks up to its restoring are EXPECT and
    // not ASSERT, so a failed one does not leave the test with the flag changed.
    const bool saved = isSupportedGeneration;
    isSupportedGeneration = false;
    // The prototype still holds "autostage", so "ondemand" shows that make() runs the
    // constructor's choice and does not copy the prototype's members.
    EXPECT_EQ(valueText(*make("CKIVData"), "Mode"), "\"ondemand\"");
    isSupportedGeneration = true;
    EXPECT_EQ(valueText(*make("CKIVData"), "Mode"), "\"autostage\"");
    isSupportedGeneration = saved;
}

// Writes each record as JSON, counts its keys, reads it back and compares both texts, then checks
// value types and a change made outside the program.
TEST(Records, JsonFormCarriesTheMembersAndReadsBack)
{
    using recordtest::canonicalJson;
    for (const char* name : {"CKIVData", "CKIVSettingsData", "CSystemInventory", "CYRData", "CKIVZemDetails",
                             "CZEMInstallSetComponent"}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<CHIntent> object = make(name);
        // The first filter below walks nested objects as well, because paths visits each level and
        // .[-1] is the last step of a path. A bookkeeping member inside a child is therefore
        // counted too.
        const std::string json = object->toJson().toStdString();
        // No bookkeeping member is written, and every member of the class is.
        EXPECT_EQ(canonicalJson(json,
                                "[paths | select(.[-1] | IN(\"h_id\", \"attachable_id\", "
                                "\"attachable_type\", \"created_at\", \"update_at\"))] | length"),
                  "0\n");
        // Only top-level keys are counted. memberNames() includes the five bookkeeping members of
        // an active record: CKIVData has 21 names, and 21 - 5 = 16 keys. CZEMInstallSetComponent
        // has none of them, so its 17 members give 17 keys. jq ends its output with a newline.
        EXPECT_EQ(canonicalJson(json, "keys | length"),
                  std::to_string(object->memberNames().size() - (object->isActiveRecord() ? 5 : 0)) + "\n");
        const HSharedPtr read = CHIntent::fromJsonText(object->toJson());
        ASSERT_TRUE(read);
        // Both texts go through jq with sorted keys, so a different member order after reading
        // does not count as a difference.
        EXPECT_EQ(canonicalJson(read->toJson().toStdString()), canonicalJson(json));
    }
    // The types jq sees in a default settings record.
    const std::string settings = make("CKIVSettingsData")->toJson().toStdString();
    // tojson packs the array into one string on one line, which jq prints quoted, hence the
    // escaped inner quotes. Numbers and booleans must stand unquoted in it: 60 and not "60".
    EXPECT_EQ(canonicalJson(settings,
                            "[.RebootOptions.DelaySeconds, .RebootOptions.Action, .InstallSet, "
                            ".Schedule.Recurrence, .SaveLogs, .StageRetryDelay] | tojson"),
              "\"[60,\\\"IfNeeded\\\",[],0,true,600]\"\n");
    // A value changed by jq reads back into the record's member.
    const HSharedPtr changed = CHIntent::fromJsonText(QString::fromStdString(
        canonicalJson(settings, ".RebootOptions.DelaySeconds = 120 | .OperationMode = \"Offline\"")));
    ASSERT_TRUE(changed);
    bool ok = false;
    // The nested object has to come back as a child intent and the number 120 as a LONGLONG, or
    // these getters would not find the value.
    EXPECT_EQ(changed->getHIntent("RebootOptions", ok)->getLongLong("DelaySeconds", ok), 120);
    EXPECT_EQ(changed->getString("OperationMode", ok), "Offline");
}

}  // namespace
