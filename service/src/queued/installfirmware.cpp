// CInstall: firmware carriers, executable packages and the component log they
// write.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/esxclioutputparser.h"
#include "queued/install.h"

namespace {

const int kNotInstalled = 96;
// 100 * 1024 * 1024 bytes. The comparison is "greater than", so a package of exactly this size
// does not count as large.
const qint64 kLargePackageBytes = 104857600;
const QString kNoSignatureCheck = QStringLiteral("--no-sig-check");
const QString kCarrierEnding = QStringLiteral("_VMw.zip");

// The carrier's payload as esxcli placed it: root's directory, reached
// through no link, holding the program as root's regular file.
bool payloadUsable(const QString& directory, QString& error)
{
    if (!CGlobal::checkedDirectory(directory, error, false))
        return false;
    const QString program = QFileInfo(COMPONENT_EXECUTABLE).fileName();
    struct stat status;
    const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + program);
    // lstat refuses a link in the program's place. The owner must be the user this process runs
    // as, and neither group nor others may write: 0755 passes, 0775 does not.
    if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = QStringLiteral("%1 is not a program of root's in it").arg(program);
        return false;
    }
    return true;
}

// Tab, line feed, vertical tab, carriage return and backspace (8) are kept, so the line layout
// survives; codes from 128 up are untouched.
bool isStrippedControl(ushort c)
{
    return c <= 7 || c == 12 || (c >= 14 && c <= 31) || c == 127;
}

}  // namespace

// Three programs write to one console log: esxcli starts it empty, then the payload and the
// removal of the carrier append to it. Once esxcli has been started, every path leads to the
// uninstallComponent call at the end, because the carrier only serves to bring the payload onto
// the host.
int CInstall::deployFirmwareComponent(const QString& location, const QString& name, QStringList parameters,
                                      int& rawCode, QString& resultName)
{
    KIV_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                 .arg(name, location, CLogger::loggedName(parameters.join(QLatin1Char(' ')))));
    KIV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(name, location));
    // Has to come before the payload runs, since readComponentLog finds a run's section by the
    // last header. Nothing has been installed yet, so this return needs no removal.
    if (configureComponentLog(name) == 1) {
        KIV_ERROR(QStringLiteral("Unable to configure component log"));
        return kNotInstalled;
    }
    const int esxiMajor = esxiMajorVersion();
    QStringList arguments = installVerbs(esxiMajor);
    // This word is meant for esxcli, and the remaining parameters go to the payload program, so it
    // is moved out of the list. If it was the only parameter, the payload runs with the default
    // options.
    if (parameters.contains(kNoSignatureCheck)) {
        arguments << kNoSignatureCheck;
        parameters.removeAll(kNoSignatureCheck);
        KIV_INFO(QStringLiteral("Setting the passed parameters --no-sig-check"));
        KIV_WARN(QStringLiteral("esxcli installs %1 without checking its signature (%2 was passed)")
                     .arg(name, kNoSignatureCheck));
    }
    const QString consoleLog = esxcliConsoleLog(name);
    const QString packagePath = joinPath(location, name);
    arguments << QStringLiteral("-d") << packagePath;
    runLogged(QString(), QStringLiteral("esxcli"), arguments, consoleLog, false,
              QStringLiteral("Deploying component (%1)").arg(packagePath));

    int result = kNotInstalled;
    QString text;
    QString impacted;
    if (!CGlobal::readTextFile(text, consoleLog)) {
        KIV_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
    } else {
        parser->reset();
        parser->parse(text);
        parser->getResult(rawCode, resultName);
        QString payloadName = name;
        payloadName.remove(kCarrierEnding);
        // In both cases the payload is not run and rawCode keeps esxcli's code. After a refused
        // downgrade installComponent still finds the details in the parser and tries again. Other
        // outcomes go on to the payload.
        if (rawCode == CEsxcliOutputParser::UntrustedSigner || parser->getDowngradeDetails(impacted)) {
            result = kNotInstalled;
        } else if (!isPlainName(payloadName)) {
            KIV_ERROR(QStringLiteral("Component name %1 is not a plain file name").arg(name));
        } else {
            const QString payload = joinPath(COMPONENT_WORK_DIRECTORY, payloadName);
            const QStringList given = parameterList(parameters);
            QStringList programArguments;
            if (!given.isEmpty()) {
                KIV_INFO(QStringLiteral("Setting the fw component parameters %1 ")
                             .arg(CLogger::loggedName(given.join(QLatin1Char(' ')))));
                programArguments << given;
            } else {
                KIV_INFO(QStringLiteral("Setting the default fw component parameters -s -f "));
                // No shell is involved that would split the text, so each option has to become an
                // argument of its own.
                programArguments << COMPONENT_DEFAULT_OPTIONS.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
            KIV_INFO(QStringLiteral("Execute_Component file path %1").arg(payload));
            QString error;
            bool ran = false;
            if (!payloadUsable(payload, error)) {
                KIV_ERROR(QStringLiteral("Payload of %1 not run: %2").arg(name, error));
            } else {
                // The payload directory is the working directory, which is what the relative
                // program path is resolved against. The directory was checked just before for the
                // same reason.
                const int status = runLogged(payload, COMPONENT_EXECUTABLE, programArguments, consoleLog,
                                             true, QStringLiteral("Running the payload of %1").arg(name));
                if (status < 0) {
                    KIV_ERROR(QStringLiteral("Payload of %1 not run").arg(name));
                } else {
                    ran = true;
                    KIV_INFO(QStringLiteral("Execute_Component executed with return code %1").arg(status));
                    // From here the payload's exit status replaces esxcli's outcome in the parser,
                    // in rawCode and in the return value, while setResult supplies the matching
                    // result name.
                    parser->reset();
                    parser->setResult(status, resultName);
                    rawCode = status;
                    result = status;
                }
            }
            // -1 is no retry code, and a refused downgrade was ruled out above, so a payload that
            // did not run gets no second attempt.
            if (!ran) {
                // esxcli's own outcome is not the payload's.
                rawCode = -1;
                resultName = RESULT_UPDATE_FAILED;
            }
        }
    }
    // Also reached when the console log could not be read, as esxcli may have installed the
    // carrier all the same. A failed removal is logged and leaves the result as it is.
    uninstallComponent(name, consoleLog, esxiMajor);
    return result;
}

int CInstall::deployVmexeComponent(const QString& location, const QString& name, QStringList parameters,
                                   int& rawCode, QString& resultName, qint64 sizeBytes)
{
    KIV_INFO(QStringLiteral("Deploying component %1 at location %2 ").arg(name, location));
    KIV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(name, location));
    QStringList options;
    if (parameterList(parameters).isEmpty()) {
        options << QStringLiteral("-s") << QStringLiteral("-f");
        KIV_INFO(QStringLiteral("Setting the default fw component parameters -s -f"));
    } else {
        // The option concerns esxcli's signature check, and esxcli takes no part in this road, so
        // the program does not get it.
        parameters.removeAll(kNoSignatureCheck);
        options = parameterList(parameters);
        KIV_INFO(QStringLiteral("Setting the fw component parameters %1")
                     .arg(CLogger::loggedName(options.join(QLatin1Char(' ')))));
    }
    // The package's own directory is passed in front of the other options: at 104857600 bytes
    // nothing is added, one byte more adds "--tmp=" and the location.
    if (sizeBytes > kLargePackageBytes) {
        options.prepend(QStringLiteral("--tmp=") + location);
        KIV_INFO(QStringLiteral("Setting additional fw component parameters %1")
                     .arg(CLogger::loggedName(options.join(QLatin1Char(' ')))));
    }
    if (configureComponentLog(name) == 1) {
        KIV_ERROR(QStringLiteral("Unable to configure component log"));
        return kNotInstalled;
    }
    // "a.vmexe" is logged in "component_a_vmexe.log". With its dots replaced, the package's ending
    // stays part of the log's name.
    QString logName = name;
    logName.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString consoleLog =
        outsideNamedFile(CGlobal::logDirectory.absolutePath(), logName, QStringLiteral(".log"));
    const int status = runLogged(location, joinPath(location, name), options, consoleLog, false,
                                 QStringLiteral("Deploying component (%1)").arg(name));
    // The program did not start, so there is no exit status to pass on: the caller gets 96, and -1
    // as raw code prevents a retry.
    if (status < 0) {
        rawCode = -1;
        resultName = RESULT_UPDATE_FAILED;
        return kNotInstalled;
    }
    parser->reset();
    parser->setResult(status, resultName);
    rawCode = status;

    // The program's output gives way to its section of the component log.
    QString error;
    // Done after the run, because the section is complete only then. A failed replacement just
    // warns, since the installation's outcome is already settled.
    if (!CGlobal::replaceFile(consoleLog, readComponentLog(0, false).toLocal8Bit(), error))
        KIV_WARN(QStringLiteral("The console log %1 is not written: %2").arg(consoleLog, error));
    return status;
}

// One log serves all components, so the name plays no part. Appending keeps the earlier sections,
// and the header written here marks where the coming run's section starts.
int CInstall::configureComponentLog(const QString& name)
{
    Q_UNUSED(name);
    const QString directory = QFileInfo(COMPONENT_LOG_FILE).absolutePath();
    if (!QDir(directory).exists()) {
        QDir root(QStringLiteral("/"));
        QString path = directory;
        if (!CGlobal::mkpath(root, path)) {
            KIV_ERROR(QStringLiteral("Unable to create directory path %1.").arg(directory));
            return 1;
        }
    }
    QFile file(COMPONENT_LOG_FILE);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        KIV_ERROR(QStringLiteral("Unable to open/create file %1.").arg(COMPONENT_LOG_FILE));
        return 1;
    }
    file.write(INSTALL_LOG_HEADER.toUtf8());
    file.close();
    return 0;
}

// Without a readable log the missing-log text is returned. Otherwise everything up to and
// including the last header is cut and one header put back in front: header, a, header, b becomes
// header, b. A log without any header is returned whole below one. The return code is added before
// the cut and so lands in the last section. Control characters are filtered from the final text,
// whichever way it came about.
QString CInstall::readComponentLog(int code, bool appendCode)
{
    QString text = INSTALL_LOG_MISSING;
    QFile file(COMPONENT_LOG_FILE);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        text = QString::fromUtf8(file.readAll());
        if (appendCode)
            text += QStringLiteral("Return Code:\t%1\n").arg(code);
        const int last = text.lastIndexOf(INSTALL_LOG_HEADER);
        if (last >= 0)
            text = text.mid(last + INSTALL_LOG_HEADER.size());
        text.prepend(INSTALL_LOG_HEADER);
        file.close();
    }
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!isStrippedControl(c.unicode()))
            clean += c;
    }
    return clean;
}

int CInstall::componentLogSections()
{
    QFile file(COMPONENT_LOG_FILE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // Each successful configureComponentLog adds one to this count. A readable log without headers
    // gives 0 as well, so 0 does not tell it from an unreadable one.
    return QString::fromUtf8(file.readAll()).count(INSTALL_LOG_HEADER);
}

int CInstall::writeComponentLog(const QString& name, const QString& text)
{
    // A copy, so that the cd below does not move the shared log directory. If "localhost" cannot
    // be created, the copy stays where it is and the file goes into the log directory itself.
    QDir directory = CGlobal::logDirectory;
    if (!directory.exists(QStringLiteral("localhost")))
        directory.mkdir(QStringLiteral("localhost"));
    if (directory.exists(QStringLiteral("localhost")))
        directory.cd(QStringLiteral("localhost"));
    // Cuts at the first ".zip" and drops all that follows: "a.zip" and "a.zip.old" both give "a"
    // and so the same file, "component_a.log".
    const int zip = name.indexOf(QStringLiteral(".zip"));
    const QString base = zip >= 0 ? name.left(zip) : name;
    const QString path = outsideNamedFile(directory.absolutePath(), base, QStringLiteral(".log"));
    // The name comes from the task queue: it must not lead out of the directory.
    QString error;
    // With ".log" added the name cannot be empty, "." or "..", so what is refused here is a "/".
    // The check comes first, and for such a name no file is written.
    if (!isPlainName(base + QStringLiteral(".log")) ||
        !CGlobal::replaceFile(path, text.toLocal8Bit(), error)) {
        KIV_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    return 0;
}
