// CInstall: installing a component bundle with esxcli, and removing
// components from the host.
#include <QRegularExpression>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "queued/esxclioutputparser.h"
#include "queued/install.h"

namespace {

const int kNotInstalled = 96;
const QString kNoSignatureCheck = QStringLiteral("--no-sig-check");
const QString kCarrierEnding = QStringLiteral("_VMw.zip");
const QString kCarrierComponentPrefix = QStringLiteral("Fennick-Component-");

// The names of an impacted-components text such as "['A', 'B']" or "A, B".
QStringList componentNames(const QString& text)
{
    QStringList names;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // "['A', 'B']" splits into "['A'" and "'B']", and stripping brackets and quotes from both ends
    // leaves A and B. A word made of nothing else becomes empty and is dropped.
    for (QString word : text.split(separators, Qt::SkipEmptyParts)) {
        static const QRegularExpression enclosing(QStringLiteral("^[\\[\\]\"']+|[\\[\\]\"']+$"));
        word.remove(enclosing);
        if (!word.isEmpty())
            names << word;
    }
    return names;
}

}  // namespace

int CInstall::deploySoftwareComponent(const QString& location, const QString& name, QStringList parameters,
                                      int& rawCode, QString& resultName, QString& consoleText)
{
    KIV_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                 .arg(name, location, CLogger::loggedName(parameters.join(QLatin1Char(' ')))));
    KIV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(name, location));
    const QString consoleLog = esxcliConsoleLog(name);
    const int esxiMajor = esxiMajorVersion();
    QStringList arguments = installVerbs(esxiMajor);
    const QStringList given = parameterList(parameters);
    // All given parameters go to esxcli here, "--no-sig-check" among them. On ESXi 8 with that one
    // parameter the command is "software component apply --no-sig-check -d" and the package path.
    if (!given.isEmpty()) {
        arguments << given;
        KIV_INFO(QStringLiteral("Setting the passed parameters %1")
                     .arg(CLogger::loggedName(arguments.join(QLatin1Char(' ')))));
    }
    if (parameters.contains(kNoSignatureCheck))
        KIV_WARN(QStringLiteral("esxcli installs %1 without checking its signature (%2 was passed)")
                     .arg(name, kNoSignatureCheck));
    const QString packagePath = joinPath(location, name);
    arguments << QStringLiteral("-d") << packagePath;
    // The exit status is not used, as the outcome is read from the console text. The log is
    // emptied first so that an earlier attempt's output is not parsed again.
    runLogged(QString(), QStringLiteral("esxcli"), arguments, consoleLog, false,
              QStringLiteral("Deploying software component (%1)").arg(packagePath));

    QString text;
    if (!CGlobal::readTextFile(text, consoleLog)) {
        KIV_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
        return kNotInstalled;
    }
    consoleText = text;
    // The reset drops the error text of an earlier attempt, and getResult has nothing to give
    // until parse has run, so the order of these three calls matters.
    parser->reset();
    parser->parse(text);
    parser->getResult(rawCode, resultName);
    if (rawCode == CEsxcliOutputParser::UntrustedSigner)
        return kNotInstalled;
    // The installation itself counts as evaluated and 0 is still returned; nothing in this class
    // sets the flag back.
    if (rawCode == CEsxcliOutputParser::RebootRequired)
        CGlobal::componentBundleAllowed = false;
    QString impacted;
    // Clears the way for a second attempt. The removals leave the parser untouched, so
    // installComponent gets the same answer from getDowngradeDetails and retries despite the 96.
    // Their output is appended to the log file but is not in consoleText, which was copied before.
    if (parser->getDowngradeDetails(impacted)) {
        // Each impacted component is removed as its own word.
        for (const QString& component : componentNames(impacted))
            uninstallComponent(component, consoleLog, esxiMajor);
        return kNotInstalled;
    }
    // Means evaluated, not installed: a dependency failure also ends here, with its 6 in rawCode.
    return 0;
}

void CInstall::uninstallComponent(const QString& name, const QString& consoleLogPath, int esxiMajor)
{
    const QString base = esxiMajor > 6 ? ESXCLI_COMPONENT_REMOVE : ESXCLI_VIB_REMOVE;
    QString shown = name;
    QString target = name;
    // A carrier is known to the host by another name than its file: "X_VMw.zip" is removed as
    // "Fennick-Component-X" on ESXi 7 and above, and as "X" below that.
    if (name.endsWith(kCarrierEnding, Qt::CaseInsensitive)) {
        shown.remove(kCarrierEnding);
        target = esxiMajor > 6 ? kCarrierComponentPrefix + shown : shown;
    }
    // An empty target would leave the remove command without the name of what to remove.
    if (target.isEmpty()) {
        KIV_ERROR(QStringLiteral("No component name to remove for %1").arg(name));
        return;
    }
    const QStringList words = base.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Appended, so the removal's output follows that of the installation in the same log. A
    // failure is only logged, and the caller is not told.
    const int status = runLogged(QString(), words.first(), words.mid(1) << target, consoleLogPath, true,
                                 QStringLiteral("Uninstalling component (%1)").arg(shown));
    if (status != 0)
        KIV_ERROR(
            QStringLiteral("Uninstalling component (%1) failed with return code %2 ").arg(shown).arg(status));
}
