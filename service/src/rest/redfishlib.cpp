/*
 * Sends REST operations to the management processor over a local channel and reduces the outcome
 * to one result code. Construction logs in; after that executeRedfishCall() sends a request,
 * judges it by HTTP status or transport error and, for failures a fresh login may cure, logs in
 * again and repeats the call once. get(), send(), remove() and putCompressed() share m_reply, so a
 * reply must be read before the next of them runs. login() asks the security state over a channel
 * without credentials, and the answer decides how it logs in. The time spent in failing calls is
 * summed for the process, not per object.
 */
#include "rest/redfishlib.h"

#include <QRegularExpression>
#include <atomic>
#include <cstring>

#include "base/errortext.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/zemstatus.h"
#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "smbios/smbios.h"

namespace {

const char kProviderHeader[] = "X-DOVE-RIS-PROVIDER-ID";
const char kProviderValue[] = "KIV-PROVIDER";
const char kSessionsUri[] = "/redfish/v1/SessionService/Sessions/";
const QString kProduction = QStringLiteral("Production");
// As long as the channel's silence: calls failing this long in a row make
// the processor silent.
const qint64 kCallsSilenceMs = 60000;

// The time the calls of this process have spent failing since one was last
// answered.
std::atomic<qint64> gFailingCallsMs{0};

// Bytes up to the first zero byte.
QByteArray untilZero(const char* data, int length)
{
    // Without a zero byte the whole length is taken. Seven bytes holding "{}", a zero and four
    // more bytes give the two bytes "{}".
    const void* zero = std::memchr(data, 0, static_cast<size_t>(length));
    return QByteArray(data, zero ? static_cast<int>(static_cast<const char*>(zero) - data) : length);
}

bool isWord(const QString& operation, const QString& word)
{
    return operation.compare(word, Qt::CaseInsensitive) == 0;
}

}  // namespace

CRedfishLib::CRedfishLib(const QString& userName, const QString& password, bool redfish,
                         const QString& certificatePath, const QString& privateKeyPath,
                         const QString& passPhrase)
    : m_client(nullptr),
      m_userName(userName),
      m_password(password),
      m_certificatePath(certificatePath),
      m_privateKeyPath(privateKeyPath),
      m_passPhrase(passPhrase),
      m_redfish(redfish)
{
    // The channel module stays up as long as this object: another user's
    // last ChanTerminate would close this channel under it, and a stale
    // handle cannot be told from a new channel at the same address.
    ChanInitialize();
    m_reply.Reset(0);
    m_reply.statusCode = 0;
    // login() goes through recreateChannel(), which closes this channel if it exists and makes the
    // one the object goes on with.
    m_channel.Create(0);
    m_requestHeaders.set(kProviderHeader, kProviderValue, true);
    // A failure is logged and not thrown; a later executeRedfishCall() that ends in Unauthorized,
    // for instance, tries the login again.
    const int result = login(false);
    if (result != 0)
        KIV_ERROR(QStringLiteral("Unable to login to Zem %1").arg(result));
}

CRedfishLib::~CRedfishLib()
{
    // Logging out comes first because it needs the channel that is closed next.
    m_client.Logout();
    if (m_channel.channel && m_channel.owned)
        m_channel.Close();
    CGlobal::wipe(m_password);
    CGlobal::wipe(m_passPhrase);
    m_client.Close();
    // Pairs with the ChanInitialize() of the constructor; login() balances its own, so this gives
    // back the one reference the object held.
    ChanTerminate();
}

// -- login ---------------------------------------------------------------------

int CRedfishLib::closeChannel()
{
    m_channel.Close();
    return m_channel.lastResult;
}

int CRedfishLib::recreateChannel()
{
    int status = 0;
    if (m_channel.channel)
        status = m_channel.Close();
    // A channel that fails to close is not replaced: the status of Close() is then what gets
    // logged, stored in lastResult and returned.
    if (status == 0)
        status = m_channel.Create(0);
    m_channel.lastResult = status;
    KIV_INFO(QStringLiteral("Channel create return code is %1").arg(status));
    if (status != 0)
        KIV_ERROR(QStringLiteral("Failed to create channel"));
    return status;
}

int CRedfishLib::attach()
{
    if (m_client.GetTransport())
        m_client.Close();
    // login() takes this value as the login's result when it has neither certificate nor user name
    // outside production; its other callers go by the Login() that follows.
    return m_client.UseLocalServer(&m_channel);
}

void CRedfishLib::handOverToChannel(const CREDENTIALS& record)
{
    // The channel keeps the first credentials it is given for as long as the
    // module is up; these replace them, and a new channel logs in with them.
    ChanUseCredentials(&record);
    // The order matters: the credentials are set above, then the old channel goes, then the new
    // one is made, so that the new one finds them. recreateChannel() closes again only if a handle
    // is still there.
    KIV_INFO(QStringLiteral("Channel close return code is %1").arg(closeChannel()));
    recreateChannel();
}

int CRedfishLib::loginWithCertificate(bool production)
{
    KIV_INFO(QStringLiteral("Passing available Zem certificate to login"));
    QByteArray certificate = m_certificatePath.toUtf8();
    QByteArray privateKey = m_privateKeyPath.toUtf8();
    QByteArray passPhrase = m_passPhrase.toLocal8Bit();
    // The record holds bare pointers into the three byte arrays above, so these must stay alive
    // and unchanged until Login() has returned.
    CREDENTIALS record = {};
    record.CredentialType = CREDENTIAL_CERTIFICATE;
    record.Certificate.pszCertificateFile = certificate.data();
    record.Certificate.pszPrivateKeyFile = privateKey.data();
    // An empty pass phrase goes in as a null pointer, not as an empty string.
    record.Certificate.pszKeyPassword = passPhrase.isEmpty() ? nullptr : passPhrase.data();
    // In production the channel is left unsecured and the certificate reaches the client's Login()
    // alone; in any other state the channel is made anew with the certificate as well.
    if (production) {
        ChanDisableSecurity();
    } else {
        ChanEnableSecurity();
        handOverToChannel(record);
    }
    attach();
    const int result = m_client.Login(&record);
    // Wiped only now, since the record points at these bytes during the login.
    CGlobal::wipe(passPhrase);
    return result;
}

int CRedfishLib::login(bool closeChannelFirst)
{
    // Paired with the ChanTerminate() at the end, so that repeated logins leave the module's use
    // count as they found it. There is no return in between that would skip it.
    ChanInitialize();
    // Secured channels log in only with the credentials of this login: the
    // channel that asks the security state logs in with none, not with those
    // of an earlier login (a changed password would be refused there).
    CREDENTIALS none = {};
    none.CredentialType = CREDENTIAL_NONE;
    ChanUseCredentials(&none);
    if (closeChannelFirst)
        KIV_INFO(QStringLiteral("Channel close return code is %1").arg(closeChannel()));
    // This channel serves the state query below; the branches that secure the channel with
    // credentials replace it before they log in.
    recreateChannel();
    // A channel made while security was switched off is never secured.
    const bool madeUnsecured = ChanSecurityDisabled();

    QString state;
    getSecurityState(state);
    // An unknown state leaves the word empty and so counts as not production: the branches below
    // then switch security on rather than off.
    const bool production = state.compare(kProduction, Qt::CaseInsensitive) == 0;

    // Stays -1 when a user name is set without a password and without a certificate: no login is
    // tried, and the caller sees a failure.
    int result = -1;
    bool withUser = false;
    if (!m_certificatePath.isEmpty()) {
        result = loginWithCertificate(production);
        // The user name is the fallback for a certificate login that failed. If there is no
        // password to go with it, the certificate's result stands.
        withUser = result != 0 && !m_userName.isEmpty();
    } else if (m_userName.isEmpty()) {
        if (!production) {
            ChanEnableSecurity();
            // The channel was made before security was switched on. If security was off at that
            // moment the channel would stay unsecured, so it is made again; otherwise it can be
            // used as it is.
            if (madeUnsecured)
                recreateChannel();
            // No Login() here: with no credentials set, attaching the client is the whole login
            // outside production.
            result = attach();
        } else {
            ChanDisableSecurity();
            KIV_DEBUG(QStringLiteral("Performing login in production mode"));
            attach();
            result = m_client.Login("", "");
        }
    } else {
        withUser = true;
    }

    if (withUser && !m_password.isEmpty()) {
        // In production the supplied pair is left unused and the login is made with empty strings.
        if (production) {
            KIV_INFO(QStringLiteral("Zem is in production mode, passing default credentials"));
            ChanDisableSecurity();
            attach();
            result = m_client.Login("", "");
        } else {
            QByteArray user = m_userName.toUtf8();
            QByteArray password = m_password.toUtf8();
            // As with the certificate, the record points into the local arrays, which must outlive
            // handOverToChannel() and Login(). The password copy is wiped after both.
            CREDENTIALS record = {};
            record.CredentialType = CREDENTIAL_USER_PASSWORD;
            record.User.pszUserName = user.data();
            record.User.pszPassword = password.data();
            ChanEnableSecurity();
            handOverToChannel(record);
            KIV_INFO(QStringLiteral("Passing available Zem credentials to login"));
            attach();
            result = m_client.Login(user.constData(), password.constData());
            CGlobal::wipe(password);
        }
    }
    KIV_INFO(QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(result));
    ChanTerminate();
    return result;
}

void CRedfishLib::relogin()
{
    QString state;
    // getSecurityState() returns true when the state is unknown, so an unknown state ends here
    // just as a state other than production does.
    if (getSecurityState(state) || state.compare(kProduction, Qt::CaseInsensitive) != 0)
        return;
    // The client lets go of its transport before login(true) closes the channel underneath it.
    m_client.Close();
    if (login(true) != 0)
        KIV_ERROR(QStringLiteral("Unable to login to Zem"));
}

void CRedfishLib::setCredentials(const QString& userName, const QString& password)
{
    // The pair is replaced as a whole or not at all: with either part empty, the stored name and
    // password both stay.
    if (userName.isEmpty() || password.isEmpty())
        return;
    m_userName = userName;
    // The old password is wiped before the assignment, after which its buffer could no longer be
    // reached from here.
    CGlobal::wipe(m_password);
    m_password = password;
}

void CRedfishLib::setZemCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                    const QString& passPhrase)
{
    KIV_INFO(QStringLiteral("In setZemCertificate of redfishlib"));
    // The paths are taken even when empty, and an empty certificate path turns the certificate
    // login off. An empty pass phrase, by contrast, keeps the one stored before.
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    if (!passPhrase.isEmpty()) {
        CGlobal::wipe(m_passPhrase);
        m_passPhrase = passPhrase;
    }
}

// -- queries -------------------------------------------------------------------

bool CRedfishLib::getSecurityState(QString& state)
{
    // The state word is written only for the values 3 to 6. Pass in an empty string: for another
    // value the word is left alone, and an old one in it would make the return value say that a
    // state was found.
    switch (Zem::GetSecurityState(&m_channel)) {
        case 3:
            state = kProduction;
            KIV_INFO(QStringLiteral("Zem is in Production mode"));
            break;
        case 4:
            state = QStringLiteral("High Security");
            KIV_INFO(QStringLiteral("Zem is in High Security mode"));
            break;
        case 5:
            state = QStringLiteral("FIPS");
            KIV_INFO(QStringLiteral("Zem is in FIPS mode"));
            break;
        case 6:
            state = QStringLiteral("CNSA");
            KIV_INFO(QStringLiteral("Zem is in CNSA mode"));
            break;
        default:
            KIV_INFO(QStringLiteral("Security State in Zem is unknown"));
    }
    return state.isEmpty();
}

namespace {

// Returns true on failure, like the two public methods built on it, and then leaves generation and
// version as they were. Callers must not read them after a true result unless they set them
// beforehand.
bool readFirmwareVersion(const qvsrv::String& text, int& generation, float& version)
{
    if (text.IsEmpty())
        return true;
    // Static, so the pattern is compiled once and not per call. Its first group must hold the
    // generation as a decimal number, its second the version.
    static const QRegularExpression pattern(FIRMWARE_VERSION_PATTERN);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(text.c_str()));
    if (!match.hasMatch()) {
        KIV_WARN(QStringLiteral("Unable to get firmwareversion"));
        return true;
    }
    generation = match.captured(1).toInt(nullptr, 10);
    version = match.captured(2).toFloat();
    return false;
}

}  // namespace

bool CRedfishLib::getFirmwareVersion(int& generation, float& version)
{
    return readFirmwareVersion(Zem::GetFirmwareVersionString(&m_channel), generation, version);
}

bool CRedfishLib::getFirmwareVersionWithoutSession(int& generation, float& version)
{
    // Hands over no session; being static, it can be called before any CRedfishLib exists and so
    // without a login.
    return readFirmwareVersion(Zem::GetFirmwareVersionString(nullptr), generation, version);
}

bool CRedfishLib::isTpmEnabled()
{
    return !Smbios::Instance().HasOemSecurityFlag();
}

bool CRedfishLib::isProcessorSilent()
{
    return ChanProcessorSilent() != 0;
}

bool CRedfishLib::silenceUnended()
{
    return ChanSilenceUnended() != 0;
}

void CRedfishLib::resetProcessorSilence()
{
    // The failing time has to go as well as the channel's own silence: with 59000 ms left
    // standing, one more failing call of 1000 ms would make the processor silent again at once.
    gFailingCallsMs.store(0);
    ChanResetSilence();
}

bool CRedfishLib::isAnswer(int result)
{
    switch (result) {
        case Success:
        case EmptyReply:
        case NotFound:
        case BadRequest:
        case PreconditionFailed:
        case UnsupportedMediaType:
        case Unauthorized:
            return true;
        // ServerError, OtherStatus and NoJsonObject land here beside the transport errors, so a
        // run of HTTP 500 replies adds to the failing time although something did come back.
        default:
            return false;
    }
}

void CRedfishLib::noteCall(int result, qint64 spentMs)
{
    if (isAnswer(result)) {
        gFailingCallsMs.store(0);
        return;
    }
    // A negative time counts as zero, so that it cannot lower the sum.
    const qint64 spent = spentMs > 0 ? spentMs : 0;
    // fetch_add() returns the sum before the addition, so adding spent again gives this call's own
    // total even if other threads add at the same time. With 45000 ms stored, a failing call of
    // 20000 ms gives 65000 and reaches the limit of 60000.
    if (gFailingCallsMs.fetch_add(spent) + spent >= kCallsSilenceMs)
        ChanNoteCallsFailing();
}

// -- the verbs -----------------------------------------------------------------

int CRedfishLib::mapTransportError(int result)
{
    // The distinction matters to executeRedfishCall(): the first three errors can lead to a new
    // login and a repeated call, while Failure is returned as it is.
    switch (result) {
        case qvsrv::QVSRV_E_IO:
            return InputOutputError;
        case qvsrv::QVSRV_E_ACCESS_DENIED:
            return AccessDenied;
        case qvsrv::QVSRV_E_NO_DRIVER:
            return DriverNotInstalled;
        case qvsrv::QVSRV_OK:
            return Success;
        default:
            return Failure;
    }
}

bool CRedfishLib::isRefusal(int result)
{
    // A secured channel that could not be prepared is denied access as
    // well when its reply failed the seal or its key agreement: only a
    // login the processor refused counts.
    return result == Unauthorized || (result == AccessDenied && ChanLoginRefused());
}

int CRedfishLib::transactionFailed(int result, bool get, const QString* payload)
{
    const QString name = QString::fromLatin1(redfish::Client::GetErrorText(result));
    if (get)
        KIV_ERROR(QStringLiteral("Error value from Transaction is : %1 and error name is %2")
                      .arg(result)
                      .arg(name));
    else
        KIV_ERROR(QStringLiteral("Error value from Transaction is : %1 and error name is is %2")
                      .arg(result)
                      .arg(name));
    if (payload)
        KIV_INFO(
            QStringLiteral("Content provided for the Transaction is : %1").arg(CGlobal::maskUrls(*payload)));
    const int mapped = mapTransportError(result);
    // An HTTP status means that a reply did arrive. executeRedfishCall() makes the same test and
    // then replaces the value mapped here with that of validateOutput(): a 404 becomes NotFound
    // (72).
    if (m_client.LastResult() == qvsrv::QVSRV_E_HTTP_STATUS) {
        KIV_ERROR(QStringLiteral("HTTP status: %1").arg(m_reply.statusCode));
        KIV_INFO(
            QStringLiteral("HTTP status output is: %1").arg(QString::fromUtf8(m_reply.statusText.c_str())));
    }
    return mapped;
}

int CRedfishLib::checkCredentials(const QString& userName, const QString& password)
{
    // A session of its own proves the pair: in the "Production" state this
    // client logs in with the default credentials and never uses them.
    CHIntent request;
    request.setString(QStringLiteral("UserName"), userName);
    request.setString(QStringLiteral("Password"), password);
    QString json = request.toJson();
    QByteArray body = json.toUtf8();
    CGlobal::wipe(json);
    // A reply of its own, so that m_reply keeps what the last call left there.
    redfish::Response reply;
    const int result = m_client.Transaction("POST", kSessionsUri, nullptr, body.constData(),
                                            static_cast<uint32_t>(body.size()), &reply);
    CGlobal::wipe(body);
    // Neither the request nor the reply is logged: one holds the password,
    // the other the new session's token.
    if (result != 0) {
        const int status = reply.statusCode;
        KIV_ERROR(QStringLiteral("Zem refused a session with the credentials supplied (HTTP status %1)")
                      .arg(status));
        // 401 and 403 are the verdict on the pair; anything else goes by the transport error, so
        // that a lost connection is not taken for a wrong password.
        return status == 401 || status == 403 ? Unauthorized : mapTransportError(result);
    }
    const HSharedPtr session =
        CHIntent::fromJsonText(QString::fromUtf8(reply.body.c_str(), static_cast<int>(reply.body.Length())));
    bool ok = false;
    // The new session's path comes from the reply body. If the body cannot be read or names no
    // path, the deletion is skipped; the pair was accepted all the same.
    const QString location = session ? session->getString(QStringLiteral("@odata.id"), ok) : QString();
    if (!location.isEmpty()) {
        const QByteArray path = location.toUtf8();
        redfish::Response removed;
        // A session that cannot be deleted is worth a warning but does not change the result.
        if (m_client.Transaction("DELETE", path.constData(), nullptr, nullptr, 0, &removed) != 0)
            KIV_WARN(QStringLiteral("Unable to delete the session of the credentials check"));
    }
    return Success;
}

int CRedfishLib::get(const QString& uri)
{
    const QByteArray path = uri.toUtf8();
    const int result = m_client.Transaction("GET", path.constData(), nullptr, nullptr, 0, &m_reply);
    return result == 0 ? Success : transactionFailed(result, true, nullptr);
}

int CRedfishLib::send(const QString& method, const QString& uri, const QString& payload)
{
    const QByteArray verb = method.toUtf8();
    const QByteArray path = uri.toUtf8();
    QByteArray body = payload.toUtf8();
    // Counts up to the first zero byte, so nothing after one in the payload is sent.
    const uint32_t length = static_cast<uint32_t>(qstrlen(body.constData()));
    const int result = m_client.Transaction(verb.constData(), path.constData(), &m_requestHeaders,
                                            body.constData(), length, &m_reply);
    // Wipes the UTF-8 copy alone; the caller's payload is still needed for the log if the
    // transaction failed.
    CGlobal::wipe(body);
    return result == 0 ? Success : transactionFailed(result, false, &payload);
}

int CRedfishLib::remove(const QString& uri)
{
    const QByteArray path = uri.toUtf8();
    const int result =
        m_client.Transaction("DELETE", path.constData(), &m_requestHeaders, nullptr, 0, &m_reply);
    return result == 0 ? Success : transactionFailed(result, false, nullptr);
}

int CRedfishLib::putCompressed(const QString& uri, const char* data, int length, bool /*redfish*/)
{
    // A list of its own, because an encoding or content type set in m_requestHeaders would stay
    // there for the following calls of send() and remove(). The data must already be gzip; nothing
    // is compressed here.
    HttpHeaderList headers;
    headers.set(kProviderHeader, kProviderValue, true);
    headers.set("Content-Encoding", "gzip", true);
    headers.set("Content-Type", "application/json", true);
    const QByteArray path = uri.toUtf8();
    // The length is checked before the cast: -1 would otherwise become 4294967295.
    const int result = m_client.Transaction("PUT", path.constData(), &headers, data,
                                            length > 0 ? static_cast<uint32_t>(length) : 0, &m_reply);
    if (result != 0)
        return transactionFailed(result, false, nullptr);
    const QByteArray body(m_reply.body.c_str(), static_cast<int>(m_reply.body.Length()));
    return validateOutput(REST_OP_PUT, m_reply.statusCode, untilZero(body.constData(), body.size()));
}

int CRedfishLib::validateOutput(const QString& operation, int httpStatus, const QByteArray& body)
{
    KIV_INFO(QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2")
                 .arg(operation)
                 .arg(httpStatus));
    int result;
    // These two have no HTTP status of their own, so the number passed in is not looked at.
    if (isWord(operation, REST_OP_BLOB) || isWord(operation, REST_OP_DOWNLOAD_COMPONENT)) {
        result = Success;
    } else {
        switch (httpStatus) {
            case 200:
                // Only a read has to bring JSON: "rawget" with status 200 and the body "OK" gives
                // NoJsonObject (23), while "rawpost" with the same reply gives Success.
                result = isWord(operation, REST_OP_GET) && !body.contains('{') ? NoJsonObject : Success;
                break;
            case 201:
                result = Success;
                break;
            case 412:
                result = PreconditionFailed;
                break;
            case 500:
                result = ServerError;
                break;
            case 204:
                // Not Success but 20: callers that accept an empty reply must test for it, as
                // isAnswer() does.
                result = EmptyReply;
                break;
            case 400:
                result = BadRequest;
                break;
            case 401:
                result = Unauthorized;
                break;
            case 404:
                result = NotFound;
                break;
            case 415:
                result = UnsupportedMediaType;
                break;
            default:
                // Any status not listed, such as 403 or 503, ends up as 32.
                result = OtherStatus;
        }
    }
    KIV_INFO(QStringLiteral("Return value from validateOutput() is %1").arg(result));
    return result;
}

// -- the call ------------------------------------------------------------------

int CRedfishLib::executeRedfishCall(const QString& operation, const QString& link, const QString& payload,
                                    QByteArray& body, QString& etag, int repeated)
{
    KIV_INFO(QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2")
                 .arg(operation, CLogger::loggedName(link)));
    // Neither operation fills m_reply, so its status and body belong to an earlier call and must
    // not be used to judge this one.
    const bool local = isWord(operation, REST_OP_DOWNLOAD_COMPONENT) || isWord(operation, REST_OP_BLOB);
    int result;
    if (isWord(operation, REST_OP_GET)) {
        result = get(link);
    } else if (isWord(operation, REST_OP_POST)) {
        result = send(QStringLiteral("POST"), link, payload);
    } else if (isWord(operation, REST_OP_PATCH)) {
        result = send(QStringLiteral("PATCH"), link, payload);
    } else if (isWord(operation, REST_OP_PUT)) {
        result = send(QStringLiteral("PUT"), link, payload);
    } else if (isWord(operation, REST_OP_DOWNLOAD_COMPONENT)) {
        result = downloadComponent(link, payload);
    } else if (isWord(operation, REST_OP_DELETE)) {
        result = remove(link);
    } else if (isWord(operation, REST_OP_BLOB)) {
        result = executeBlobCommand(link, body);
    } else {
        KIV_ERROR(QStringLiteral("The provided operation does not correspond to any of the existing calls"));
        // Leaves at once: body and etag stay as the caller passed them, and no new login is tried.
        return Failure;
    }

    // The first ETag field; a quoted tag (weak or strong) without its quotes.
    etag.clear();
    const HttpHeaderList::Entry* field = m_reply.headers.find("ETag");
    if (field != m_reply.headers.end()) {
        etag = QString::fromUtf8(field->value.c_str());
        // W/"5A" splits at the quotes into W/, 5A and an empty part; part 1 is the tag.
        if (etag.contains(QLatin1Char('"')))
            etag = etag.section(QLatin1Char('"'), 1, 1);
    }

    // Without a reply, after a pure transport failure, body is left as it was and the mapped error
    // stands.
    if (!local && (result == Success || m_client.LastResult() == qvsrv::QVSRV_E_HTTP_STATUS)) {
        body = untilZero(m_reply.body.c_str(), static_cast<int>(m_reply.body.Length()));
        result = validateOutput(operation, m_reply.statusCode, body);
    }

    QString state;
    getSecurityState(state);
    const bool production = state.compare(kProduction, Qt::CaseInsensitive) == 0;
    // Picks the failures a new login may cure. Access denied counts only if there is a password
    // pair or certificate to log in with, and an I/O error only outside production. Downloads and
    // BLOB commands return just Success or Failure and so never get here.
    const bool again = result == Unauthorized || result == DriverNotInstalled ||
                       (result == AccessDenied &&
                        ((!m_userName.isEmpty() && !m_password.isEmpty()) || !m_certificatePath.isEmpty())) ||
                       (result == InputOutputError && !production);
    if (again) {
        m_client.Close();
        // If this login fails, the result of the first try is returned. If it succeeds on the
        // second pass, the call is not sent a third time, but the client is logged in for the next
        // one.
        if (login(true) != 0) {
            KIV_ERROR(QStringLiteral("Unable to login to Zem"));
        } else if (repeated < 1) {
            // Clears what the failed try put into the body before the second one fills it.
            body.clear();
            result = executeRedfishCall(operation, link, payload, body, etag, 1);
        }
    }
    return result;
}
