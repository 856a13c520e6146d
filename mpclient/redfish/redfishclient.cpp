/*
 * Turns calls into Redfish requests and hands them to one transport, which SetServerName or
 * UseLocalServer must create before a login or request can work. Login gives the credentials to
 * the transport, which posts the session request back through Transaction and stores the token and
 * location it receives in this object. Both Transaction forms meet in Exchange, which adds the
 * token, sends, follows one redirect and turns a status outside 200 to 299 into an error. Done
 * keeps each result it is given for LastResult. Close brings the object back to its unconnected
 * state, so that another server can be chosen.
 */
#include "redfish/redfishclient.h"

#include <cstring>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "net/url.h"
#include "net/vnic.h"
#include "redfish/localtransport.h"
#include "redfish/networktransport.h"
#include "redfish/redfishtransport.h"

namespace redfish {

Client::Client(const char* serverName)
    : lastResult_(qvsrv::QVSRV_E_FAIL),
      m_SecurityDisabled(0),
      endSession_(1),
      noODataVersion_(0),
      transport_(nullptr)
{
    // A constructor can't return a code, so a refused name shows only in LastResult and in a null
    // transport.
    if (serverName)
        SetServerName(serverName);
}

Client::~Client()
{
    // A session taken over by SetSession or by a session-token login has endSession_ 0 and stays
    // open on the server. Logout has to run before the delete because it sends its request through
    // the transport.
    if (endSession_ && transport_)
        Logout();
    delete transport_;
}

int32_t Client::SetServerName(const char* name)
{
    // The transport is chosen once; changing the server takes a Close first. A failure further
    // down leaves transport_ null, so the call can be repeated with another name.
    if (transport_)
        return Done(qvsrv::QVSRV_E_NOT_SUPPORTED);
    if (!name || !*name)
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::SetServerName: %s\n", qvsrv::Url::Masked(name).c_str());
    qvsrv::String server(name);
    if (server.CompareNoCase("local:") == 0)
        server = "chan:";
    // "vnic:" stands for an address looked up at run time and becomes an ordinary https URL. The
    // port is written only when it differs from the https default: 8443 appends ":8443", while 0
    // and 443 append nothing.
    if (server.CompareNoCase("vnic:") == 0) {
        qvsrv::String address = Zem::VNIC::GetAddress();
        if (address.IsEmpty())
            return Done(qvsrv::QVSRV_E_BAD_SERVER_NAME);
        server = "https://";
        server.Append(address);
        uint16_t port = Zem::VNIC::GetPort();
        if (port != 0 && port != 443)
            server.AppendFormat(":%d", port);
    }
    if (server.CompareNoCase("chan:") == 0) {
        ChanInitialize();
        transport_ = new LocalTransport(this, nullptr);
    } else {
        transport_ = new NetworkTransport(this, server.c_str());
    }
    return Done(qvsrv::QVSRV_OK);
}

int32_t Client::UseLocalServer(MPIF::Session* session)
{
    if (transport_)
        return Done(qvsrv::QVSRV_E_NOT_SUPPORTED);
    if (!session)
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::UseLocalServer: Using existing channel\n");
    ChanInitialize();
    transport_ = new LocalTransport(this, session);
    return Done(qvsrv::QVSRV_OK);
}

// Runs in two steps: the transport first converts the record into its own held form, then logs in
// with that. A client that already has a token is refused, so a new login needs Logout or Close
// before it.
int32_t Client::Login(const CREDENTIALS* credentials)
{
    if (!transport_)
        return Done(qvsrv::QVSRV_E_NOT_CONNECTED);
    if (!token_.IsEmpty())
        return Done(qvsrv::QVSRV_E_NOT_SUPPORTED);
    if (!credentials)
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    int32_t r = transport_->UseCredentials(*credentials);
    if (r == 0)
        r = transport_->Login();
    if (r == 0) {
        if (!token_.IsEmpty())
            QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Login: AuthToken = (hidden)\n");
        else
            QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Login: No AuthToken generated\n");
        if (!location_.IsEmpty())
            QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Login: Location  = %s\n", location_.c_str());
    }
    return Done(r);
}

int32_t Client::Login(const char* userName, const char* password)
{
    if (!transport_)
        return Done(qvsrv::QVSRV_E_NOT_CONNECTED);
    if (!token_.IsEmpty())
        return Done(qvsrv::QVSRV_E_NOT_SUPPORTED);
    // Must be set before the inner Login, since Transport::Login reads it to decide between the
    // real name and password and empty ones. When security is disabled, a null name or password is
    // accepted here.
    m_SecurityDisabled = ChanSecurityDisabled() ? 1 : 0;
    QVSRV_DEBUG(DBG_INFO, "redfish::Client::Login: m_SecurityDisabled = %d\n", m_SecurityDisabled);
    if (!m_SecurityDisabled && (!userName || !*userName || !password))
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Login: UserName = %s\n", userName ? userName : "");
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Login: Password = (hidden)\n");
    CREDENTIALS credentials = {};
    credentials.CredentialType = CREDENTIAL_USER_PASSWORD;
    credentials.User.pszUserName = const_cast<char*>(userName);
    credentials.User.pszPassword = const_cast<char*>(password);
    return Login(&credentials);
}

int32_t Client::LoginWithText(const char* text)
{
    if (!text || !*text)
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    // The first colon splits the text, so a password may contain colons but a user name can't:
    // "admin:a:b" gives user "admin" and password "a:b".
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    qvsrv::String userName(text, colon);
    qvsrv::String password(colon + 1);
    int32_t r = Login(userName.c_str(), password.c_str());
    // The password copy made here is wiped on success and on failure alike; the caller's text is
    // left as it was.
    WipeText(password);
    return r;
}

// Takes over a session opened elsewhere, without contacting the server. The location may be null
// but not empty; without one, Logout has no URI to delete and reports QVSRV_E_NOT_SUPPORTED.
int32_t Client::SetSession(const char* token, const char* location)
{
    if (!transport_)
        return Done(qvsrv::QVSRV_E_NOT_CONNECTED);
    if (!token_.IsEmpty())
        return Done(qvsrv::QVSRV_E_NOT_SUPPORTED);
    if (!token || !*token || (location && !*location))
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    token_.Assign(token);
    location_.Assign(location);
    endSession_ = 0;
    return Done(qvsrv::QVSRV_OK);
}

int32_t Client::Logout()
{
    if (!transport_)
        return Done(qvsrv::QVSRV_E_NOT_CONNECTED);
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Logout: Ending session\n");
    // The transport's request needs both token and location, so they are cleared only afterwards.
    // They are cleared even when the server couldn't be told, which lets the client log in again.
    int32_t r = transport_->Logout();
    WipeText(token_);
    location_.Clear();
    return Done(r);
}

void Client::Close()
{
    // Unlike the destructor, this doesn't look at endSession_: a session that was taken over is
    // ended too if its location is known.
    if (transport_)
        Logout();
    delete transport_;
    transport_ = nullptr;
    defaultHeaders_.clear();
    lastResult_ = qvsrv::QVSRV_E_FAIL;
    endSession_ = 1;
    noODataVersion_ = 0;
    m_SecurityDisabled = 0;
}

const char* Client::GetErrorText(int32_t code)
{
    return qvsrv::ErrorText(code);
}

int32_t Client::Transaction(const char* method, const char* uri, const HttpHeaderList* extraHeaders,
                            const void* body, uint32_t length, Response* response)
{
    if (!transport_)
        return Done(qvsrv::QVSRV_E_NOT_CONNECTED);
    // Body and length must agree: a body needs a nonzero length, and a missing body needs length
    // 0.
    if (!method || !*method || !uri || !*uri || (body && length == 0) || (!body && length != 0))
        return Done(qvsrv::QVSRV_E_INVALID_PARAMETER);
    Request request;
    request.method.Assign(method);
    request.uri.Assign(uri);
    request.headers.merge(defaultHeaders_);
    if (extraHeaders)
        request.headers.merge(*extraHeaders);
    if (body) {
        request.body.Assign(body, length);
        bool typed = request.headers.find("Content-Type") != request.headers.end() ||
                     request.headers.find("Content-Encoding") != request.headers.end();
        // Bare line feeds become CR LF only when the caller's headers describe no content type or
        // encoding and the body has no carriage return yet. This must come before Content-Length
        // is computed: "{\n}" grows from 3 bytes to 4, and 4 is what gets sent.
        if (!typed && request.body.Find('\n') != qvsrv::String::npos &&
            request.body.Find('\r') == qvsrv::String::npos)
            request.body.ReplaceAll("\n", "\r\n");
        request.headers.set("Content-Type", "application/json", false);
        qvsrv::String contentLength;
        contentLength.Format("%lu", static_cast<unsigned long>(request.body.Length()));
        request.headers.set("Content-Length", contentLength.c_str(), true);
    }
    int32_t r = Exchange(&request, response);
    // The body may hold a password, as in a login, so this copy is wiped once the exchange is
    // over.
    WipeText(request.body);
    return Done(r);
}

int32_t Client::Transaction(Request* request, Response* response)
{
    return Done(Exchange(request, response));
}

// Returns its result without recording it; both callers pass it to Done. The request is changed in
// place: headers are added, and a redirect replaces its URI.
int32_t Client::Exchange(Request* request, Response* response)
{
    if (!transport_)
        return qvsrv::QVSRV_E_NOT_CONNECTED;
    if (!request || !response)
        return qvsrv::QVSRV_E_INVALID_PARAMETER;
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Client::Transaction: %s %s\n", request->method.c_str(),
                request->uri.c_str());
    if (!token_.IsEmpty())
        request->headers.set("X-Auth-Token", token_.c_str(), true);
    if (!noODataVersion_)
        request->headers.set("OData-Version", "4.0", true);
    response->result = transport_->SendRequest(*request, *response);
    // A 308 is followed once, by path only, so the repeat goes through the same transport with the
    // same headers and body. A second 308, or one without a usable Location, ends as
    // QVSRV_E_HTTP_STATUS below.
    if (response->result == 0 && response->statusCode == 308) {
        qvsrv::String path = PathOfUrl(response->headers.get("Location"));
        if (!path.IsEmpty()) {
            request->uri = path;
            QVSRV_DEBUG(DBG_INFO, "redfish::Client::Transaction: Redirect to %s\n", path.c_str());
            response->result = transport_->SendRequest(*request, *response);
        }
    }
    if (response->result == 0 && (response->statusCode < 200 || response->statusCode > 299))
        response->result = qvsrv::QVSRV_E_HTTP_STATUS;
    return response->result;
}

}  // namespace redfish
