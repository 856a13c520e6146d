// CQVLOQAdapter: the execution-details files the update manager leaves in
// /var/log/loq, read for the last run's error code and cleared.
#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "updatemanager/qvloqadapter.h"
#include "updatemanager/reportxml.h"

namespace {

// The System filter also lists broken links and special files, which is why both methods test each
// path with exists() before using it.
const QDir::Filters kEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;

}  // namespace

// Reads only the most recently modified matching file. An empty string covers a missing file, an
// unreadable one and a report without a code, so a caller can tell these apart only in the log.
QString CQVLOQAdapter::readExecutionDetails()
{
    const QFileInfoList found =
        QDir(LOQ_LOG_DIRECTORY)
            .entryInfoList(QStringList(LOQ_EXECUTION_DETAILS_PATTERN), kEntries, QDir::Time);
    if (found.isEmpty())
        return QString();
    const QString path = found.first().absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        KIV_INFO(QStringLiteral("LOQ_Execution_Details xml file does not exists.\n"));
        return QString();
    }
    KIV_INFO(QStringLiteral("LOQ_Execution_Details xml %1 exists.\n").arg(path));
    const HSharedPtr root = CHIntent::fromXmlFile(path);
    if (!root) {
        KIV_WARN(QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n")
                     .arg(path));
        return QString();
    }

    bool ok = false;
    // A startup error has its code in errorreport, and the node results are then not looked at,
    // even if errorreport is missing.
    if (root->getBool(QStringLiteral("startuperror"), ok)) {
        const HSharedPtr report = reportxml::child(root, QStringLiteral("errorreport"));
        if (!report) {
            KIV_INFO(QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
            return QString();
        }
        return reportxml::text(report, QStringLiteral("errorcode"));
    }

    const HSharedPtr results = reportxml::child(root, QStringLiteral("noderesults"));
    if (!results) {
        KIV_INFO(QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return QString();
    }
    // If several nodes are named localhost, the last one with an error element gives the code. One
    // without that element is skipped and leaves a code found earlier in place.
    QString code;
    for (const HSharedPtr& node : reportxml::list(results, QStringLiteral("node"))) {
        if (!node || reportxml::text(node, QStringLiteral("name"))
                             .compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        const HSharedPtr error = reportxml::child(node, QStringLiteral("error"));
        if (!error) {
            KIV_INFO(
                QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
            continue;
        }
        code = reportxml::text(error, QStringLiteral("code"));
    }
    return code;
}

// Returns 0 also when no file matches. A failed removal sets the result to 1, but the remaining
// files are still tried.
int CQVLOQAdapter::removeExecutionDetails()
{
    int result = 0;
    const QDir directory(LOQ_LOG_DIRECTORY);
    for (const QString& name : directory.entryList(QStringList(LOQ_EXECUTION_DETAILS_PATTERN), kEntries)) {
        const QString path = directory.absoluteFilePath(name);
        // A path that no longer exists, or a link whose target is gone, is passed over and is not
        // counted as a failure.
        if (QFileInfo::exists(path) && !CGlobal::removeFile(path))
            result = 1;
    }
    return result;
}
