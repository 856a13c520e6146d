/*
 * Holds the parts of the adapter that depend on the update manager's naming and exit statuses.
 * newBinaryNames, fixed at construction, decides the expected file set and the executable's name,
 * while the static functions take the choice as an argument because they work without an adapter.
 * The caller passes the flag in; the constructor does not ask isNewNamingBuild() itself. Exit
 * statuses are translated twice, to a run result for the program and to a status word for the
 * node.
 */
#include "updatemanager/qvloqadapter.h"

#include <QDir>
#include <QStringList>
#include <utility>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "rest/risinterface.h"

namespace {

const int kNewNamingBuild = 77;

}  // namespace

CQVLOQAdapter::CQVLOQAdapter(QString basePath, QString sourcePath, CKIVMetadataInterface* metadata,
                             bool offlineMode, bool newBinaryNames)
    : sourcePath(std::move(sourcePath)),
      basePath(std::move(basePath)),
      metadata(metadata),
      reportHasFailedDependencies(false),
      reportHasOmittedComponents(false),
      offlineMode(offlineMode),
      newBinaryNames(newBinaryNames),
      inputRefused(false)
{
    // In this body the plain names mean the parameters, and sourcePath and basePath have already
    // been moved from; code added here that needs them must go through this->.
    if (newBinaryNames)
        fileSet << QStringLiteral("qvoncfg") << QStringLiteral("loq_bin_x64")
                << QStringLiteral("libqvoncfg64.so") << QStringLiteral("loq_service_x64")
                << QStringLiteral("gatherlogs.sh") << QStringLiteral("zemrest")
                << QStringLiteral("zemrest_chan.so") << QStringLiteral("redfish.conf");
    else
        fileSet << QStringLiteral("qvoncfg") << QStringLiteral("qvloq_bin_x64")
                << QStringLiteral("libqvoncfg64.so") << QStringLiteral("qvloq_service_x64")
                << QStringLiteral("gatherlogs.sh");
}

CQVLOQAdapter::~CQVLOQAdapter() = default;

bool CQVLOQAdapter::isNewNamingBuild(const QString& stagingDirectory)
{
    QStringList versions;
    // The comparison is for equality, so any other build number gives false.
    return CGlobal::readLOQVersion(stagingDirectory, versions) == kNewNamingBuild;
}

// Results and exit statuses use different numbers: exit status 1 becomes 3 and 3 becomes 4, while
// a result of 1 means failure. The negative cases are the same byte read as signed, 255 being -1.
// Statuses 252 and -4 have no result of their own here and end as RunFailed.
int CQVLOQAdapter::validateCommandResponse(int exitStatus)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::validateCommandResponse():%1\n").arg(traceText()));
    switch (exitStatus) {
        case 0:
            return RunSuccess;
        case 1:
            return RunRebootRequired;
        case 3:
            return RunNothingToDo;
        case 255:
        case -1:
            return RunGeneralFailure;
        case 254:
        case -2:
            return RunBadParameter;
        case 253:
        case -3:
            return RunComponentFailed;
        default:
            return RunFailed;
    }
}

QString CQVLOQAdapter::convertToRISNodeStatus(int exitStatus)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::convertToRISNodeStatus():%1\n").arg(traceText()));
    switch (exitStatus) {
        case 0:
            return QStringLiteral("Success");
        case 1:
            return QStringLiteral("SuccessRebootRequired");
        case 3:
            return QStringLiteral("UptoDate");
        case 252:
        case -4:
            return QStringLiteral("CommandFailed");
        case 253:
        case -3:
            return QStringLiteral("FailedToRunComponent");
        case 254:
        case -2:
            return QStringLiteral("BadParameter");
        case 255:
        case -1:
            return QStringLiteral("GeneralFailure");
        default:
            return QStringLiteral("Unknown");
    }
}

bool CQVLOQAdapter::getTempDirectory(bool flag, QString& directory)
{
    Q_UNUSED(flag);
    // Ends in a slash, unlike the directory getLogDirectory() returns, so a name can be appended
    // directly.
    directory = QStringLiteral("/tmp/QVLOQ/");
    return true;
}

QString CQVLOQAdapter::getLogDirectory(bool newNames)
{
    return newNames ? QStringLiteral("/var/log/loq/localhost") : QStringLiteral("/var/qv/log/localhost");
}

QString CQVLOQAdapter::getInstallDetailsFile(bool newNames)
{
    return QDir(getLogDirectory(newNames)).absolutePath() + QLatin1Char('/') +
           (newNames ? QStringLiteral("LOQ_InstallDetails.xml") : QStringLiteral("QVLOQ_InstallDetails.xml"));
}

bool CQVLOQAdapter::removeInstallDetails(bool newNames)
{
    // Inverted on purpose: true means the file is still there.
    return !CGlobal::removeFile(getInstallDetailsFile(newNames));
}

QString CQVLOQAdapter::workingDirectory() const
{
    // A relative basePath is resolved against the process's current directory at each call.
    return QDir(QDir(basePath).filePath(QStringLiteral("x64"))).absolutePath();
}

QString CQVLOQAdapter::executablePath() const
{
    // These two names must stay equal to the ones the constructor puts into fileSet.
    return QDir(workingDirectory())
        .filePath(newBinaryNames ? QStringLiteral("loq_bin_x64") : QStringLiteral("qvloq_bin_x64"));
}

QString CQVLOQAdapter::traceText() const
{
    return traceTime.isNull() ? QString() : traceTime.toString(QStringLiteral("H:m:s"));
}

CRISAdapter* CQVLOQAdapter::gateway() const
{
    // Null covers a missing facade as well as a missing interface behind it, so callers must test
    // the result.
    if (!metadata || !metadata->risInterface())
        return nullptr;
    return metadata->risInterface()->adapter();
}
