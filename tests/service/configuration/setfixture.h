// What the tests of the SET executor and the settings export share: the
// executor fixture's request and mirror, the parser's parameter records of
// a command line, import records built directly, sub-executors that count
// their runs, and the SET executor run with its console output.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "commandline/command.h"
#include "configuration/exportconfigcommandexecutor.h"
#include "configuration/setcommandexecutor.h"
#include "platform/global.h"
#include "service/commands/executorfixture.h"

namespace settest {

using executortest::kSettings;
using executortest::kTool;
using mirrortest::jq;

const char kBackup[] = "/opt/kiv/vital/backup_cfg.dat";

// A sub-executor of the test's own: counts its runs, returns its result.
class Counting : public CCommandExecutor {
public:
    Counting(CKIVMetadataInterface* metadata, int result)
        : CCommandExecutor(false, false, metadata), result(result)
    {
    }
    int execute() override
    {
        ++runs;
        return result;
    }
    int result;
    int runs = 0;
};

// The parameter records the parser makes of a SET command line.
inline HIntentList commandLine(const std::string& options)
{
    CCommand command(CCommand::CMD_SET, QStringLiteral("SET"), QString::fromStdString(options));
    EXPECT_TRUE(command.validateParameters()) << options;
    bool ok = false;
    const HSharedPtr holder = command.commandIntent()->getHIntent(QStringLiteral("parameters"), ok);
    return holder ? holder->getHIntentList(QStringLiteral("parameter"), ok) : HIntentList();
}

// Records as the settings-file reader makes them: (name, value) pairs.
inline HIntentList records(const std::vector<std::pair<std::string, std::string>>& entries)
{
    QHash<QString, int> options;
    QHash<QString, int> internal;
    CCommand::initSetOptionTable(options, internal);
    HIntentList out;
    for (const auto& entry : entries) {
        const QString name = QString::fromStdString(entry.first);
        HSharedPtr p(new CHIntent());
        p->setString(QStringLiteral("parameter_name"), name);
        p->setLongLong(QStringLiteral("parameter_index"), options.value(name, internal.value(name, 0)));
        p->setString(QStringLiteral("parameter_value"), QString::fromStdString(entry.second));
        out << p;
    }
    return out;
}

class SetTest : public executortest::ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        CGlobal::osVersion700 = false;
        CGlobal::serviceProcess = false;
        kivtest::run("rm -f /opt/kiv/vital/backup_cfg.dat");
        // An idle request of the OS administrator, the service running.
        stored(
            R"(.Mode = "autostage" | .OperationRequestor = "OS Administrator" | .ServiceState = "Running")",
            R"(.RequestStatus = "Idle")");
    }
    void TearDown() override
    {
        CGlobal::osVersion700 = false;
        CGlobal::serviceProcess = false;
        ExecutorTest::TearDown();
    }

    // The stored state, in the mirror and at the processor as the last
    // synchronisation left both, then the mark.
    void stored(const std::string& tool, const std::string& settings = ".")
    {
        held(kTool, tool);
        held(kSettings, settings);
        mark();
    }
    // A jq filter applied to a mirror file, whose values of the members the
    // processor's page holds are then laid over that page: the state a
    // synchronisation leaves. (A whole-object write sends only what differs
    // from the mirror, so a mirror edited alone stands for a console's change
    // the tool has not seen.)
    void held(const std::string& className, const std::string& filter)
    {
        edit(className, filter);
        const bool tool = className == kTool;
        const std::string uri = tool ? resttest::kToolRoot : resttest::kSettingsPage;
        Json::Value page = state("redfish.resources")[uri];
        const Json::Value local = resttest::parse(kivtest::readFile(mirrortest::mirrorFile(className)));
        for (const std::string& name : page.getMemberNames())
            if (name.rfind("@", 0) != 0 && local.isMember(name))
                page[name] = local[name];
        replace(uri, compact(page));
        cache->invalidateNamespace(QString::fromLatin1(tool ? "QVKIV" : "Settings"));
    }

    struct Outcome {
        int result;
        std::string out;
    };
    Outcome run(const HIntentList& list, bool fromImport = false)
    {
        backup = QSharedPointer<Counting>(new Counting(facade.get(), 0));
        registration = QSharedPointer<Counting>(new Counting(facade.get(), registerResult));
        deregistration = QSharedPointer<Counting>(new Counting(facade.get(), deregisterResult));
        CSetCommandExecutor set(false, false, facade.get(), HIntentList(), registration, deregistration,
                                backup, QStringLiteral("/opt/kiv/bin/kiv"), fromImport);
        set.setParameterList(list);
        Outcome outcome{-1, ""};
        testing::internal::CaptureStdout();
        outcome.result = set.execute();
        outcome.out = testing::internal::GetCapturedStdout();
        return outcome;
    }
    Outcome set(const std::string& options) { return run(commandLine(options)); }

    int registerResult = 0;
    int deregisterResult = 0;
    QSharedPointer<Counting> backup;
    QSharedPointer<Counting> registration;
    QSharedPointer<Counting> deregistration;
};

}  // namespace settest
