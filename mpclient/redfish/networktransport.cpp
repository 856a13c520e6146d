/*
 * Sends Redfish requests to a server over HTTPS and keeps the outcome of the last step in status_.
 * The constructor normalizes the server text and hands it to the HTTP client, and each request
 * then overwrites status_, which is all that IsConnected looks at. Login with a public-key
 * credential fetches a certificate login page in place of the base class's login.
 */
#include "redfish/networktransport.h"

#include <cctype>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "net/url.h"
#include "redfish/redfishclient.h"

namespace redfish {

namespace {

const char kCertificateLogin[] = "/html/login_cert.html";

}  // namespace

NetworkTransport::NetworkTransport(Client* client, const char* server)
    : Transport(client), status_(qvsrv::QVSRV_E_BAD_SERVER_NAME)
{
    qvsrv::Url url;
    if (qvsrv::Url::Parse(url, server)) {
        // Whatever scheme the text had, https is used. The user information is dropped before
        // server_ is built, so the kept address holds no password.
        url.scheme = "https";
        url.userName.Clear();
        url.password.Clear();
        server_ = qvsrv::Url::ToString(url);
        status_ = http_.Connect(url);
    }
    if (status_ != qvsrv::QVSRV_OK)
        QVSRV_DEBUG(DBG_ERROR, "redfish::NetworkTransport: Invalid server: %s\n",
                    qvsrv::Url::Masked(server).c_str());
}

NetworkTransport::~NetworkTransport() = default;

bool NetworkTransport::IsConnected()
{
    return status_ == qvsrv::QVSRV_OK;
}

int32_t NetworkTransport::SendRequest(Request& request, Response& response)
{
    if (!client_->SessionToken().IsEmpty())
        request.headers.set("X-Auth-Token", client_->SessionToken().c_str(), true);
    // The response is read only after a successful send. IsConnected thus turns false after a
    // failed exchange and true again after the next good one.
    status_ = http_.SendRequest(request);
    if (status_ == qvsrv::QVSRV_OK)
        status_ = http_.ReceiveResponse(response);
    response.result = status_;
    return status_;
}

int32_t NetworkTransport::Login()
{
    if (credentials_.CredentialType != CREDENTIAL_PUBLIC_KEY)
        return Transport::Login();
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Transport::Login: Creating session\n");
    // The certificate goes with a new TLS connection.
    http_.Close();
    int32_t r = http_.UseCredentials(credentials_);
    Response response;
    if (r == qvsrv::QVSRV_OK) {
        // Transaction takes the path through the client, and the session is taken from the reply
        // only if it succeeded.
        r = client_->Transaction("GET", kCertificateLogin, nullptr, nullptr, 0, &response);
        if (r == qvsrv::QVSRV_OK)
            TakeSession(response);
    }
    // Runs after success and failure alike: the certificate is withdrawn and its connection
    // closed, so it serves this one login.
    CREDENTIALS none = {};
    none.CredentialType = CREDENTIAL_NONE;
    http_.UseCredentials(none);
    http_.Close();
    if (r != qvsrv::QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Login failed\n");
        return r;
    }
    // The session's own segment of its location in lower case.
    qvsrv::String& location = client_->location_;
    // For "/a/B/XY9/" the trailing slash is skipped, so end is 8, the slash before the segment is
    // at 4, and 5 to 7 are changed, giving "/a/B/xy9/". An empty location leaves the loop with
    // nothing to do.
    uint32_t end = location.Length();
    if (end > 0 && location[end - 1] == '/')
        --end;
    uint32_t slash = end > 0 ? location.FindLast('/', end - 1) : qvsrv::String::npos;
    uint32_t begin = slash == qvsrv::String::npos ? 0 : slash + 1;
    char* text = location.Data();
    for (uint32_t i = begin; i < end; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return qvsrv::QVSRV_OK;
}

}  // namespace redfish
