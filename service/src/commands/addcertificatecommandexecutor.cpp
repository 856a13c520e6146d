/*
 * Checks the processor's generation and firmware, collects a certificate path, a key path and an
 * optional key password, then tries a login with them and stores them if it works. execute runs
 * these steps in order and stops at the first failure, so nothing is asked for when the gate
 * refuses or the certificate file is absent. The three values are set on the shared adapter before
 * connectAndStore, whose connection attempt takes no certificate arguments of its own. That last
 * step is static and works on its parameters alone, without an executor.
 */
#include "commands/addcertificatecommandexecutor.h"

#include <QFile>

#include "logging/logger.h"
#include "platform/global.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"

namespace {

const int kServiceAudit = 7;
const int kGateRefused = 15;
const int kLowestGeneration = 5;
// A float literal, to match the type of the reported version. The float nearest 2.1 is about
// 2.0999999, so compared with the double 2.1 a firmware of 2.10 would fall just short and be
// refused.
const float kLowestFirmware = 2.1f;

// Shared by the version gate and connectAndStore, the two places where the processor may give no
// usable answer.
const QString NOT_CHECKED =
    QStringLiteral("Zem could not be reached: the certificate was not checked or saved.");

QString missingFile(const QString& path)
{
    return QStringLiteral("The file %1 is not present in the provided location").arg(path);
}

}  // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool backgroundRun, bool silentRun,
                                                               CKIVMetadataInterface* metadata,
                                                               CRISAdapter* risAdapter,
                                                               const HIntentList& parameters)
    : CCommandExecutor(backgroundRun, silentRun, metadata), m_risAdapter(risAdapter), m_parameters(parameters)
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor()
{
    // The password member lives as long as the executor, so it is wiped here, whichever way
    // execute ended.
    CGlobal::wipe(m_privateKeyPassword);
}

bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float firmware = 0.0f;
    // A failed version query also refuses the command, but with the communication message instead
    // of the unsupported-version one, since nothing is known about the processor yet.
    if (m_risAdapter->getZemVersion(generation, firmware, true) != 0) {
        KIV_ERROR(QStringLiteral("Failed to get Zem version"));
        m_risAdapter->reportCommunicationFailure();
        CGlobal::printToConsole(NOT_CHECKED, true);
        return false;
    }
    // Six significant digits hide the float's rounding: 2.10 is logged as 2.1.
    KIV_INFO(QStringLiteral("Zem version is %1, %2")
                 .arg(generation)
                 .arg(static_cast<double>(firmware), 0, 'g', 6));
    if (generation >= kLowestGeneration && firmware >= kLowestFirmware)
        return true;
    displayMessage(
        QStringLiteral("Adding certificates is supported only for Zem 5 with version greater than or "
                       "equal to 2.10"),
        true, true, Information, kServiceAudit);
    return false;
}

int CAddCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return kGateRefused;

    // Only the first parameter is looked at, and only under the name FILENAME. Otherwise the path
    // stays empty, and the existence test below ends the command with the missing-file message.
    if (!m_parameters.isEmpty() && m_parameters.first()) {
        bool ok = false;
        const HSharedPtr& first = m_parameters.first();
        if (first->getString(QStringLiteral("parameter_name"), ok) == QLatin1String("FILENAME")) {
            ok = false;
            const QString value = first->getString(QStringLiteral("parameter_value"), ok);
            if (ok)
                m_certificatePath = value;
        }
    }
    if (!QFile::exists(m_certificatePath)) {
        displayMessage(missingFile(m_certificatePath), true, true, Error, 0);
        return 1;
    }
    m_privateKeyPath = CGlobal::readLineNoEcho(QStringLiteral("Enter private key path :"), true).trimmed();
    if (!QFile::exists(m_privateKeyPath)) {
        displayMessage(missingFile(m_privateKeyPath), true, true, Error, 0);
        return 1;
    }
    QString answer =
        CGlobal::readLineNoEcho(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
            .trimmed();
    // Any answer that contains "yes" in any case counts, such as "Yes please"; everything else, an
    // empty line included, leaves the password empty.
    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive)) {
        QString typed = CGlobal::readLineNoEcho(QStringLiteral("Enter private key password :"), false);
        m_privateKeyPassword = typed.trimmed();
        // The typed line is wiped as soon as its trimmed form is in the member, which the
        // destructor wipes later.
        CGlobal::wipe(typed);
    }

    KIV_INFO(QStringLiteral("Adding the certificate"));
    // Must come before connectAndStore: the connection attempt there uses what the adapter holds,
    // while the arguments passed along serve the store.
    m_risAdapter->setZemCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    return connectAndStore(*m_risAdapter, m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
}

int CAddCertificateCommandExecutor::connectAndStore(CRISAdapter& risAdapter, const QString& certificatePath,
                                                    const QString& privateKeyPath,
                                                    const QString& privateKeyPassword)
{
    QString etag;
    QString message;
    int result = 1;
    // Starts as a failure code so that the refusal test below has a defined value even if the call
    // leaves it unwritten.
    int reached = CRedfishLib::Failure;
    if (risAdapter.isZemReachable(etag, &reached)) {
        // Storing comes only after a successful connection, so a certificate that was refused or
        // never tried is not saved. A failed store still returns 1 although the login worked.
        if (risAdapter.updateZemCertificate(certificatePath, privateKeyPath, privateKeyPassword) == 0) {
            message = QStringLiteral(
                "Successfully connected to Zem. Use the command kiv -clearcertificate to clear stored Zem "
                "certificate.");
            result = 0;
        } else {
            message = QStringLiteral("Error while saving certificate to database.");
        }
    } else if (CRedfishLib::isRefusal(reached)) {
        // The processor refused the login made with the certificate.
        message = QStringLiteral(
            "Zem connection was unsuccessful. Try again or verify Zem is in CAC mode and that this "
            "certificate "
            "has been imported");
    } else {
        // No answer, or an error, broken or tampered reply: the certificate
        // was not tried, and the set-up is not to blame.
        risAdapter.reportCommunicationFailure();
        message = NOT_CHECKED;
    }
    CGlobal::printToConsole(message, true);
    KIV_INFO(message);
    // A connection or store that failed is no success.
    return result;
}
