/*
 * Holds the processed credentials and runs the login and logout exchanges for a client, leaving
 * the actual sending to derived classes. Login builds a JSON body and calls the client's
 * Transaction, which comes back to this object's SendRequest; TakeSession then writes the reply's
 * token and location into the client. Logout deletes the session at that location. UseCredentials
 * has to come before Login, which understands only processed records.
 */
#include "redfish/redfishtransport.h"

#include <cstring>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/secret.h"
#include "redfish/redfishclient.h"

namespace redfish {

namespace {

// Login posts here to create a session; the Location header of the reply then names the session
// that Logout deletes.
const char kSessionsUri[] = "/redfish/v1/SessionService/Sessions/";

// A text as the contents of a JSON string: quote, backslash and control
// characters escaped.
void appendJsonString(qvsrv::String& out, const char* text)
{
    static const char kHex[] = "0123456789abcdef";
    // Bytes are read as unsigned, so those from 0x80 up, as in UTF-8 text, aren't mistaken for
    // control characters and pass through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
            case '"':
                out.Append("\\\"");
                break;
            case '\\':
                out.Append("\\\\");
                break;
            case '\b':
                out.Append("\\b");
                break;
            case '\f':
                out.Append("\\f");
                break;
            case '\n':
                out.Append("\\n");
                break;
            case '\r':
                out.Append("\\r");
                break;
            case '\t':
                out.Append("\\t");
                break;
            default:
                if (*p < 0x20) {
                    char escape[7] = {'\\', 'u', '0', '0', kHex[*p >> 4], kHex[*p & 15], '\0'};
                    out.Append(escape);
                } else {
                    out.Append(p, 1);
                }
        }
    }
}

}  // namespace

// The record is value-initialized because UseCredentials and the destructor both free it, possibly
// before anything was put in.
Transport::Transport(Client* client) : client_(client), credentials_() {}

Transport::~Transport()
{
    FreeCredentials(&credentials_);
}

int32_t Transport::UseCredentials(const CREDENTIALS& credentials)
{
    // The old record is released before the new one is processed, so a failure doesn't leave the
    // earlier credentials in use.
    FreeCredentials(&credentials_);
    QVSRV_DEBUG(DBG_DETAIL, "redfish::Transport::UseCredentials: Using type %d credentials\n",
                static_cast<int>(credentials.CredentialType));
    return ProcessCredentials(&credentials, &credentials_);
}

bool Transport::IsConnected()
{
    return false;
}

// The base class can't send; a derived class has to override this for Login and Logout to reach a
// server.
int32_t Transport::SendRequest(Request& /*request*/, Response& /*response*/)
{
    return qvsrv::QVSRV_E_NOT_SUPPORTED;
}

void Transport::TakeSession(const Response& response)
{
    if (response.result != 0)
        return;
    qvsrv::String token = response.headers.get("X-Auth-Token");
    // A header missing from the reply leaves the client's present value alone.
    if (!token.IsEmpty())
        client_->token_ = token;
    qvsrv::String location = response.headers.get("Location");
    if (!location.IsEmpty()) {
        qvsrv::String path = PathOfUrl(location);
        // Only the path is needed, as requests go through a transport already tied to its server.
        // The header's full text is the fallback when no path can be found in it.
        client_->location_ = path.IsEmpty() ? location : path;
    }
}

int32_t Transport::Login()
{
    // A plain CREDENTIAL_USER_PASSWORD has no case here and would end in the default branch: the
    // record is expected in its encoded form.
    switch (credentials_.CredentialType) {
        case CREDENTIAL_NONE:
            QVSRV_DEBUG(DBG_DETAIL, "redfish::Transport::Login: Not using credentials\n");
            return qvsrv::QVSRV_OK;
        case CREDENTIAL_USER_PASSWORD_ENCODED: {
            char* userName = nullptr;
            char* password = nullptr;
            if (client_->m_SecurityDisabled) {
                // Empty texts are allocated, not literals, so that both branches can share the
                // null check and the release at the end.
                userName = qvsrv::StrDup("");
                password = qvsrv::StrDup("");
            } else {
                userName = qvsrv::DecodeSecret(credentials_.User.pszUserName);
                password = qvsrv::DecodeSecret(credentials_.User.pszPassword);
            }
            QVSRV_DEBUG(DBG_INFO, "redfish::Transport::Login: ChanSecurityDisabled = %d\n",
                        client_->m_SecurityDisabled);
            int32_t r;
            if (!userName || !password) {
                QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Invalid credential encoding\n");
                r = qvsrv::QVSRV_E_ACCESS_DENIED;
            } else {
                QVSRV_DEBUG(DBG_DETAIL, "redfish::Transport::Login: Creating session\n");
                qvsrv::String body("{\"UserName\":\"");
                // Escaping keeps a quote or backslash in the name or password from ending the JSON
                // string early. It also leaves no raw line feed in the body, so Transaction's
                // line-end conversion doesn't touch it.
                appendJsonString(body, userName);
                body.Append("\",\"Password\":\"");
                appendJsonString(body, password);
                body.Append("\"}");
                Response response;
                r = client_->Transaction("POST", kSessionsUri, nullptr, body.c_str(), body.Length(),
                                         &response);
                WipeText(body);
                // Transaction reports a status outside 200 to 299 as an error too, so r == 0 means
                // the server accepted the session request.
                if (r == 0)
                    TakeSession(response);
                else
                    QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Login failed\n");
            }
            qvsrv::FreeSecret(userName);
            qvsrv::FreeSecret(password);
            return r;
        }
        case CREDENTIAL_PUBLIC_KEY:
            QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Unexpected certificate credentials\n");
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
        case CREDENTIAL_SESSION_TOKEN:
            if (credentials_.Token[0] && credentials_.TokenLength) {
                QVSRV_DEBUG(DBG_DETAIL, "redfish::Transport::Login: Using existing session\n");
                // No request is sent, so a stale token shows up only with the first real one.
                // Clearing endSession_ makes the client's destructor leave this session open.
                client_->token_.Assign(credentials_.Token);
                client_->endSession_ = 0;
                return qvsrv::QVSRV_OK;
            }
            QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Invalid session token\n");
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
        default:
            QVSRV_DEBUG(DBG_ERROR, "redfish::Transport::Login: Invalid credential type (%d)\n",
                        static_cast<int>(credentials_.CredentialType));
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
    }
}

int32_t Transport::Logout()
{
    // Without a token there is nothing to end, which counts as success. With a token but no
    // location, the session can't be addressed, and that is an error.
    if (client_->token_.IsEmpty())
        return qvsrv::QVSRV_OK;
    if (client_->location_.IsEmpty())
        return qvsrv::QVSRV_E_NOT_SUPPORTED;
    // A local copy keeps the URI independent of the client's field during the call. The client
    // still holds its token at this point, so the DELETE is sent with it.
    qvsrv::String location(client_->location_);
    Response response;
    return client_->Transaction("DELETE", location.c_str(), nullptr, nullptr, 0, &response);
}

}  // namespace redfish
