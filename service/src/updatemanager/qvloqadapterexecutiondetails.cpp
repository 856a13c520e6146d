// CQVLOQAdapter: the execution-details files the update manager leaves in
// /var/log/loq, read for the last run's error code and cleared.
#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const QDir::Filters kEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;

HSharedPtr childOf(const HSharedPtr& object, const char* name)
{
    bool ok = false;
    return object ? object->getHIntent(QString::fromLatin1(name), ok) : HSharedPtr();
}

QString textOf(const HSharedPtr& object, const char* name)
{
    bool ok = false;
    return object->getString(QString::fromLatin1(name), ok);
}

}  // namespace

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
    if (root->getBool(QStringLiteral("startuperror"), ok)) {
        const HSharedPtr report = childOf(root, "errorreport");
        if (!report) {
            KIV_INFO(QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
            return QString();
        }
        return textOf(report, "errorcode");
    }

    const HSharedPtr results = childOf(root, "noderesults");
    if (!results) {
        KIV_INFO(QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return QString();
    }
    results->convertToList(QStringLiteral("node"));
    QString code;
    for (const HSharedPtr& node : results->getHIntentList(QStringLiteral("node"), ok)) {
        if (!node || textOf(node, "name").compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        const HSharedPtr error = childOf(node, "error");
        if (!error) {
            KIV_INFO(
                QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
            continue;
        }
        code = textOf(error, "code");
    }
    return code;
}

int CQVLOQAdapter::removeExecutionDetails()
{
    int result = 0;
    const QDir directory(LOQ_LOG_DIRECTORY);
    for (const QString& name : directory.entryList(QStringList(LOQ_EXECUTION_DETAILS_PATTERN), kEntries)) {
        const QString path = directory.absoluteFilePath(name);
        if (QFileInfo::exists(path) && !CGlobal::removeFile(path))
            result = 1;
    }
    return result;
}
