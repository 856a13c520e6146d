/*
 * Turns the install set found on a USB medium into a list of entries and installs them one after
 * another from the staging directory. The steps depend on their order: the list decides what is
 * copied, and the copying empties the staging directory first, so it must be over before the first
 * installation. A failure up to and including the copying ends the run with nothing installed.
 * From then on a component that is missing or fails is only logged, and the walk goes on to the
 * next one.
 */
#include "deploy/highsecurityofflinedeploycommandexecutor.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/global.h"
#include "platform/processwait.h"
#include "queued/install.h"
#include "rest/isomounter.h"

namespace {

// The log kind of the records that tell what was mounted, started and installed; refusals and copy
// steps go through the plain log macros.
const int kServiceAuditKind = 7;
const QString BOOT_ROOT = QStringLiteral("/mnt/boot");

}  // namespace

const char* const CHighSecurityOfflineDeployCommandExecutor::kInstallSetName = "installset.json";
// Below root's own tree, where no other user can lay a directory first.
const char* const CHighSecurityOfflineDeployCommandExecutor::kStagingDirectory = "/opt/kiv/tmp/offlinedeploy";

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(
    bool backgroundRun, bool silentRun, CKIVMetadataInterface* metadata, bool offlineEnvironment)
    : CCommandExecutor(backgroundRun, silentRun, metadata), m_offlineEnvironment(offlineEnvironment)
{
}

CHighSecurityOfflineDeployCommandExecutor::~CHighSecurityOfflineDeployCommandExecutor() = default;

// Depends on the constructor's flag alone. execute() asks it itself, so a caller that did not ask
// first is still refused outside the offline environment.
bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (m_offlineEnvironment)
        return true;
    displayMessage(QStringLiteral("This command is not supported; it is supported only in offline mode"),
                   false, true, Information, 0);
    return false;
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const QString setName = QString::fromLatin1(kInstallSetName);
    QString mountPoint;
    // Two outcomes are kept apart: false means the search itself failed, while true with an empty
    // mount point means that no medium holds the install set.
    if (!CIsoMounter::usbMountPoints(mountPoint, QStringList{setName})) {
        displayMessage(QStringLiteral("Unable to detect floppy mount location"), false, true, Error, 0);
        return 1;
    }
    if (mountPoint.isEmpty()) {
        displayMessage(QStringLiteral("Could not find the %1 file in all available mount paths").arg(setName),
                       false, true, Error, 0);
        return 1;
    }
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("Floppy mounted at %1").arg(CLogger::loggedName(mountPoint)),
                 kServiceAuditKind);

    const QString setPath = QDir(mountPoint).filePath(setName);
    QList<InstallSetEntry> entries;
    // The reader gives no reason for an empty list. It may stand for an unreadable file, broken
    // JSON, a missing "Sequence" or elements that were all passed over, which is why the file is
    // read a second time below, just for the log.
    readInstallSet(setPath, entries);
    if (entries.isEmpty()) {
        // The medium is anyone's: the log shows a short excerpt of the file,
        // and nothing of a file that is a link or too large.
        QByteArray content;
        QString error;
        if (CGlobal::readBoundedFile(setPath, CGlobal::kSettingsFileLimit, content, error))
            KIV_ERROR(
                QStringLiteral(
                    "No component found in installset.json or error while parsing file; file content: %1")
                    .arg(CGlobal::logExcerpt(content)));
        else
            KIV_ERROR(QStringLiteral("Could not read the file %1: %2").arg(setPath, error));
        displayMessage(QStringLiteral("No component of %1 can be installed; see the log for details")
                           .arg(CLogger::escaped(setPath)),
                       false, true, ConsoleOnly, 0);
        return 1;
    }

    if (!copyComponents(packageFolder(), entries)) {
        displayMessage(QStringLiteral("Unable to copy folder"), false, true, Error, 0);
        return 1;
    }

    const QString staging = QString::fromLatin1(kStagingDirectory);
    for (const InstallSetEntry& entry : entries) {
        // Catches the entries that copyComponents passed over, such as a name the package folder
        // lacks or a link. The continue skips the entry's wait as well.
        if (!QFileInfo(QDir(staging).filePath(entry.fileName)).isFile()) {
            KIV_ERROR(QStringLiteral("Component %1 do not exist in the staging directory")
                          .arg(CLogger::loggedName(entry.fileName)));
            continue;
        }
        // A plain split at every single space: quotes group nothing, two spaces in a row give an
        // empty parameter between them, and an empty text gives a list of one empty parameter.
        deployComponent(staging, entry.fileName, entry.executionParameters.split(QLatin1Char(' ')));
        if (entry.waitTimeSeconds > 0) {
            // Seconds beyond what an int of milliseconds holds wait the longest it can.
            const qint64 milliseconds = qint64(entry.waitTimeSeconds) * 1000;
            // 30 seconds become 30000. 3000000 seconds would be 3000000000 ms, above the int limit
            // of 2147483647, and are cut to it, about 24.8 days; the product is formed in 64 bits
            // so that it cannot overflow before the comparison.
            CProcessWait::delay(int(qMin<qint64>(milliseconds, std::numeric_limits<int>::max())));
        }
    }
    return 1;
}

// Appends without clearing the list, so the caller passes an empty one. An element that fails a
// test is passed over and the reading goes on with the next.
void CHighSecurityOfflineDeployCommandExecutor::readInstallSet(const QString& path,
                                                               QList<InstallSetEntry>& entries)
{
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(path, CGlobal::kSettingsFileLimit, bytes, error))
        return;
    // fromUtf8 does not fail on invalid bytes but puts replacement characters in their place, so
    // it is left to the JSON parser to refuse such a text.
    const HSharedPtr root = CHIntent::fromJsonText(QString::fromUtf8(bytes));
    if (!root)
        return;
    bool ok = false;
    const HIntentList sequence = root->getHIntentList(QStringLiteral("Sequence"), ok);
    if (!ok)
        return;
    for (const HSharedPtr& element : sequence) {
        if (!element)
            continue;
        bool hasAgents = false;
        bool hasCommand = false;
        const QStringList agents = element->getStringList(QStringLiteral("UpdatableBy"), hasAgents);
        const QString command = element->getString(QStringLiteral("Command"), hasCommand);
        // The agent list must hold exactly one name: ["runtimeagent"] is taken, since letter case
        // does not count, but ["RuntimeAgent", "Other"] is passed over although it names this
        // agent.
        if (!hasCommand || agents.size() != 1 ||
            agents.first().compare(QStringLiteral("RuntimeAgent"), Qt::CaseInsensitive) != 0 ||
            command.compare(QStringLiteral("ApplyUpdate"), Qt::CaseInsensitive) != 0)
            continue;
        InstallSetEntry entry;
        bool found = false;
        entry.fileName = element->getString(QStringLiteral("Filename"), found);
        if (!found)
            continue;
        // The name is used below the package folder and the staging directory
        // as it stands: anything but a plain file name would lead elsewhere.
        if (!CInstall::isPlainName(entry.fileName)) {
            KIV_ERROR(QStringLiteral("Component name %1 is not a plain file name; entry skipped")
                          .arg(CLogger::loggedName(entry.fileName)));
            continue;
        }
        // The key has to be present, or the entry is dropped; the wait below is optional and stays
        // 0 without its key.
        entry.executionParameters = element->getString(QStringLiteral("ExecutionParameters"), found);
        if (!found)
            continue;
        // The wait is text holding a whole decimal number: "90" gives 90, while "90s", "1.5" or a
        // number too large for an int give 0, no wait. "-5" is kept as -5 but has no effect, as
        // execute() waits only above 0.
        const QString wait = element->getString(QStringLiteral("WaitTimeSeconds"), found);
        if (found) {
            bool number = false;
            entry.waitTimeSeconds = wait.toInt(&number, 10);
            if (!number)
                entry.waitTimeSeconds = 0;
        }
        entries.append(entry);
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(const QString& stagingDirectory,
                                                                const QString& fileName,
                                                                const QStringList& parameters)
{
    KIV_LOG_KIND(
        CLogger::Info,
        QStringLiteral("Deploying component (%1) with parameters (%2)")
            .arg(CLogger::loggedName(fileName), CLogger::loggedName(parameters.join(QLatin1Char(' ')))),
        kServiceAuditKind);
    // Taken before the installer runs and handed to it; a file that is not there would give 0.
    const qint64 size = QFileInfo(QDir(stagingDirectory).filePath(fileName)).size();
    CInstall installer;
    QString logText;
    QString resultName;
    const int result =
        installer.installComponent(stagingDirectory, fileName, parameters, logText, resultName, size);
    // The result goes to the log and nowhere else, so a failed component does not keep the later
    // ones from being installed.
    KIV_LOG_KIND(CLogger::Info,
                 QStringLiteral("Component %1 deployed with result %2 (%3)")
                     .arg(CLogger::loggedName(fileName))
                     .arg(result)
                     .arg(resultName),
                 kServiceAuditKind);
}

// The second folder is returned without a test; copyComponents finds out whether it exists.
QString CHighSecurityOfflineDeployCommandExecutor::packageFolder()
{
    const QString packages = BOOT_ROOT + QStringLiteral("/packages");
    if (QFileInfo(packages).isDir())
        return packages;
    return BOOT_ROOT + QStringLiteral("/qv/swpackages");
}

// Both tests of the source come before the staging directory is emptied, so a missing or linked
// package folder leaves the staging directory as it was.
bool CHighSecurityOfflineDeployCommandExecutor::copyComponents(const QString& source,
                                                               const QList<InstallSetEntry>& entries)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    // exists() follows links and accepts a link to a directory, hence the separate test.
    if (QFileInfo(source).isSymLink()) {
        KIV_ERROR(QStringLiteral("Package folder %1 is a link; nothing is copied from it").arg(source));
        return false;
    }
    // Programs are run from here as root: the tool's own directory, emptied
    // of what an earlier run left.
    const QString staging = QString::fromLatin1(kStagingDirectory);
    QString error;
    if (!CGlobal::freshDirectory(staging, error)) {
        KIV_ERROR(QStringLiteral("Staging directory %1 refused: %2").arg(staging, error));
        return false;
    }
    QStringList copied;
    for (const InstallSetEntry& entry : entries) {
        const QString from = sourceDir.filePath(entry.fileName);
        // A name the package folder lacks is reported by the walk; a name
        // that stands twice is copied once.
        if (!QFileInfo(from).isFile() || copied.contains(entry.fileName))
            continue;
        // isFile() above follows links too, so a link to a regular file gets this far and is
        // turned away here; the entry then counts as missing in the walk.
        if (QFileInfo(from).isSymLink()) {
            KIV_ERROR(QStringLiteral("Component %1 on the medium is a link; not copied")
                          .arg(CLogger::loggedName(from)));
            continue;
        }
        KIV_INFO(QStringLiteral("copying file: %1").arg(CLogger::loggedName(from)));
        // The copy of an earlier run is replaced, and nothing else is removed.
        if (!CGlobal::copyFile(from, QDir(staging).filePath(entry.fileName), true))
            return false;
        // Noted only after a successful copy. The names are compared with letter case, so "a.bin"
        // and "A.bin" are two files.
        copied.append(entry.fileName);
    }
    return true;
}
