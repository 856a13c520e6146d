// CZEMQueuedUpdateExecutor: the deployment of one entry's component (checks,
// download, the tool's own package, its configuration file, the
// installation) and the payload it fills.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/esxclioutputparser.h"
#include "queued/install.h"
#include "queued/zemqueuedupdateexecutor.h"
#include "queued/zemqueuedupdatekeys.h"
#include "queued/zemupdatetask.h"
#include "records/kivmetadatainterface.h"

using namespace zemqueue;

namespace {

// Name of the file in the staging directory that receives the esxcli output; isNewerBuild writes
// it and reads it back.
const QString kBuildVersionFile = QStringLiteral("kivbuildversion.log");
const QString kProtectedTree = QStringLiteral("/opt/kiv");
// The build an offered package must exceed when its three version fields equal the running ones;
// at 0, a positive build counts as newer.
const int kCurrentBuild = 0;
const int kAuditDestinations = 3;  // syslog and the management processor's event log

// A null record and a failed read both come back as an empty string, so callers treat a missing
// key like an empty value.
QString textOf(const HSharedPtr& record, const QString& key)
{
    if (!record)
        return QString();
    bool ok = false;
    const QString text = record->getString(key, ok);
    return ok ? text : QString();
}

// Adds a slash only when the directory lacks one: "/tmp/a" and "/tmp/a/" both give "/tmp/a/x" for
// the name "x".
QString joinPath(const QString& directory, const QString& name)
{
    return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// Without a global logger the record is dropped silently; the deployment goes on either way.
void audit(const QString& text, int code, const QString& title, bool installation)
{
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->audit(text, code, title, installation, kAuditDestinations);
}

// The first three dot-separated fields, each 0 when missing or not a number.
QList<int> versionFields(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    QList<int> fields;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // ok stays false for a field that is not there, so "4.2" gives 4, 2, 0 and "4.2.x" gives
        // the same. The result has three fields whatever the input, which lets isNewerVersion
        // index it unchecked.
        const int value = i < parts.size() ? parts[i].toInt(&ok, 10) : 0;
        fields << (ok ? value : 0);
    }
    return fields;
}

// The parts of a configuration file's path below "/": refused (empty) when
// the path is not absolute, has an empty, "." or ".." part, or lies in the
// tool's own tree.
QStringList configurationPathParts(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringList();
    // Only the leading slash is cut, so "/etc/app/app.conf" gives "etc", "app", "app.conf". A
    // doubled slash, a trailing slash or "/" alone leaves an empty part and is refused below.
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral(".."))
            return QStringList();
    }
    // Compares the text of the path only; a path that gets into the tree through links is caught
    // at the end of openConfigurationFolder. The added slash keeps a sibling such as "/opt/kiv2/x"
    // allowed.
    if (path == kProtectedTree || path.startsWith(kProtectedTree + QLatin1Char('/')))
        return QStringList();
    return parts;
}

// Opens the folder of the file below "/", one part at a time without
// following a link, creating missing folders 0755 (the component that reads
// the file may run as another user; set whatever the umask); -1 with the
// failing step's text. A link on the way is taken only when it is root's and
// lies in a folder only root can write (as /var/run to /run): nobody else
// can have laid it or change it; its target is walked the same way, and the
// folder reached must lie outside the tool's own tree. Otherwise failure is
// "link" and refusal says why.
int openConfigurationFolder(const QStringList& parts, QString& failure, QString& refusal)
{
    // Ends the walk when links point at each other in a loop.
    const int kMaxLinks = 16;
    int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        failure = QStringLiteral("open");
        return -1;
    }
    // The last part is the file itself and is left to replaceConfigurationFile. For "/app.conf"
    // nothing is pending and the descriptor of "/" is returned.
    QStringList pending = parts.mid(0, parts.size() - 1);
    // The real path of the folder that directory has open, with links already replaced by their
    // targets. It has to change together with directory, because the refusal texts and the final
    // check of the protected tree rely on it.
    QStringList reached;
    int links = 0;
    // Closes directory, so it may be called only while that descriptor is open, and its result
    // must be returned at once.
    const auto refuse = [&](const QString& text) {
        ::close(directory);
        failure = QStringLiteral("link");
        refusal = text;
        return -1;
    };
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        // The caller's path holds no such part, but the target of a link may.
        if (part.isEmpty() || part == QStringLiteral("."))
            continue;
        // Can only come from a link's target. The parent is opened from the descriptor, so it is
        // the real parent of the folder reached; at "/" it is "/" again and reached is already
        // empty.
        if (part == QStringLiteral("..")) {
            const int up = ::openat(directory, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(directory);
            if (up < 0) {
                failure = QStringLiteral("open");
                return -1;
            }
            if (!reached.isEmpty())
                reached.removeLast();
            directory = up;
            continue;
        }
        const QByteArray name = QFile::encodeName(part);
        // As the refusals show it: cut and escaped.
        const QString level =
            CLogger::loggedName(QLatin1Char('/') + (reached + QStringList(part)).join(QLatin1Char('/')));
        // Opening relative to the held descriptor means that a folder renamed higher up cannot
        // redirect the walk. With O_NOFOLLOW a link fails here instead of being followed, and is
        // examined below.
        int next = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(directory, name.constData(), 0755) != 0) {
                // EEXIST means another process made the name since the open above. made then stays
                // false, so its mode is left alone, and the second open decides whether it is
                // usable.
                if (errno != EEXIST) {
                    ::close(directory);
                    failure = QStringLiteral("mkdir");
                    return -1;
                }
            } else {
                made = true;
            }
            next = ::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat link;
        // Reached with next below 0 for a link, but also for a plain file or a denied folder; only
        // a link is handled here, the others fall through to the "open" failure.
        if (next < 0 && ::fstatat(directory, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            struct stat folder;
            if (link.st_uid != 0)
                return refuse(QStringLiteral("the link %1 is owned by user %2").arg(level).arg(link.st_uid));
            // Whoever can write the folder could swap the link, so its owner alone proves nothing.
            // The sticky bit is not considered: a link in a folder of mode 1777, such as /tmp, is
            // refused. A failing fstat refuses as well.
            if (::fstat(directory, &folder) != 0 || folder.st_uid != 0 ||
                (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return refuse(
                    QStringLiteral("the link %1 lies in a folder that others can write").arg(level));
            // Counts over the whole walk, not per part: the 16th link is still followed, the 17th
            // is refused.
            if (++links > kMaxLinks)
                return refuse(QStringLiteral("the path passes more than %1 links").arg(kMaxLinks));
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(directory, name.constData(), target, sizeof target);
            // readlinkat adds no terminator and cuts a long target without an error, so a length
            // that fills the buffer may be a cut path and is not used.
            if (length <= 0 || length >= static_cast<ssize_t>(sizeof target))
                return refuse(QStringLiteral("the link %1 cannot be read").arg(level));
            const QString text = QFile::decodeName(QByteArray(target, static_cast<int>(length)));
            // An absolute target starts again from "/". A relative one goes on from directory,
            // which is still the folder that holds the link.
            if (text.startsWith(QLatin1Char('/'))) {
                ::close(directory);
                directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (directory < 0) {
                    failure = QStringLiteral("open");
                    return -1;
                }
                reached.clear();
            }
            // The target's parts go before the rest of the path. With /var/run linking to /run,
            // the path "/var/run/app/x.conf" has "app" pending at the link; afterwards "run" and
            // "app" are pending, each opened with the same checks.
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        ::close(directory);
        // The parent is already closed here, so this exit has no descriptor left to release.
        if (next < 0) {
            failure = QStringLiteral("open");
            return -1;
        }
        // Only a folder made here gets the mode; an existing one keeps its own.
        if (made && ::fchmod(next, 0755) != 0) {
            ::close(next);
            failure = QStringLiteral("mode");
            return -1;
        }
        directory = next;
        reached << part;
    }
    // configurationPathParts saw only the path as written; this tests the place the links led to.
    // For the root folder reached is empty and folder is "/".
    const QString folder = QLatin1Char('/') + reached.join(QLatin1Char('/'));
    if (folder == kProtectedTree || folder.startsWith(kProtectedTree + QLatin1Char('/')))
        return refuse(QStringLiteral("its links lead into %1").arg(kProtectedTree));
    // The open descriptor passes to the caller, which must close it.
    return directory;
}

// Writes the bytes whole to a temporary file beside the leaf and renames it
// over the leaf; the old file stays when any step fails. A file there must be
// a regular file; the new one keeps its owner and mode. A new file is 0644,
// readable by the component whatever user it runs as.
bool replaceConfigurationFile(int directory, const QByteArray& leaf, const QByteArray& bytes,
                              QString& failure)
{
    struct stat old;
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so one that stands in the file's place is
    // refused rather than replaced or followed.
    const bool exists = ::fstatat(directory, leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        failure = QStringLiteral("open");
        return false;
    }
    QByteArray temporary;
    int fd = -1;
    // A name left by an earlier process with the same id is passed over by raising the number, as
    // in "app.conf.kivnew.4242.0", then "app.conf.kivnew.4242.1". Errors other than EEXIST would
    // repeat with the next name and end the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = leaf + ".kivnew." + QByteArray::number(static_cast<qlonglong>(::getpid())) + "." +
                    QByteArray::number(attempt);
        // O_EXCL guarantees that the file is made here. It stays 0600 until the bytes are
        // complete, so no other ordinary user can read it half written.
        fd = ::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        failure = QStringLiteral("open");
        return false;
    }
    // From here on a step runs only while ok holds, apart from the close, so failure keeps the
    // name of the first step that failed.
    bool ok = CGlobal::writeAll(fd, bytes);
    if (!ok)
        failure = QStringLiteral("write");
    // Owner first, then mode: changing the owner can clear the set-user-id and set-group-id bits,
    // which the fchmod puts back.
    if (ok && exists &&
        (::fchown(fd, old.st_uid, old.st_gid) != 0 || ::fchmod(fd, old.st_mode & 07777) != 0)) {
        ok = false;
        failure = QStringLiteral("mode");
    }
    if (ok && !exists && ::fchmod(fd, 0644) != 0) {
        ok = false;
        failure = QStringLiteral("mode");
    }
    // The bytes must be on disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = QStringLiteral("fsync");
    }
    // The descriptor is closed even after an earlier failure, but its error counts only when all
    // steps before it succeeded.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = QStringLiteral("close");
    }
    // Both names lie in the same folder, so the rename swaps the file in one step and a reader
    // finds either the old content or the new.
    if (ok && ::renameat(directory, temporary.constData(), directory, leaf.constData()) != 0) {
        ok = false;
        failure = QStringLiteral("rename");
    }
    if (!ok) {
        ::unlinkat(directory, temporary.constData(), 0);
        return false;
    }
    ::fsync(directory);
    // The sync of the folder makes the rename itself durable. Its result is not used, as the new
    // file is already in place by then.
    return true;
}

}  // namespace

// Takes one component through its checks, the download, the version test for the tool's own
// package, the configuration file and the installation. Every exit sets the payload's state, and
// the exits that count as failures also set m_cumulativeFailure. The order matters: the name is
// checked before it becomes a path, and the configuration file is in place before the installer
// runs.
int CZEMQueuedUpdateExecutor::deployComponent(const HSharedPtr& record)
{
    bool ok = false;
    // A null record leaves ok false, so the test below covers a missing record and a missing
    // component alike.
    const HSharedPtr component = record ? record->getHIntent(MEMBER_COMPONENT, ok) : HSharedPtr();
    if (!ok || !component) {
        KIV_ERROR(QStringLiteral("%1 entry is NULL").arg(MEMBER_COMPONENT));
        setPayloadState(STATE_EXCEPTION);
        m_cumulativeFailure = true;
        setPayloadResult(QStringLiteral("UpdateBadParameter"));
        return RESULT_FAILED;
    }
    KIV_INFO(QStringLiteral("Component Content  : %1").arg(ZemUpdateTask::maskedText(component)));
    if (!isUpdatableByAgent(component)) {
        KIV_INFO(QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                     .arg(STATE_EXCEPTION));
        setPayloadState(STATE_EXCEPTION);
        m_cumulativeFailure = true;
        setPayloadResult(QStringLiteral("UpdateBadParameter"));
        return RESULT_FAILED;
    }

    const QString fileName = textOf(component, QStringLiteral("filename"));
    const QString executionParameters = textOf(component, QStringLiteral("executionparameters"));
    // As the log, the console and the audit records show them.
    const QString shownName = CLogger::loggedName(fileName);
    // The name becomes a path in the staging directory.
    if (!isPlainComponentName(fileName)) {
        KIV_ERROR(QStringLiteral("Component file name [%1] is not a plain file name, the component is not "
                                 "downloaded")
                      .arg(shownName));
        setPayloadState(STATE_EXCEPTION);
        m_cumulativeFailure = true;
        setPayloadResult(QStringLiteral("UpdateBadParameter"));
        return RESULT_FAILED;
    }
    print(QStringLiteral("Downloading component %1 to staging directory").arg(shownName), kServiceAudit);
    const QString target = joinPath(m_stagingDirectory, fileName);
    // A missing, unreadable or negative size is handed to the download as 0.
    qlonglong statedSize = component->getLongLong(QStringLiteral("sizebytes"), ok);
    if (!ok || statedSize < 0)
        statedSize = 0;
    if (m_updateTask->downloadComponent(fileName, target, statedSize) != 0) {
        printError(QStringLiteral("Downloading component %1 to staging directory failed").arg(shownName));
        // Done before the cause is looked at, so both kinds of failure clear the staging
        // directory; a file that cannot be removed is only logged.
        if (QFile::exists(target) && !QFile::remove(target))
            KIV_INFO(QStringLiteral("Failed to delete partially downloaded file %1")
                         .arg(CLogger::loggedName(target)));
        // A download that Zem's failure broke off says nothing about the
        // component: the entry goes back to Pending, for the next run.
        if (zemFails()) {
            KIV_INFO(QStringLiteral("Zem does not answer: component %1 is left Pending").arg(shownName));
            // What the payload held so far is cleared before Pending is set, as clearing
            // afterwards would lose the state. m_cumulativeFailure is left alone on this path,
            // unlike on the other failing ones.
            m_zemFailedInDownload = true;
            m_payload->clearMembers();
            setPayloadState(ZemUpdateTask::stateText(ZemUpdateTask::Pending));
            setPayloadResultLog(QStringLiteral(""));
            return RESULT_FAILED;
        }
        KIV_INFO(
            QStringLiteral("Component state is set to %1, Component download failed").arg(STATE_EXCEPTION));
        setPayloadState(STATE_EXCEPTION);
        m_cumulativeFailure = true;
        setPayloadResult(QStringLiteral("UpdateRepositoryUnavailable"));
        return RESULT_FAILED;
    }
    print(QStringLiteral("Downloading component %1 to staging directory successful").arg(shownName));

    // The match is case-sensitive and runs after the download, so "a.ZIP" is fetched first and
    // then rejected.
    if (!fileName.contains(QStringLiteral(".zip"))) {
        printError(QStringLiteral("The component is not a VMWARE component : %1").arg(shownName));
        m_cumulativeFailure = true;
        audit(QStringLiteral("%1 does not apply to VMWARE").arg(shownName), 0, QString(), false);
        setPayloadState(STATE_EXCEPTION);
        setPayloadResult(QStringLiteral("UpdateInvalidOS"));
        return RESULT_FAILED;
    }

    // Only the tool's own package is compared with what is installed; other components go to the
    // installer whatever their version.
    const bool ownPackage = isOwnPackage(component);
    if (ownPackage) {
        KIV_INFO(QStringLiteral("Self Update is detected"));
        const QString available = textOf(component, QStringLiteral("version")).trimmed();
        KIV_INFO(QStringLiteral("Available version is %1 and Installed version is %2.")
                     .arg(available, kOwnVersion));
        if (isNewerVersion(available, kOwnVersion, m_stagingDirectory, fileName)) {
            // Set before the installation starts. The later failing exits of this method set it
            // back to false, and a new exit added below has to do the same.
            m_metadata->setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, true);
            // The run that completes the update takes only a section of the
            // component log written after this point.
            QString error;
            if (!CGlobal::replaceFile(kSelfUpdateLogMark,
                                      QByteArray::number(CInstall::componentLogSections()), error))
                KIV_WARN(QStringLiteral("Recording the component log's sections in %1 failed: %2")
                             .arg(kSelfUpdateLogMark, error));
        } else {
            // Returns as a success before the configuration is read, so for a package that is not
            // newer neither the configuration file nor the installer is touched.
            const QString text =
                QStringLiteral("Component (%1) is already up to date. skipping the update").arg(shownName);
            setPayloadState(STATE_COMPLETE);
            setPayloadResultLog(text);
            setPayloadResult(QStringLiteral("AlreadyUpToDate"));
            KIV_INFO(QStringLiteral("Component state to be set to %1").arg(STATE_COMPLETE));
            KIV_INFO(QStringLiteral("Component results set to %1").arg(QStringLiteral("AlreadyUpToDate")));
            print(text);
            audit(text, 101, QStringLiteral("Application Log"), true);
            return 0;
        }
    }

    QStringList parameters;
    if (executionParameters.isEmpty()) {
        KIV_INFO(QStringLiteral("Execution Parameters is empty"));
    } else {
        KIV_INFO(
            QStringLiteral("Execution Parameters is [%1]").arg(CLogger::loggedName(executionParameters)));
        // Each space separates and quotes have no effect here, so "a  b" with two spaces gives
        // "a", an empty parameter and "b".
        parameters = executionParameters.split(QLatin1Char(' '));
    }
    qlonglong size = component->getLongLong(QStringLiteral("sizebytes"), ok);
    if (!ok)
        size = 0;
    KIV_INFO(QStringLiteral("component size is [%1]").arg(size));

    const QString configuration = textOf(component, QStringLiteral("configuration"));
    if (configuration.isEmpty()) {
        KIV_INFO(QStringLiteral("Component configuration is empty"));
    } else {
        QByteArray decoded = QByteArray::fromBase64(configuration.toLatin1());
        // A terminator encoded along with the text would otherwise become part of the JSON, so the
        // bytes are cut at the first NUL.
        const int nul = decoded.indexOf('\0');
        if (nul >= 0)
            decoded.truncate(nul);
        const HSharedPtr object = CHIntent::fromJsonText(QString::fromLatin1(decoded));
        // Text that is no JSON, or a type other than "File", is logged and the installation still
        // goes on. Only a "File" configuration that could not be written stops it.
        if (!object) {
            KIV_ERROR(QStringLiteral("Component configuration data can not be converted to JSON data"));
        } else if (sameWord(textOf(object, QStringLiteral("Type")), QStringLiteral("File"))) {
            // Filled only when the path or a link on it breaks a rule. An I/O failure leaves it
            // empty, and m_entryRefused is then not set.
            QString refusal;
            if (!writeConfigurationFile(object, &refusal)) {
                // The component would run without the configuration it carries.
                KIV_ERROR(QStringLiteral("Component Configuration file generation failed."));
                setPayloadState(STATE_EXCEPTION);
                m_cumulativeFailure = true;
                setPayloadResult(QStringLiteral("UpdateFailed"));
                // A path refused by its rule fails this entry alone.
                if (!refusal.isEmpty()) {
                    printError(refusal);
                    setPayloadResultLog(refusal);
                    m_entryRefused = true;
                }
                // The installer will not run for this entry, so the flag set by the version test
                // must not outlive it.
                if (ownPackage)
                    m_metadata->setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, false);
                return RESULT_FAILED;
            }
        } else {
            KIV_ERROR(QStringLiteral("Only file variable type is supported for component configuration"));
        }
    }

    print(QStringLiteral("Deploying component (%1) with parameters (%2)")
              .arg(shownName, CLogger::loggedName(parameters.join(QLatin1Char(' ')))),
          kServiceAudit);
    QString logText;
    QString resultName;
    const int result =
        m_installer->installComponent(m_stagingDirectory, fileName, parameters, logText, resultName, size);
    // An outcome the installer evaluated as a failure is one, whatever its code.
    const bool failed = result == RESULT_FAILED || isFailureResultName(resultName);
    // The result name can turn a code other than RESULT_FAILED into a failure, so finalStateText
    // is asked only when neither the code nor the name reports one.
    const QString state = failed ? STATE_EXCEPTION : finalStateText(result);
    if (failed)
        m_cumulativeFailure = true;
    setPayloadState(state);
    // The payload gets the end of the log only; the whole text goes to writeComponentLog below.
    setPayloadResultLog(tailOfLog(logText));
    setPayloadResult(resultName);
    KIV_INFO(QStringLiteral("Component state to be set to %1").arg(state));
    KIV_INFO(QStringLiteral("Component results set to %1").arg(resultName));
    if (CInstall::writeComponentLog(fileName, logText) == 1)
        KIV_WARN(QStringLiteral("Writing component log failed for component %1").arg(shownName));
    // Once set it stays set here, so a later component that needs no restart does not cancel the
    // request of an earlier one.
    if (!m_cumulativeReboot &&
        resultName.contains(QStringLiteral("SystemResetRequired"), Qt::CaseInsensitive))
        m_cumulativeReboot = true;
    print(QStringLiteral("Component (%1) deployment completed with (%2)").arg(shownName, resultName),
          kServiceAudit);
    if (failed && ownPackage) {
        KIV_INFO(
            QStringLiteral("Setting isselfupdate flag to false as KIV component went into exception state"));
        m_metadata->setBool(TOOL_NAMESPACE, KEY_IS_SELF_UPDATE, false);
    }
    // The installer's own code, even when the result name made it a failure; in that case only the
    // payload and m_cumulativeFailure carry the failure.
    return result;
}

// The first field that differs decides, compared as numbers: 2.10.0 is newer than 2.9.5, since 10
// exceeds 9. Only when all three are equal is the package itself asked for its build, which runs
// esxcli; location and fileName serve that case alone.
bool CZEMQueuedUpdateExecutor::isNewerVersion(const QString& available, const QString& installed,
                                              const QString& location, const QString& fileName)
{
    const QList<int> offered = versionFields(available);
    const QList<int> running = versionFields(installed);
    for (int i = 0; i < 3; ++i) {
        if (offered[i] != running[i])
            return offered[i] > running[i];
    }
    return isNewerBuild(location, fileName);
}

// Has esxcli describe the downloaded package and compares the build in its version with
// kCurrentBuild. A step that fails along the way answers false, which deployComponent then reports
// as already up to date.
bool CZEMQueuedUpdateExecutor::isNewerBuild(const QString& location, const QString& fileName)
{
    // Copies for getBundleZip to work on; the command below uses what they hold afterwards, and
    // the caller's names stay as they were.
    QString name = fileName;
    QString folder = location;
    m_installer->getBundleZip(name, folder);
    KIV_INFO(QStringLiteral("component name and component path are %1, %2").arg(name, folder));
    const QString output =
        joinPath(m_metadata->getString(TOOL_NAMESPACE, KEY_STAGING_DIRECTORY), kBuildVersionFile);
    // Each outside name is one argument; no shell sees it.
    const QStringList arguments{QStringLiteral("software"), QStringLiteral("sources"),
                                QStringLiteral("vib"),      QStringLiteral("get"),
                                QStringLiteral("-d"),       folder + QLatin1Char('/') + name,
                                QStringLiteral("-n"),       QStringLiteral("kiv")};
    // Built for the log only. The process is started from arguments, so a change to the command
    // has to be made there.
    QStringList shown{QStringLiteral("esxcli")};
    for (const QString& argument : arguments)
        shown << CGlobal::shellQuote(argument);
    const QString command =
        shown.join(QLatin1Char(' ')) + QStringLiteral(" > ") + CGlobal::shellQuote(output);
    KIV_INFO(QStringLiteral("Executing the command (%1)").arg(command));
    QString error;
    const int status =
        CGlobal::runIntoFile(QString(), QStringLiteral("esxcli"), arguments, output, false, error);
    if (status != 0) {
        KIV_ERROR(QStringLiteral("Failed to execute the command is : [%1]%2")
                      .arg(command, error.isEmpty() ? QString() : QStringLiteral(" ") + error));
        return false;
    }
    QString text;
    if (!CGlobal::readTextFile(text, output))
        return false;
    // The record's own "Version" line: the package's other fields (its
    // vendor, summary or description) may hold the same words.
    QString version;
    if (!CEsxcliOutputParser::firstField(text, QStringLiteral("Version"), version) || version.isEmpty()) {
        KIV_ERROR(QStringLiteral("Could not find version field in the command output"));
        return false;
    }
    bool ok = false;
    // Takes the part between the first and second hyphen: "2.1.0-15" gives 15. Without a hyphen
    // the part is empty, the conversion fails and the build counts as 0.
    int build = version.section(QLatin1Char('-'), 1, 1).toInt(&ok, 10);
    if (!ok)
        build = 0;
    KIV_INFO(QStringLiteral("Available build number is %1 and current build number is %2")
                 .arg(build)
                 .arg(kCurrentBuild));
    // Strictly less, so an equal build is not newer: with kCurrentBuild at 0, build 15 is
    // installed and a version without a build number is not.
    return kCurrentBuild < build;
}

// Checks the path as text, walks to its folder and replaces the file there, in that order. False
// covers refusals and I/O failures; *refused is set only for a refusal, and a caller that needs no
// reason may pass null.
bool CZEMQueuedUpdateExecutor::writeConfigurationFile(const HSharedPtr& configuration, QString* refused)
{
    const QString fileName = textOf(configuration, QStringLiteral("FileName"));
    const QString content = textOf(configuration, QStringLiteral("Content"));
    const QStringList parts = configurationPathParts(fileName);
    if (parts.isEmpty()) {
        const QString reason =
            QStringLiteral("Component configuration file %1 is not an absolute path outside %2")
                .arg(CLogger::loggedName(fileName), kProtectedTree);
        KIV_ERROR(reason);
        KIV_ERROR(QStringLiteral("Unable to open component configuration file for edit %1.").arg(fileName));
        if (refused)
            *refused = reason;
        return false;
    }
    QString failure;
    QString refusal;
    const int directory = openConfigurationFolder(parts, failure, refusal);
    if (directory < 0) {
        // "link" is the one failure that stands for a broken rule. "open", "mkdir" and "mode" are
        // I/O failures and leave *refused as it was.
        if (failure == QStringLiteral("link")) {
            const QString reason = QStringLiteral("Component configuration file %1 is refused: %2")
                                       .arg(CLogger::loggedName(fileName), refusal);
            KIV_ERROR(reason);
            if (refused)
                *refused = reason;
        }
        if (failure == QStringLiteral("mkdir"))
            KIV_ERROR(
                QStringLiteral("Unable to create directory for generating component configuration files %1")
                    .arg(fileName));
        else
            KIV_ERROR(
                QStringLiteral("Unable to open component configuration file for edit %1.").arg(fileName));
        return false;
    }
    // The folder is used through its descriptor, not by path, so the file lands in the folder that
    // was checked. The descriptor is closed right after, whatever the result.
    const bool written =
        replaceConfigurationFile(directory, QFile::encodeName(parts.last()), content.toUtf8(), failure);
    ::close(directory);
    if (!written) {
        // Besides a temporary file that could not be created, "open" also stands for a link, a
        // folder or another special file found in the file's place.
        if (failure == QStringLiteral("open"))
            KIV_ERROR(
                QStringLiteral("Unable to open component configuration file for edit %1.").arg(fileName));
        else
            KIV_ERROR(QStringLiteral("Writing component configuration file %1 failed at its %2, the file is "
                                     "left as it was")
                          .arg(fileName, failure));
        return false;
    }
    return true;
}
