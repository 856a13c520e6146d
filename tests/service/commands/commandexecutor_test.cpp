// The executor base through an executor of the test's own against the
// simulator: the console output and log records of displayMessage, the
// request-state writer's writes in the order the simulator's journal shows
// them, the ten additional message entries, the missed schedule, the failed
// dependencies after given codes, a failed write, and the console's change
// of its request while the tool worked on it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "executorfixture.h"

namespace {

using namespace executortest;
using namespace resttest;
using mirrortest::jq;

// Compared with a line feed on the console and without one in the log, where its records are also
// counted.
const char kChanged[] = "Operation request was changed unexpectedly while processing previous request";

class ExecutorBase : public ExecutorTest {};

// The console needs both flags false, while the log ignores them. Types 0, 1 and 2 are logged as
// INFO, ERROR and WARN; 3 and 9 reach the console only.
TEST_F(ExecutorBase, DisplayMessageByFlagsAndTypes)
{
    struct Case {
        bool background;
        bool silent;
        int type;
        bool printed;
        const char* level;  // or null: not logged
    } cases[] = {
        {false, false, 0, true, "INFO"},  {false, false, 1, true, "ERROR"}, {false, false, 2, true, "WARN"},
        {false, false, 3, true, nullptr}, {false, false, 9, true, nullptr}, {true, false, 0, false, "INFO"},
        {false, true, 1, false, "ERROR"}, {true, true, 2, false, "WARN"},   {true, false, 3, false, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        TestExecutor executor(c.background, c.silent, facade.get());
        // The number makes each text unique, so the counts below see this round's record alone.
        // "message " has eight characters, so substr(8) is the number: round 4 passes "  message\n
        // 4 " and expects "message 4", the line feed and outer blanks simplified away.
        const std::string text = "message " + std::to_string(n++);
        testing::internal::CaptureStdout();
        executor.displayMessage(QString::fromStdString("  message\n " + text.substr(8) + " "), true, true,
                                c.type, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed ? text + "\n" : "");
        // Checks the other levels too, so a record at the wrong level or a second one fails. The
        // null test has to come first, as a std::string cannot be built from a null pointer.
        for (const char* level : {"INFO", "ERROR", "WARN", "DEBUG"})
            EXPECT_EQ(log->count(level, text), c.level && std::string(level) == c.level ? 1 : 0) << level;
    }

    // Unsimplified, without a line end; an empty message does nothing.
    TestExecutor executor(false, false, facade.get());
    // Taken before both calls: neither the type 3 message nor the empty one, though of the logged
    // type 1, may add to it.
    const std::string logged = log->text();
    testing::internal::CaptureStdout();
    executor.displayMessage(QStringLiteral("  two  blanks"), false, false, 3, 0);
    executor.displayMessage(QString(), true, true, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  two  blanks");
    EXPECT_EQ(log->text(), logged);

    // Several lines unsimplified: one record, logged line by line as the
    // console shows them, each after the first indented by two blanks; the
    // console keeps the line feeds and escapes the rest as the log does.
    testing::internal::CaptureStdout();
    executor.displayMessage(QStringLiteral("Set A : 1\n\nSet B : \x1b[2J2"), false, true, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Set A : 1\n\nSet B : \\x1b[2J2\n");
    // The search starts at the record's "] :: " to show that the first line is not indented. The
    // blank middle line becomes two blanks, and an empty line closes the record.
    EXPECT_NE(log->text().find("] :: Set A : 1\n  \n  Set B : \\x1b[2J2\n\n"), std::string::npos)
        << log->text();

    // Displaying messages sends no request to the simulator.
    EXPECT_TRUE(since().empty());
    try {
        // The base has no gate of its own and throws when asked, so an executor that needs one has
        // to override this.
        executor.isCommandAllowed();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "isCommandAllowed() is not implemented");
    }
}

// Follows one call from the clearing PUT to the push to the console, which comes last, after the
// processor and the mirror hold the new state. MessageID goes before RequestStatus, and the
// additional entries and the mode key follow the state.
TEST_F(ExecutorBase, StateAndMessageWrittenInOrderThenPushedToTheConsole)
{
    struct Case {
        const char* name;
        const char* state;
        bool background;
        bool upToDate;
        // The property names in the order they were sent. Staging does not end the request, so it
        // has neither UpdateSubOperationAllowed nor the dependency entries; the up-to-date flag
        // leaves out just the latter.
        std::vector<std::string> writes;
        const char* via;  // InstallOrStageOccurredViaMode afterwards
    } cases[] = {
        {"activated",
         "Activated",
         false,
         false,
         {"PUT", "UpdateSubOperationAllowed", "MessageID", "RequestStatus", "AdditionalMessageIDs",
          "InstallOrStageOccurredViaMode", "console"},
         "DeployedInOnDemandMode"},
        {"in the background",
         "Activated",
         true,
         false,
         {"PUT", "UpdateSubOperationAllowed", "MessageID", "RequestStatus", "AdditionalMessageIDs",
          "InstallOrStageOccurredViaMode", "console"},
         "DeployedInAutoMode"},
        {"up to date: no dependencies looked at",
         "Activated",
         false,
         true,
         {"PUT", "UpdateSubOperationAllowed", "MessageID", "RequestStatus", "InstallOrStageOccurredViaMode",
          "console"},
         "DeployedInOnDemandMode"},
        {"lower case: no mode key",
         "activated",
         false,
         false,
         {"PUT", "UpdateSubOperationAllowed", "MessageID", "RequestStatus", "AdditionalMessageIDs",
          "console"},
         "None"},
        {"staging",
         "Staging",
         true,
         false,
         {"PUT", "MessageID", "RequestStatus", "InstallOrStageOccurredViaMode", "console"},
         "StagedInAutoMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes first in each round so that the case starts from a pending request and not from
        // the state the previous case wrote.
        request();
        failedDependencies();
        TestExecutor executor(c.background, false, facade.get());
        // Code 34 is the one whose message identifier is Success, whatever the state is.
        EXPECT_EQ(executor.setStateAndMessage(QString::fromLatin1(c.state), 34, {}, c.upToDate), 0);
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(patched("MessageID").asString(), "Success");
        EXPECT_EQ(patched("RequestStatus").asString(), c.state);
        // Both copies hold the state.
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), c.state);
        // Reads the mirror's file. The mode value joins the state and the background flag:
        // Activated gives DeployedInOnDemandMode in the foreground and DeployedInAutoMode in the
        // background, while lower-case activated leaves None.
        EXPECT_EQ(jq(kSettings, "[.RequestStatus, .MessageID, .InstallOrStageOccurredViaMode]"),
                  std::string(R"([")") + c.state + R"(","Success",")" + c.via + R"("])");
        // Each state in the table but Staging ends the request, which sets the allowed
        // sub-operation to Ignore; Staging keeps the StageDeploy of the request.
        const bool ended = std::string(c.state) != "Staging";
        EXPECT_EQ(jq(kSettings, ".UpdateSubOperationAllowed"), ended ? R"("Ignore")" : R"("StageDeploy")");
        if (!c.upToDate && ended) {
            // Both failed files share one argument, joined by a comma; they are not two arguments.
            EXPECT_EQ(additional(), entries({entry(id("FailedDependencyComponent"), R"(["a.zip,b.zip"])")}));
        }
        EXPECT_EQ(stored(kConsolePage)["InstallState"]["State"].asString(), c.state);
        EXPECT_TRUE(log->has("INFO", "State successfully set to " + std::string(c.state)));
    }
    EXPECT_TRUE(log->has("INFO", "retCode=34"));
    EXPECT_TRUE(log->has("INFO", "messageID=Success"));
    EXPECT_TRUE(log->has("INFO", "RetCode for messageArgs for additional message id is Success"));

    // A failed dependency without a file name gives 111 without arguments.
    request();
    failedDependencies(R"([{"ComponentFile":"c.zip"}])");
    TestExecutor executor(false, false, facade.get());
    EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("InstallFailed"), 34), 0);
    EXPECT_EQ(additional(), entries({entry(id("FailedDependencyComponent"))}));
}

// The request is cleared before the code is looked up, so the PUT goes out even when nothing
// follows. The code itself comes back, so code 0 returns 0, the same value as a completed write,
// although the state stays Pending.
TEST_F(ExecutorBase, CodeWithoutATextWritesNoState)
{
    for (int code : {28, 0}) {
        SCOPED_TRACE(code);
        request();
        TestExecutor executor(false, false, facade.get());
        EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("Staging"), code), code);
        EXPECT_EQ(writes(), std::vector<std::string>{"PUT"}) << "the clearing only";
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
        EXPECT_EQ(jq(kSettings, "[.RequestStatus, .MessageID]"), R"(["Pending","None"])");
    }
}

TEST_F(ExecutorBase, AFailedStateWriteIsNoSuccess)
{
    // Without the settings file the mirror refuses the MessageID write (the
    // mirror creates a file only the first time it handles its class) that
    // the processor took.
    mirror->ensureInitialized(QString::fromLatin1(kSettings));
    // Asserted because with the file still there the write would succeed and the rest of the test
    // would show nothing.
    ASSERT_EQ(kivtest::run("rm /opt/kiv/vital/CKIVSettingsData.json").exitCode, 0);
    TestExecutor executor(false, false, facade.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("Activated"), 34), 1);
    // Names the property that failed and tells that the processor holds the value, so the two
    // copies now differ for MessageID.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Failed to write MessageID \"Success\" to the Settings namespace: Zem holds it, but the local "
        "copy in /opt/kiv/vital could not be written: /opt/kiv/vital/CKIVSettingsData.json is missing or "
        "does not parse\n");
    EXPECT_TRUE(log->has("INFO", "Failed to set state & message"));
    // No RequestStatus, no additional IDs, no mode key, no push.
    EXPECT_EQ(writes(), (std::vector<std::string>{"PUT", "UpdateSubOperationAllowed", "MessageID"}));
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
    EXPECT_FALSE(log->has("INFO", "State successfully set to Activated"));
}

// Tells the two kinds of failed PATCH apart by their effect on the mirror: after 500 the new state
// is kept there unsynced and the call returns 0, after 412 the old state stays and the call
// returns 1.
TEST_F(ExecutorBase, AStateTheMirrorKeepsIsWrittenOneTheProcessorHoldsNewerIsNot)
{
    // A refusal leaves the value pending in the mirror, which counts as
    // written; an etag conflict leaves the mirror as it was and stops.
    struct Case {
        int status;  // the processor's answer to every settings PATCH
        int result;
        const char* held;  // the mirror's request status and synced mark afterwards
        const char* said;
    } cases[] = {
        {500, 0, R"(["Staging",false])", ""},
        {412, 1, R"(["Pending",true])",
         "Failed to write MessageID \"Success\" to the Settings namespace: Zem holds a newer copy of it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        request();
        // Set to true beforehand, so a false afterwards can only come from the refused write.
        edit(kSettings, ".isWriteSynced = true");
        answers(R"([{"method":"PATCH","uri":")" + std::string(kSettingsPage) + R"(","status":)" +
                std::to_string(c.status) + R"(,"count":0}])");
        TestExecutor executor(false, false, facade.get());
        // The log grows over the rounds, so the success record is counted from here: one more for
        // the 500 case, none for the 412 case.
        const int recorded = log->count("INFO", "State successfully set to Staging");
        testing::internal::CaptureStdout();
        EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("Staging"), 34), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
        EXPECT_EQ(jq(kSettings, "[.RequestStatus, .isWriteSynced]"), c.held);
        // In both cases the processor keeps the old state; a return of 0 therefore does not prove
        // that it took the new one.
        EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "Pending");
        EXPECT_EQ(log->count("INFO", "State successfully set to Staging"), recorded + (c.result == 0));
        // Takes the prepared answer away, so the next round's own set-up is not refused by it.
        answers("[]");
    }
}

// The list has ten places. The processor's last error comes first, then the update manager's
// identifier, and the codes share what is left; codes beyond that are dropped from the end.
TEST_F(ExecutorBase, TenAdditionalEntriesWhateverComesFirst)
{
    // Two more codes than places, so even without a leading identifier the last two must be
    // dropped.
    const QList<int> twelve = {7, 8, 34, 35, 36, 37, 38, 39, 40, 41, 43, 44};
    QStringList ids;
    for (int code : twelve) {
        QString text;
        CGlobal::messageId(code, text);
        ids << text;
    }
    struct Case {
        const char* zem;
        const char* loq;
        int codes;  // given, each with its own number as argument
        // Twelve codes with both leading identifiers leave 10 - 2 = 8 places, so 8 are shown.
        int shown;  // codes that find a place
    } cases[] = {{"", "", 12, 10},
                 {"Base.1.4.Busy", "", 12, 9},
                 {"Base.1.4.Busy", "LOQ.1.0.Failed", 12, 8},
                 {"", "LOQ.1.0.Failed", 2, 2},
                 {"", "", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zem) + "/" + c.loq + "/" + std::to_string(c.codes));
        // The builder reads the processor's error from this global and does not take it as an
        // argument, so it has to be set before the call.
        lastZemErrorMessageId = QString::fromLatin1(c.zem);
        QList<QStringList> args;
        for (int i = 0; i < c.codes; ++i)
            args << QStringList(QString::number(i));
        const HIntentList list = CCommandExecutor::buildAdditionalMessageIds(twelve.mid(0, c.codes), args,
                                                                             QString::fromLatin1(c.loq));
        // Even no codes at all give ten entries. Asserted because the loops below index the list
        // up to 9.
        ASSERT_EQ(list.size(), 10);
        int at = 0;
        bool ok = false;
        // An empty identifier takes no place, so the codes move up to the front.
        for (const char* first : {c.zem, c.loq}) {
            if (*first) {
                EXPECT_EQ(list[at]->getString(QStringLiteral("MessageID"), ok), QString::fromLatin1(first));
                ++at;
            }
        }
        // i counts codes and at counts places. With the update manager's identifier and two codes,
        // at starts at 1, places 1 and 2 hold the codes, and 3 to 9 must be empty.
        for (int i = 0; at < 10; ++i, ++at) {
            EXPECT_EQ(list[at]->getString(QStringLiteral("MessageID"), ok), i < c.shown ? ids[i] : QString());
            EXPECT_EQ(list[at]->getStringList(QStringLiteral("MessageArgs"), ok),
                      i < c.shown ? QStringList(QString::number(i)) : QStringList());
            // ok still holds the answer of the getStringList call just above, so this check must
            // directly follow it.
            EXPECT_EQ(ok, i < c.shown) << "no arguments member on an empty entry";
        }
    }
    // Argument lists shorter than the codes are read no further than they go.
    lastZemErrorMessageId.clear();
    // Three codes with one argument list: the first gets "x", the second has no arguments member,
    // and the third still gets its identifier.
    const HIntentList shortArgs =
        CCommandExecutor::buildAdditionalMessageIds({7, 8, 34}, {{QStringLiteral("x")}}, {});
    bool ok = false;
    EXPECT_EQ(shortArgs[0]->getStringList(QStringLiteral("MessageArgs"), ok),
              QStringList(QStringLiteral("x")));
    EXPECT_FALSE(shortArgs[1]->hasMember(QStringLiteral("MessageArgs")));
    EXPECT_EQ(shortArgs[2]->getString(QStringLiteral("MessageID"), ok), ids[2]);

    // Through the writer: the processor's error first, then 111, eight empty.
    lastZemErrorMessageId = QStringLiteral("Base.1.4.Busy");
    failedDependencies();
    TestExecutor executor(false, false, facade.get());
    EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("InstallFailed"), 34), 0);
    EXPECT_EQ(additional(), entries({entry("Base.1.4.Busy"),
                                     entry(id("FailedDependencyComponent"), R"(["a.zip,b.zip"])")}));
    // Measured on the PATCH itself: the list goes out at its full length, not cut down to the
    // filled entries.
    EXPECT_EQ(patched("AdditionalMessageIDs").size(), 10u);
}

// Autodeploy waits when the sub-operation is Stage but not when it is StageDeploy;
// autodeployreboot waits with either, and case does not matter. Other modes and other codes get
// the state without the additional entry.
TEST_F(ExecutorBase, MissedScheduleWaitsForTheUpdateManager)
{
    struct Case {
        const char* mode;
        const char* subOperation;
        int code;
        bool waiting;
    } cases[] = {
        {"autodeploy", "Stage", 64, true},       {"AutoDeployReboot", "stagedeploy", 64, true},
        {"autodeployreboot", "Stage", 64, true}, {"autodeploy", "StageDeploy", 64, false},
        {"autostage", "Stage", 64, false},       {"ondemand", "Stage", 64, false},
        {"autodeploy", "Stage", 65, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.subOperation + "/" + std::to_string(c.code));
        request("OS Administrator", c.mode, c.subOperation);
        // Earlier rounds leave the same warning in the log, so the count before the call is the
        // base; the bool added below stands for one new record or none.
        const int warnings =
            log->count("WARN", "Schedule is missed due to WaitingForUpdateManagerInstruction");
        TestExecutor executor(true, false, facade.get());
        EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("ScheduleFailed"), c.code), 0);
        // The state and the closed sub-operation are the same in each case; waiting adds only the
        // warning and the entry.
        EXPECT_EQ(jq(kSettings, "[.RequestStatus, .UpdateSubOperationAllowed]"),
                  R"(["ScheduleFailed","Ignore"])");
        EXPECT_EQ(log->count("WARN", "Schedule is missed due to WaitingForUpdateManagerInstruction"),
                  warnings + c.waiting);
        if (c.waiting) {
            EXPECT_EQ(additional(), entries({entry(id("WaitingForUpdateManagerInstruction"))}));
        } else {
            // Null means the property was not sent at all, which differs from sending a list of
            // empty entries.
            EXPECT_TRUE(patched("AdditionalMessageIDs").isNull());
        }
    }
}

// The order is the update manager's identifier, the given codes, then the failed dependencies as
// the last filled entry.
TEST_F(ExecutorBase, FailedDependenciesFollowTheGivenCodes)
{
    struct Case {
        const char* name;
        // One inner list for each given code, matched by position. When it is empty, the file
        // names of the dependency must still land on its own third entry and not on that of code
        // 45.
        QList<QStringList> args;
        const char* loq;
        std::vector<std::string> first;
    } cases[] = {
        {"codes without arguments",
         {},
         "",
         {entry(id("FileCopyError")), entry(id("QVLOQExecutionError")),
          entry(id("FailedDependencyComponent"), R"(["a.zip,b.zip"])")}},
        {"codes with arguments",
         {{QStringLiteral("x")}, {QStringLiteral("y"), QStringLiteral("z")}},
         "",
         {entry(id("FileCopyError"), R"(["x"])"), entry(id("QVLOQExecutionError"), R"(["y","z"])"),
          entry(id("FailedDependencyComponent"), R"(["a.zip,b.zip"])")}},
        {"the update manager's identifier first",
         {},
         "LOQ.1.0.Failed",
         {entry("LOQ.1.0.Failed"), entry(id("FileCopyError")), entry(id("QVLOQExecutionError")),
          entry(id("FailedDependencyComponent"), R"(["a.zip,b.zip"])")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request();
        failedDependencies();
        TestExecutor executor(false, false, facade.get());
        EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("InstalledPendingReboot"), 34, {45, 46}, false,
                                              c.args, QString::fromLatin1(c.loq)),
                  0);
        EXPECT_EQ(additional(), entries(c.first));
    }
    EXPECT_TRUE(log->has("INFO", "LOQadditionalMessageID = LOQ.1.0.Failed"));
    EXPECT_TRUE(log->has("INFO", "additionalMessageID = " + id("FailedDependencyComponent")));
}

TEST_F(ExecutorBase, ConsoleChangingItsRequestEndsWith17)
{
    // The console went back to Idle after the tool read its request.
    plant(kConsolePage, R"({"InstallState":{"State":"Idle"}})");
    TestExecutor executor(false, false, facade.get());
    testing::internal::CaptureStdout();
    // The push finds the console at Idle, which no longer fits the request, and 17 is returned in
    // place of 0. The message is both printed and logged, and the case is kept apart from a failed
    // sync.
    EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("Installing"), 34), 17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kChanged) + "\n");
    EXPECT_TRUE(log->has("ERROR", kChanged));
    EXPECT_FALSE(log->has("ERROR", "Failed to sync data from KIV namespace to YR namespace"));
    // The processor's request ended; the mirror took it from there.
    EXPECT_EQ(stored(kSettingsPage)["RequestStatus"].asString(), "InstallFailed");
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("InstallFailed")");

    // The additional-ID writer treats the push alike.
    request();
    // Planted again after request(), so that the console once more disagrees with a new request.
    plant(kConsolePage, R"({"InstallState":{"State":"Idle"}})");
    TestExecutor background(true, false, facade.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(background.setAdditionalMessageIds({45}), 17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a background run prints nothing";
    // One record from the first half and one from this run: background silences the console but
    // not the log.
    EXPECT_EQ(log->count("ERROR", kChanged), 2);
}

TEST_F(ExecutorBase, AdditionalIdsAndGranularStatus)
{
    TestExecutor executor(false, false, facade.get());
    // An empty list is refused with 1 before any request is sent, so the entries already there
    // stay.
    EXPECT_EQ(executor.setAdditionalMessageIds({}), 1);
    EXPECT_TRUE(since().empty()) << "nothing written or cleared";

    EXPECT_EQ(executor.setAdditionalMessageIds({45, 121}), 0);
    // There is no PUT here: this writer replaces the entries without clearing the request first,
    // unlike setGranularStatus below, and then pushes to the console.
    EXPECT_EQ(writes(), (std::vector<std::string>{"AdditionalMessageIDs", "console"}));
    EXPECT_EQ(additional(), entries({entry(id("FileCopyError")), entry(id("StageComponent"))}));

    struct Case {
        const char* args;
        // Split cuts the text at its commas into separate arguments; otherwise the whole text is
        // one argument. An empty text gives no arguments member even when split is set.
        bool split;
        const char* messageArgs;  // JSON, or empty for no member
    } cases[] = {{"a.zip,b.zip", true, R"(["a.zip","b.zip"])"},
                 {"a.zip,b.zip", false, R"(["a.zip,b.zip"])"},
                 {"", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.split ? " split" : ""));
        // Moves the start of the journal window, so writes() below shows this call alone.
        mark();
        executor.setGranularStatus(121, QString::fromLatin1(c.args), c.split);
        // Asserted because front() on an empty vector is undefined.
        ASSERT_FALSE(writes().empty());
        EXPECT_EQ(writes().front(), "PUT") << "cleared first";
        // Building the object gives a missing MessageArgs as null; the filter drops null members,
        // so an entry without arguments compares equal to the expected one.
        EXPECT_EQ(jq(kSettings,
                     "[.AdditionalMessageIDs[] | {MessageID, MessageArgs}] | "
                     "map(with_entries(select(.value != null)))"),
                  "[" + entry(id("StageComponent"), c.messageArgs) + "]");
        // The processor's copy is compared as parsed JSON, so spacing and the order of members do
        // not matter.
        EXPECT_EQ(parse(compact(stored(kSettingsPage)["AdditionalMessageIDs"][0])),
                  parse(entry(id("StageComponent"), c.messageArgs)));
    }
    EXPECT_TRUE(log->has("INFO", "Granular status update  is : " + id("StageComponent")));
    EXPECT_TRUE(log->has("INFO", "Granular status Args are : a.zip,b.zip"));
    // Has to stand before the refused call below, which puts this very text into the log.
    EXPECT_FALSE(log->has("INFO", "Unable to set granular message"));

    // The processor refusing the entry is only logged.
    answers(R"([{"method":"PATCH","uri":")" + std::string(kSettingsPage) + R"(","status":500,"count":0}])");
    executor.setGranularStatus(123, QString(), false);
    EXPECT_TRUE(log->has("INFO", "Unable to set granular message"));
}

}  // namespace
