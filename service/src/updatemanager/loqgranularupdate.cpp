/*
 * Turns the changing report file of a running update into status messages. run() wakes every ten
 * seconds, first to adopt a file and then to let check() compare its modification time; a newer
 * time leads to processFile(), which parses the file and tries the node status before the baseline
 * status. The last codes and arguments passed on are remembered between readings, so an unchanged
 * status is not reported again. Without a metadata facade the changes are only logged.
 */
#include "updatemanager/loqgranularupdate.h"

#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "updatemanager/reportxml.h"

namespace {

const int kPollMs = 10000;
const int kStatusAudit = 7;
const QString kDeploymentCompleted = QStringLiteral("DeploymentCompleted");
const QString kDeploymentInProgress = QStringLiteral("ComponentDeploymentInProgress");

}  // namespace

CLoqGranularUpdate::CLoqGranularUpdate(const QStringList& preRunFiles, CKIVMetadataInterface* metadata)
    : QThread(nullptr), stopRequested(false), preRunFiles(preRunFiles), metadata(metadata)
{
}

CLoqGranularUpdate::~CLoqGranularUpdate() = default;

void CLoqGranularUpdate::stop()
{
    stopRequested = true;
    KIV_INFO(QStringLiteral("Stopped File Watcher"));
}

void CLoqGranularUpdate::run()
{
    QDateTime lastModified;
    for (;;) {
        // The flag is looked at only between sleeps, so the thread may run on for about ten
        // seconds after stop(). The last check catches what was written during that sleep.
        if (stopRequested) {
            check(lastModified);
            return;
        }
        CGlobal::sleepMs(kPollMs);
        if (followedFile.isEmpty()) {
            const QString newest = findNewestExecutionDetails();
            // Compared by bare file name, so preRunFiles must hold names without a directory. The
            // adopting round does not read the file; that happens in the next round.
            if (!newest.isEmpty() && !preRunFiles.contains(QFileInfo(newest).fileName()))
                followedFile = newest;
            continue;
        }
        check(lastModified);
    }
}

void CLoqGranularUpdate::check(QDateTime& lastModified)
{
    if (followedFile.isEmpty())
        return;
    // A fresh look every time: QFileInfo keeps what it read once.
    QFileInfo info(followedFile);
    info.setCaching(false);
    if (!info.exists())
        return;
    const QDateTime modified = info.lastModified();
    if (!lastModified.isNull() && modified <= lastModified)
        return;
    // Noted before parsing, so a file caught half written is read again only once its time moves
    // on.
    lastModified = modified;
    processFile();
}

QString CLoqGranularUpdate::findNewestExecutionDetails()
{
    // Sorting by QDir::Time puts the newest file first.
    const QFileInfoList found = QDir(LOQ_LOG_DIRECTORY)
                                    .entryInfoList(QStringList(LOQ_EXECUTION_DETAILS_PATTERN),
                                                   QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    if (found.isEmpty())
        return QString();
    const QString path = found.first().absoluteFilePath();
    if (QFileInfo::exists(path))
        KIV_INFO(QStringLiteral("LOQ_Execution_Details xml %1 exists.\n").arg(path));
    return path;
}

void CLoqGranularUpdate::processFile()
{
    const HSharedPtr root = CHIntent::fromXmlFile(followedFile);
    if (!root) {
        KIV_INFO(QStringLiteral("Error in reading the file %1\n").arg(followedFile));
        return;
    }
    // The baseline is looked at only when the node had nothing new.
    if (!reportNodeStatus(root))
        reportBaselineStatus(root);
}

bool CLoqGranularUpdate::reportNodeStatus(const HSharedPtr& root)
{
    // Two nodes make "node" a list, which reads as missing here.
    const HSharedPtr node = reportxml::path(root, {QStringLiteral("noderesults"), QStringLiteral("node")});
    if (!node)
        return false;
    bool ok = false;
    QString code = reportxml::text(node, QStringLiteral("status_code"), ok);
    if (!ok)
        return false;
    const QString args = reportxml::text(node, QStringLiteral("status_args"));
    // The same code still counts as new when it comes with other arguments, as when the next
    // component is being deployed.
    if (code == lastNodeCode && (args.isEmpty() || args == lastNodeArgs))
        return false;

    lastNodeCode = code;
    KIV_LOG_KIND(CLogger::Info,
                 QStringLiteral("LOQ Granular status update Node Status Code is  %1\n").arg(code),
                 kStatusAudit);
    if (args.isEmpty()) {
        if (metadata)
            metadata->setAdditionalMessage(code, QString(), false);
        return true;
    }
    // A completed code that still carries arguments is passed on as progress:
    // "A.DeploymentCompleted" becomes "A.ComponentDeploymentInProgress". The rewritten code is
    // what gets remembered, so the same report read again passes the first comparison, and the
    // test on the arguments is what stops a second message.
    if (code.contains(kDeploymentCompleted)) {
        if (args == lastNodeArgs)
            return true;
        QStringList parts = code.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        // last() needs a non-empty list; splitting with KeepEmptyParts gives at least one part.
        parts.last() = kDeploymentInProgress;
        code = parts.join(QLatin1Char('.'));
        lastNodeCode = code;
    }
    lastNodeArgs = args;
    if (metadata)
        metadata->setAdditionalMessage(code, args, true);
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("LOQ Granular status update Node Args are is  %1\n").arg(args),
                 kStatusAudit);
    return true;
}

bool CLoqGranularUpdate::reportBaselineStatus(const HSharedPtr& root)
{
    const HSharedPtr baseline =
        reportxml::path(root, {QStringLiteral("baselineresults"), QStringLiteral("baseline")});
    if (!baseline)
        return false;
    bool ok = false;
    const QString code = reportxml::text(baseline, QStringLiteral("status_code"), ok);
    // A missing code leaves the remembered one alone, so the same code coming back later is not
    // reported twice.
    if (!ok || code == lastBaselineCode)
        return false;
    lastBaselineCode = code;
    if (metadata)
        metadata->setAdditionalMessage(code, QString(), false);
    KIV_LOG_KIND(CLogger::Info,
                 QStringLiteral("LOQ Granular status update Baseline Status Code is  %1\n").arg(code),
                 kStatusAudit);
    return true;
}
