/*
 * Takes one component from its archive to an audit record. installComponent lets getBundleZip
 * unpack the archive, picks a road by the ending of the package found and runs that road once or
 * twice. The roads share one parser object that holds the outcome of the last run, and the retry
 * test reads it, so nothing may reset the parser between a road's return and that test. Result,
 * raw code and result name start out as failures and the road overwrites them. Clean-up comes
 * last, also when no package was found, and works on the caller's original location and name.
 */
#include "queued/install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/esxclioutputparser.h"

namespace {

// The roads return the same 96 from constants of their own in installesxcli.cpp and
// installfirmware.cpp, so a change has to be made in all three places.
const int kNotInstalled = 96;
// Stands when a road returns before it has a raw code. It is neither of the two codes that ask for
// a retry, and mapResultCode turns it into -1.
const int kInitialRawCode = 100;
const int kAttempts = 2;
const int kServiceAuditKind = 7;
const int kAuditDestinations = 3;  // syslog and the management processor's event log

enum Kind { SoftwareComponent, FirmwareCarrier, ExecutablePackage };

// Only the ending decides, in any letter case and with outer white space ignored: "A_VMw.zip" is a
// carrier, "a.VMEXE" an executable package, and "b.zip" falls through to a software component.
Kind packageKind(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.endsWith(QStringLiteral("_VMw.zip"), Qt::CaseInsensitive))
        return FirmwareCarrier;
    if (trimmed.endsWith(QStringLiteral(".vmexe64"), Qt::CaseInsensitive) ||
        trimmed.endsWith(QStringLiteral(".vmexe"), Qt::CaseInsensitive))
        return ExecutablePackage;
    return SoftwareComponent;
}

}  // namespace

// The parser belongs to this object, which is why copying is deleted: two copies would delete it
// twice. A pointer taken from outputParser is valid only as long as this object lives.
CInstall::CInstall() : parser(new CEsxcliOutputParser()) {}

CInstall::~CInstall()
{
    delete parser;
}

// The mapped code goes into the log text and the audit record. Retries are decided on the raw code
// before this, since 6 and 7 both become -1 here.
void CInstall::mapResultCode(int rawCode, int& mappedCode)
{
    mappedCode = rawCode == 0 || rawCode == 1 || rawCode == 2 ? rawCode : -1;
}

// Only the whole names "." and ".." are refused, so "a..b" passes: without a "/" it still names
// one entry of the directory.
bool CInstall::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/'));
}

int CInstall::esxiMajorVersion()
{
    QString osName;
    QString version;
    if (!CGlobal::getOsVersion(osName, version))
        return 0;
    // "7.0.0" gives "7.0" and so 7, "6.7.0" gives "6.7" and so 6. Text that is no number gives 0,
    // which the callers treat like a version below 7.
    return static_cast<int>(version.left(3).toDouble());
}

// An empty string would reach the program as an empty argument. Callers also test this list to see
// whether parameters were given, so a list of nothing but empty strings counts as none.
QStringList CInstall::parameterList(const QStringList& parameters)
{
    QStringList list;
    for (const QString& parameter : parameters) {
        if (!parameter.isEmpty())
            list << parameter;
    }
    return list;
}

QString CInstall::outsideNamedFile(const QString& directory, const QString& stem, const QString& ending)
{
    static const QString prefix = QStringLiteral("component_");
    QString name = stem;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const int fixedBytes = prefix.toUtf8().size() + ending.toUtf8().size();
    if (fixedBytes + name.toUtf8().size() > kFileNameBytes) {
        // A file name holds at most 255 bytes: a longer one keeps the
        // name's beginning (whole characters) and ends in a digest of all
        // of it, so that two long names still give two files.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        // With the ending ".log" the fixed part is 10 + 4 = 14 bytes, so a name of up to 241 bytes
        // stays whole. A longer one keeps at most 255 - 14 - 1 - 16 = 224 bytes, and with "_" and
        // the digest it comes to 255 again. The digest is taken from the stem before "/" was
        // replaced.
        const int room = kFileNameBytes - fixedBytes - 1 - digest.size();
        QString kept;
        int bytes = 0;
        for (int i = 0; i < name.size(); ++i) {
            // A character outside the basic plane takes two QChars and four UTF-8 bytes. Both
            // halves are measured and kept together, because half a pair has no valid UTF-8 form;
            // with three bytes of room left the loop stops short.
            const int width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
            const int taken = name.mid(i, width).toUtf8().size();
            if (bytes + taken > room)
                break;
            kept += name.mid(i, width);
            bytes += taken;
            i += width - 1;
        }
        name = kept + QLatin1Char('_') + digest;
    }
    return QDir(directory).absoluteFilePath(prefix + name + ending);
}

int CInstall::runLogged(const QString& directory, const QString& program, const QStringList& arguments,
                        const QString& log, bool append, const QString& what)
{
    // This list is only for the log line. The program and its arguments go to runIntoFile as
    // separate values, so the quoting and the ">" shown here do not affect what is run.
    QStringList shown{CGlobal::shellQuote(program)};
    // Each argument from outside (a parameter, a package's path) cut as a
    // name is in the log.
    for (const QString& argument : arguments)
        shown << CGlobal::shellQuote(CLogger::loggedName(argument));
    shown << (append ? QStringLiteral(">>") : QStringLiteral(">")) << CGlobal::shellQuote(log);
    KIV_INFO(QStringLiteral("%1 using command (%2)").arg(what, shown.join(QLatin1Char(' '))));
    QString error;
    const int status = CGlobal::runIntoFile(directory, program, arguments, log, append, error);
    if (status < 0)
        KIV_ERROR(QStringLiteral("%1 not run: %2").arg(program, error));
    else
        KIV_INFO(QStringLiteral("The operation return code is : (%1)").arg(status));
    return status;
}

// Joins without checking: ".." or a "/" in the name stays in the path, so isPlainName has to come
// first where the result is extracted to or removed.
QString CInstall::joinPath(const QString& directory, const QString& name)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

// The dot before "log" comes from the name itself: "x.zip" becomes "x." and then
// "component_x.log".
QString CInstall::esxcliConsoleLog(const QString& name)
{
    QString base = name;
    base.remove(QStringLiteral("zip"));
    return outsideNamedFile(CGlobal::logDirectory.absolutePath(), base, QStringLiteral("log"));
}

QStringList CInstall::installVerbs(int esxiMajor)
{
    // An unknown version (0) also takes the older "vib" words. Callers append their options and
    // then "-d" with the package path.
    if (esxiMajor < 7)
        return {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("install")};
    return {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("apply")};
}

int CInstall::installComponent(const QString& location, const QString& name, const QStringList& parameters,
                               QString& logText, QString& resultName, qint64 sizeBytes)
{
    KIV_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                 .arg(name, location, CLogger::loggedName(parameters.join(QLatin1Char(' ')))));
    int rawCode = kInitialRawCode;
    QString updateResult = RESULT_UPDATE_FAILED;
    int mappedCode = -1;
    int result = kNotInstalled;
    // getBundleZip overwrites these copies with the package it finds, while the clean-up below
    // still needs the original name and location.
    QString packageName = name;
    QString packageLocation = location;
    // Stays at this value when no package is found, so the carrier's work directory is then left
    // alone.
    Kind kind = SoftwareComponent;

    if (!getBundleZip(packageName, packageLocation)) {
        KIV_ERROR(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                      .arg(packageName, packageLocation));
    } else {
        KIV_INFO(QStringLiteral("Component bundle identified is %1 at location %2")
                     .arg(packageName, packageLocation));
        kind = packageKind(packageName);
        QString consoleText;
        int attempts = 0;
        while (attempts < kAttempts) {
            ++attempts;
            // Each attempt gets its own copy: a road drops "--no-sig-check" from its list.
            const QStringList attemptParameters = parameters;
            switch (kind) {
                case FirmwareCarrier:
                    result = deployFirmwareComponent(packageLocation, packageName, attemptParameters, rawCode,
                                                     updateResult);
                    break;
                case ExecutablePackage:
                    result = deployVmexeComponent(packageLocation, packageName, attemptParameters, rawCode,
                                                  updateResult, sizeBytes);
                    break;
                default:
                    result = deploySoftwareComponent(packageLocation, packageName, attemptParameters, rawCode,
                                                     updateResult, consoleText);
                    break;
            }
            // The second outcome is final. Leaving here also keeps the retry message from being
            // logged when no further attempt follows, and it holds the loop to two runs even if
            // kAttempts is raised.
            if (attempts > 1)
                break;
            // The impacted components go to a scratch text: the second
            // attempt installs the same package again.
            QString impacted;
            // A refused downgrade is worth a second run because the software road has by then
            // removed the components in the way. For a program that was run, the raw code is its
            // exit status, so 6 or 7 from it leads to a retry too.
            const bool retry = rawCode == CEsxcliOutputParser::DependencyFailure ||
                               rawCode == CEsxcliOutputParser::NotRecognised ||
                               parser->getDowngradeDetails(impacted);
            if (!retry)
                break;
            KIV_LOG_KIND(CLogger::Info, QStringLiteral("Retrying the deployment of %1").arg(packageName),
                         kServiceAuditKind);
        }
        KIV_LOG_KIND(CLogger::Info,
                     QStringLiteral("Component %1 had been attempted to install %2 time(s)")
                         .arg(packageName)
                         .arg(attempts),
                     kServiceAuditKind);
        mapResultCode(rawCode, mappedCode);
        // Only the software road hands back its console text, so its log is put together here; a
        // raw code of 3 ends it with "Return Code : -1". The other two kinds have their programs'
        // section in the component log, and the section begun last is read.
        if (kind == SoftwareComponent) {
            logText = INSTALL_LOG_HEADER +
                      QStringLiteral("\nComponent name : %1\n").arg(CLogger::loggedName(packageName)) +
                      consoleText + QStringLiteral("Return Code : %1").arg(mappedCode) + INSTALL_LOG_FOOTER;
        } else {
            logText = readComponentLog(0, false);
        }
        resultName = updateResult;
        if (CGlobal::globalLogger)
            CGlobal::globalLogger->audit(logText, mappedCode, packageName, true, kAuditDestinations);
    }

    // Clean-up: the component file and everything extracted from it. A name
    // or stem that is not a plain file name would lead out of the location
    // ("...zip" has the stem "..").
    if (!isPlainName(name)) {
        KIV_ERROR(
            QStringLiteral("Component name %1 is not a plain file name, the file is not removed").arg(name));
    } else if (!CGlobal::removeFile(joinPath(location, name))) {
        KIV_ERROR(QStringLiteral("Failed to remove the file %1").arg(name));
    }
    // The same stem rule as in getBundleZip, so this is the folder the first level was extracted
    // to. Deeper levels lie inside it and go with it.
    QString stem = name;
    stem.remove(QStringLiteral(".zip"));
    const QString folder = joinPath(location, stem);
    // The name ".zip" leaves an empty stem, and the folder would then be the location itself.
    if (!isPlainName(stem)) {
        KIV_ERROR(QStringLiteral("Component name %1 is not a plain file name, the folder %2 is not removed")
                      .arg(name, folder));
    } else if (QFileInfo(folder).isDir() && !CGlobal::removeDirectory(folder)) {
        KIV_ERROR(QStringLiteral("Failed to remove the folder %1").arg(folder));
    }
    // Done after the last attempt, since each attempt runs its payload from this directory. A
    // failed removal is logged and does not change the result.
    if (kind == FirmwareCarrier) {
        if (CGlobal::removeDirectory(COMPONENT_WORK_DIRECTORY))
            KIV_INFO(QStringLiteral("Fennick_Component folder Successfully removed "));
        else
            KIV_ERROR(QStringLiteral("Failed to remove the folder %1").arg(COMPONENT_WORK_DIRECTORY));
    }
    return result;
}
