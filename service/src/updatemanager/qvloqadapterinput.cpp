// CQVLOQAdapter: the update manager's input file (KEY=VALUE lines from the
// settings and the stored credentials, enciphered under a fresh session key)
// and the command line of a run.
#include <QStringList>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "rest/risadapter.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/cryptointerfacelinux.h"

namespace {

const int kServiceAudit = 7;
const int kSessionKey = 0;
const int kSessionKeySize = 16;
// Compared as a number with loqVersion, which holds "major.minor": 7.5 stays below it, 8.1 and
// 10.0 reach it.
const double kTargetsVersion = 8.1;
const QString kStage = QStringLiteral("Stage");
const QString kDeploy = QStringLiteral("Deploy");
const QString kVerify = QStringLiteral("Verify");

bool option(const HSharedPtr& options, const char* name)
{
    bool ok = false;
    // A null child gives false before getBool is reached. The ok flag is there because getBool
    // takes one; it is not looked at here.
    return options && options->getBool(QString::fromLatin1(name), ok);
}

}  // namespace

// The input file is read line by line, so a line break inside a value would start a line of its
// own: a path "/a\nFORCEALL=YES" would add an option nobody chose. Values that come from outside
// this file's literals pass through here before they are added to the text.
bool CQVLOQAdapter::acceptedValue(const QString& key, const QString& value)
{
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) && !value.contains(QChar(0)))
        return true;
    // The value itself may be a secret: only the key is named.
    KIV_ERROR(QStringLiteral("The value of %1 holds a line break or a NUL character; the LOQ input file is "
                             "not written")
                  .arg(key));
    // Lets prepareRun tell a refusal from a finished text. The flag stays set until
    // prepareInputFileContents starts again.
    inputRefused = true;
    return false;
}

// Builds the plain text in a fixed order: debug directory, source path, mode lines, options,
// credentials. A refused value ends it with an empty string and inputRefused set, so callers test
// the flag and not the text.
QString CQVLOQAdapter::prepareInputFileContents(const QString& mode)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::prepareInputFileContents():%1\n").arg(traceText()));
    // Cleared first, so that a refusal in an earlier run does not block this one.
    inputRefused = false;
    QString text;
    if (newBinaryNames) {
        const QString staging =
            metadata->getString(QStringLiteral("QVKIV"), QStringLiteral("StagingDirectory"));
        QString debugDirectory = staging + QStringLiteral("/loqdebuglogdir");
        KIV_INFO(QStringLiteral("Path for loq debug log directory: %1").arg(debugDirectory));
        // With no staging directory the joined path would be "/loqdebuglogdir", at the root of the
        // file system, so basePath takes its place.
        if (staging.isEmpty()) {
            KIV_INFO(QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(basePath));
            debugDirectory = basePath;
        }
        if (!acceptedValue(QStringLiteral("DEBUGLOGDIR"), debugDirectory))
            return QString();
        text += QStringLiteral("DEBUGLOGDIR=") + debugDirectory + QLatin1Char('\n');
    }
    if (!acceptedValue(QStringLiteral("SOURCEPATH"), sourcePath))
        return QString();
    // No line end follows the path. Each option added below brings its own leading line break, and
    // a new one must do the same or it would become part of the value before it.
    text += QStringLiteral("SILENT=YES\nSOURCEPATH=") + sourcePath;

    const bool directDeploy = metadata->getBool(QStringLiteral("Settings"), QStringLiteral("DirectDeploy"));
    // Stage and verify are dry runs that leave a combined report in basePath, the first place
    // readCombinedReport looks. A deploy gets no DRYRUN line.
    if (mode != kDeploy) {
        if (!acceptedValue(QStringLiteral("REPORTDIR"), basePath))
            return QString();
        text += QStringLiteral(
                    "\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=") +
                basePath;
    } else if (directDeploy) {
        text += QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
    }

    // Without the child every option reads as clear.
    const HSharedPtr options =
        metadata->getHIntent(QStringLiteral("Settings"), QStringLiteral("InstallationOptions"));
    const bool softwareOnly = option(options, "SoftwareOnly");
    const bool firmwareOnly = option(options, "FirmwareOnly");
    // A verify run knows only the two filters. Both options set, or neither, means no filter; only
    // SoftwareOnly gives SOFTWAREONLY=YES and only FirmwareOnly gives ROMONLY=YES.
    if (mode == kVerify) {
        if (softwareOnly != firmwareOnly)
            text += softwareOnly ? QStringLiteral("\nSOFTWAREONLY=YES") : QStringLiteral("\nROMONLY=YES");
    } else {
        // Here both options together mean FORCEALL, unlike in a verify run, so this pair has to be
        // tested before the single ones.
        if (softwareOnly && firmwareOnly)
            text += QStringLiteral("\nFORCEALL=YES");
        else if (softwareOnly)
            text += QStringLiteral("\nSOFTWAREONLY=YES");
        else if (firmwareOnly)
            text += QStringLiteral("\nROMONLY=YES");
        if (option(options, "Rewrite"))
            text += QStringLiteral("\nREWRITE=YES");
        if (option(options, "Downgrade"))
            text += QStringLiteral("\nDOWNGRADE=YES");
    }
    // The file's lines as lines of the record.
    KIV_LOG_LINES(CLogger::Info,
                  QStringLiteral("LOQ input file content is %1").arg(text).split(QLatin1Char('\n')), 0);

    // An empty or unreadable version reads as 0.
    if (loqVersion.toDouble() >= kTargetsVersion) {
        // The credentials join the text only after it was logged above. Moving this block before
        // the log call would put the password in the record.
        QString userName;
        QString password;
        if (CRISAdapter* adapter = gateway())
            adapter->getZemCredentials(userName, password);
        // One missing half leaves out the whole section; the file is still made, without
        // credentials.
        if (!userName.isEmpty() && !password.isEmpty()) {
            if (!acceptedValue(QStringLiteral("ZEM_USERNAME"), userName) ||
                !acceptedValue(QStringLiteral("ZEM_PASSWORD"), password)) {
                CGlobal::wipe(userName);
                CGlobal::wipe(password);
                CGlobal::wipe(text);
                return QString();
            }
            // The first line break ends the last option, the second makes the blank line before
            // the section.
            text += QStringLiteral("\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nZEM_USERNAME=") +
                    userName + QStringLiteral("\nZEM_PASSWORD=") + password + QStringLiteral("\n[END]");
            KIV_INFO(
                QStringLiteral("Additional information required by LOQ to run in Zem High Security Mode is "
                               "added"));
        }
        // The local copies end here, but the returned text still carries both values. The caller
        // has to wipe it, as prepareRun does.
        CGlobal::wipe(userName);
        CGlobal::wipe(password);
    }
    return text;
}

// Chooses the form of the bypass by the exact version text: 7.4 and 7.5 each have their own
// command line flag, and any other version, an empty one included, gets a line in the input file.
void CQVLOQAdapter::addTpmOptions(QStringList& arguments, QString& text)
{
    // A failed probe counts as no TPM.
    CRISAdapter* adapter = gateway();
    if (!adapter || adapter->isTpmEnabled() != 0)
        return;
    KIV_INFO(QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    KIV_LOG_KIND(CLogger::Info, QStringLiteral("LOQ version %1 ").arg(loqVersion), kServiceAudit);
    if (loqVersion == QLatin1String("7.4")) {
        arguments << QStringLiteral("-tpmbypass");
    } else if (loqVersion == QLatin1String("7.5")) {
        arguments << QStringLiteral("-ignore_tpm");
    } else {
        KIV_INFO(QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
        // This text goes in front of the contents, so unlike the options there it needs its own
        // line end; otherwise the next key would run into it.
        text += QStringLiteral("TPMBYPASS=YES\n");
    }
}

void CQVLOQAdapter::addModeOptions(QStringList& arguments, const QString& inputFilePath, const QString& mode)
{
    if (mode == kStage)
        arguments << QStringLiteral("-overridedb");
    else if (mode == kDeploy &&
             metadata->getBool(QStringLiteral("Settings"), QStringLiteral("IgnoreWarnings")))
        arguments << QStringLiteral("-ignore_warnings");
    arguments << QStringLiteral("-inputfileenc") << inputFilePath;
}

// Generates a key, encrypts the text, writes the file and hands out the key, in that order.
// Returns 0 on success. The key is exported last, so a failed encryption or write ends before the
// parameter is touched.
int CQVLOQAdapter::writeEncryptedInputFile(const QString& text, const QString& inputFilePath, QString& key)
{
    CCryptoInterfaceLinux crypto(kSessionKeySize);
    int result = crypto.generateKey(kSessionKey);
    if (result != 0)
        return result;
    QString cipher;
    result = crypto.encrypt(text, cipher);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to encrypt LOQ input file"));
        return result;
    }
    // A new file in the file's place, owner-only: a link or a file already
    // there is replaced, never written through.
    QString error;
    if (!CGlobal::replaceFile(inputFilePath, cipher.toUtf8(), error, S_IRUSR | S_IWUSR)) {
        KIV_ERROR(QStringLiteral("Failed to create the encrypted LOQ input file: %1").arg(error));
        return 1;
    }
    result = crypto.exportKey(kSessionKey, key, false);
    if (result != 0) {
        KIV_ERROR(QStringLiteral("Failed to export the key used to encrypt LOQ input file"));
        return result;
    }
    return 0;
}

// The order matters: the TPM line must open the text, and the mode options close the argument
// list. A Stage run on version 7.4 with a TPM gives -tpmbypass -overridedb -inputfileenc and the
// path. Both the TPM form and the credentials section depend on loqVersion, which getLOQVersion
// sets, so the version query belongs before this call.
void CQVLOQAdapter::prepareRun(const QString& mode, bool tpmOptions, const QString& inputFile,
                               QStringList& arguments, QString& key)
{
    QString text;
    if (tpmOptions)
        addTpmOptions(arguments, text);
    QString contents = prepareInputFileContents(mode);
    text += contents;
    CGlobal::wipe(contents);
    // A refused value leaves the file unwritten and the key empty: the
    // update manager then refuses the run.
    if (!inputRefused)
        writeEncryptedInputFile(text, inputFile, key);
    CGlobal::wipe(text);
    addModeOptions(arguments, inputFile, mode);
}
