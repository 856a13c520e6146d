// CQVLOQAdapter: the stage, deploy and verify runs of the update manager.
#include <QDir>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const int kServiceAudit = 7;
const int kActivationFailed = 74;
const int kDeployTimeoutMs = 21600000;
const int kOfflineDeployTimeoutMs = 3600000;
const int kVerifyTimeoutMs = 3600000;

// These are the results after which a combined report is read; with any other code stage() and
// verify() skip the report and return the runner's code as it is.
bool readsReport(int result)
{
    return result == CQVLOQAdapter::RunSuccess || result == CQVLOQAdapter::RunRebootRequired ||
           result == CQVLOQAdapter::RunNothingToDo;
}

}  // namespace

// The three output arguments go only to readCombinedReport(), so after a code that readsReport()
// rejects they still hold what the caller put in. A 1 from reading the report turns even
// RunSuccess into RunGeneralFailure.
int CQVLOQAdapter::stage(HIntentList& components, bool& toolFound, QString& toolFiles, int timeoutMs)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::stage():%1\n").arg(traceText()));
    const QString inputFile = QDir(basePath).absoluteFilePath(QStringLiteral("stageinputfile.txt"));
    QStringList arguments;
    QString key;
    prepareRun(QStringLiteral("Stage"), true, inputFile, arguments, key);
    int result = runQVLOQ(arguments, timeoutMs, key, sourcePath, QStringLiteral("Stage"));
    // Wiped right after the run and before the report is read, so that no later return leaves the
    // key's text behind.
    CGlobal::wipe(key);
    if (readsReport(result)) {
        bool nothingToInstall = false;
        if (readCombinedReport(components, toolFound, toolFiles, nothingToInstall, false) == 1)
            result = RunGeneralFailure;
    }
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("LOQ return code while stage is : %1").arg(result),
                 kServiceAudit);
    return result;
}

// A deploy reads no report, unlike the other two runs: the caller gets the code of runQVLOQ()
// itself and has to tell RunRebootRequired or RunNothingToDo apart.
int CQVLOQAdapter::install()
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::install():%1\n").arg(traceText()));
    const QString inputFile = QDir(basePath).absoluteFilePath(QStringLiteral("deployinputfile.txt"));
    CGlobal::removeFile(inputFile);
    const QString requestor =
        metadata->getString(QStringLiteral("QVKIV"), QStringLiteral("OperationRequestor"));
    const bool tpmByPass = metadata->getBool(QStringLiteral("Settings"), QStringLiteral("TpmByPassFlag"));
    // Stage and verify always pass true here. A deploy does so when the flag is set or the
    // requestor matches in any letter case, so "qvkestrum" with the flag off still gives true.
    const bool tpmOptions =
        tpmByPass || requestor.compare(QLatin1String("QVKestrum"), Qt::CaseInsensitive) == 0;
    QStringList arguments;
    QString key;
    prepareRun(QStringLiteral("Deploy"), tpmOptions, inputFile, arguments, key);
    // Offline the run may take 3600000 ms, one hour; otherwise 21600000 ms, six hours.
    const int result = runQVLOQ(arguments, offlineMode ? kOfflineDeployTimeoutMs : kDeployTimeoutMs, key,
                                QString(), QStringLiteral("Deploy"));
    CGlobal::wipe(key);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("LOQ completed return code : %1").arg(result), kServiceAudit);
    return result;
}

// Earlier reports are deleted before the run, so that one of them is not taken for the new result.
// Where a report is read, its judgement replaces the run's own code.
int CQVLOQAdapter::verify(HIntentList& components)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::verify():%1\n").arg(traceText()));
    const QDir base(basePath);
    const QString inputFile = base.absoluteFilePath(QStringLiteral("verifyinputfile.txt"));
    if (!CGlobal::removeFile(inputFile))
        KIV_INFO(QStringLiteral(" Unable to remove inputfile "));

    // The reports of earlier runs: files by their name, anything else as a tree.
    const QStringList old =
        base.entryList(QStringList(QStringLiteral("*LOQ_Combined_Report*")),
                       QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : old) {
        KIV_INFO(QStringLiteral(" combined report files : %1 ").arg(name));
        const QString path = base.absoluteFilePath(name);
        // The name alone decides: "LOQ_Combined_Report_1.XML" is removed as a file,
        // "LOQ_Combined_Report_1" as a tree. A failed removal is logged and the run goes on.
        if (name.contains(QLatin1String("xml"), Qt::CaseInsensitive) ||
            name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
            if (CGlobal::removeFile(path))
                KIV_INFO(QStringLiteral("combinedreport file is removed"));
            else
                KIV_INFO(QStringLiteral(" not able to remove combinedreport"));
        } else if (CGlobal::removeDirectory(path)) {
            KIV_INFO(QStringLiteral("combinedreport folder is removed"));
        } else {
            KIV_INFO(QStringLiteral(" not able to remove combinedreport folder"));
        }
    }

    QStringList arguments;
    QString key;
    prepareRun(QStringLiteral("Verify"), true, inputFile, arguments, key);
    int result = runQVLOQ(arguments, kVerifyTimeoutMs, key, QString(), QStringLiteral("Verify"));
    CGlobal::wipe(key);
    // Collected apart and assigned at the end, so that after a code without a report the caller
    // gets an empty list and not its old entries.
    HIntentList found;
    if (readsReport(result))
        result = verifyResults(found);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("LOQ return code while verify is : %1").arg(result),
                 kServiceAudit);
    components = found;
    return result;
}

int CQVLOQAdapter::verifyResults(HIntentList& components)
{
    bool toolFound = false;
    QString toolFile;
    bool nothingToInstall = false;
    if (readCombinedReport(components, toolFound, toolFile, nothingToInstall, true) == 1)
        return RunGeneralFailure;
    // Verification passes only if the report leaves nothing to install; a run that ended with
    // RunSuccess still gives 74 when something remains.
    return nothingToInstall ? 0 : kActivationFailed;
}
