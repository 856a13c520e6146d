// The deploy finish's six-hour limit under a fast clock, without the
// simulator: the facade reads the mirror and every processor request fails
// at once. The update manager is a process under its program's name that
// never ends by itself.
#include <json/json.h>
#include <signal.h>

#include <QDateTime>
#include <memory>
#include <utility>
#include <vector>

#include "deploy/installfinishcommandexecutor.h"
#include "platform/global.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"
#include "service/deploy/recordingoperations.h"
#include "service/records/mirrorfixture.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

const std::string kStage = "/opt/kiv/deploystage";

void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

TEST(DeployFinishLimit, SixHoursThenTheTimeOutIsReported)
{
    ASSERT_TRUE(kivtest::inSandbox());
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    kivtest::LogCapture log;
    sh("rm -rf " + kStage + " /opt/kiv/vital/*.json && /usr/bin/python3 -B " +
       kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " + kStage);
    CRISAdapter adapter(QStringLiteral("/opt/kiv/bin"), false, true);
    CRISInterface cache(&adapter, false, false);
    CJsonInterface mirror(false, true, &adapter);
    CKIVMetadataInterface facade(&cache, &mirror, false);
    {
        CJsonInterface seeding(false, true, nullptr);
        for (const char* name : {"CKIVData", "CKIVSettingsData", "CYRData", "CSystemInventory"})
            seeding.ensureInitialized(QString::fromLatin1(name));
    }
    // Root's process under the update manager's program name.
    const kivtest::NamedProgram manager("loq_bin_x64", {});
    const int pid = manager.pid();
    ASSERT_TRUE(CGlobal::isUpdateManagerProcess(pid));
    const std::vector<std::pair<std::string, std::string>> edits{
        {"CKIVData", ".StagingDirectory = \"" + kStage + "\" | .QVLOQPID = " + std::to_string(pid) +
                         " | .IsSelfUpdate = true"},
        {"CKIVSettingsData", ".RequestStatus = \"Installing\""}};
    for (const auto& edit : edits) {
        const std::string file = mirrortest::mirrorFile(edit.first);
        sh("jq -c " + kivtest::shellQuote(edit.second) + " " + file + " > /tmp/edited && mv /tmp/edited " +
           file);
    }

    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    deploytest::RecordingOperations operations;
    CInstallFinishCommandExecutor finish(true, true, &facade, &adapter, &cache, CCommandExecutorSharedPtr(),
                                         CCommandExecutorSharedPtr(), CCommandExecutorSharedPtr(),
                                         CCommandExecutorSharedPtr(), CCommandExecutorSharedPtr(), "1", false,
                                         &operations);
    // No processor takes the state: the failed write's result is the command's.
    EXPECT_EQ(finish.execute(), 1);
    const qint64 waited = QDateTime::currentMSecsSinceEpoch() - start;
    EXPECT_GE(waited, 21600000);
    // Under a sped-up clock a loaded machine stretches the wait; a second
    // limit would double it.
    EXPECT_LT(waited, 2 * 21600000) << "one limit, not two";
    EXPECT_TRUE(CGlobal::isProcessAlive(pid)) << "only watched, never ended";
    EXPECT_FALSE(log.has("INFO", "LOQ process finished"));
    EXPECT_TRUE(operations.calls.empty()) << "a deployment not finished restores nothing";
    EXPECT_TRUE(log.has("ERROR", "LOQ process is still running after 6 hour; timeout happened"));
    EXPECT_EQ(mirrortest::jq("CKIVSettingsData", ".RequestStatus + \" \" + .MessageID"),
              "\"InstallFailed LOQDeploymentFailed\"");
    EXPECT_EQ(mirrortest::jq("CKIVData", "[.IsSelfUpdate, .QVLOQPID]"), "[false,0]");
    EXPECT_EQ(mirrortest::unparsedFiles(), "");
}

}  // namespace
