/*
 * Sends Redfish requests as HTTP/1.1 text over an MPIF channel and parses the reply text.
 * SendRequest opens the channel if needed, takes the channel's session id as token when the client
 * has none, builds the text, passes it to the BLOB operation and parses what comes back. The token
 * lives in the client, while channelToken_ records that it came from the channel and may therefore
 * be replaced when the channel gets a new id. Login prefers that token and falls back to the base
 * class's login only without one.
 */
#include "redfish/localtransport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/allocation.h"
#include "base/buffer.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/strutil.h"
#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifcommands.h"
#include "commands/zemblob.h"
#include "crypto/credentials.h"
#include "redfish/redfishclient.h"

namespace redfish {

namespace {

const uint32_t kSessionKeySize = 64;
const int kUnauthorized = 401;

// The end of the line that starts at position: a carriage return, a line
// feed or the end of the data; next is where the following line starts.
size_t lineEnd(const char* data, size_t length, size_t position, size_t* next)
{
    // For "A\r\nB" from 0 the end is 1 and next is 3, as a CR LF pair counts as one line break. At
    // the end of the data both equal length, which stops the caller's loop.
    size_t end = position;
    while (end < length && data[end] != '\r' && data[end] != '\n')
        ++end;
    size_t after = end;
    if (after < length) {
        if (data[after] == '\r' && after + 1 < length && data[after + 1] == '\n')
            after += 2;
        else
            after += 1;
    }
    *next = after;
    return end;
}

}  // namespace

LocalTransport::LocalTransport(Client* client, MPIF::Session* session)
    : Transport(client), session_(session ? session : &own_), tokenTried_(false), channelToken_(false)
{
}

LocalTransport::~LocalTransport()
{
    // Only the transport's own session is closed here; one passed to the constructor stays open
    // for its owner.
    if (own_.channel && own_.owned)
        own_.Close();
    ChanTerminate();
}

bool LocalTransport::IsConnected()
{
    // A channel pointer alone does not show that the other side still answers, so a command is run
    // and lastResult is read after it. Each call therefore costs an exchange.
    if (session_->channel) {
        MPIF::CMD::GetPellixInfo liveness(session_);
        liveness.Execute(0);
    }
    return session_->channel && session_->lastResult == 0;
}

bool LocalTransport::OpenChannel()
{
    // Closing first drops a channel that no longer works. This also applies to a session passed in
    // by the caller, which gets its new channel here.
    session_->Close();
    session_->Create(0);
    if (!session_->channel || session_->lastResult != 0)
        return false;
    return IsConnected();
}

void LocalTransport::TryChannelToken()
{
    if (tokenTried_)
        return;
    // Set before the checks, so the channel is asked at most once until Logout clears the flag,
    // even if there was no channel or no key.
    tokenTried_ = true;
    // A token the client already has takes precedence and is left alone.
    if (!client_->token_.IsEmpty() || !session_->channel)
        return;
    uint8_t key[kSessionKeySize] = {};
    uint32_t length = sizeof key;
    if (ChanGetSessionKey(session_->channel, key, &length) == 0) {
        // The length goes in as the buffer size and comes back as the key's length. It is capped
        // so that a larger reported value, say 80, still copies only the 64 bytes of the buffer.
        client_->token_.Assign(key, length < sizeof key ? length : sizeof key);
        client_->endSession_ = 0;
        channelToken_ = true;
        QVSRV_DEBUG(DBG_INFO, "redfish::LocalTransport: Using MPIF session token\n");
    } else {
        client_->token_.Clear();
    }
    qvsrv::SecureZero(key, sizeof key);
}

bool LocalTransport::RefreshChannelToken()
{
    // A token from a Redfish login is never replaced here, because channelToken_ is set only when
    // TryChannelToken took the channel's key.
    if (!channelToken_ || client_->token_.IsEmpty() || !session_->channel)
        return false;
    uint8_t key[kSessionKeySize] = {};
    uint32_t length = sizeof key;
    bool changed = false;
    if (ChanGetSessionKey(session_->channel, key, &length) == 0) {
        length = length < sizeof key ? length : sizeof key;
        // The lengths are compared first, so memcmp runs only over bytes that both keys have. If
        // the channel gives no key, the old token stays and the result is false.
        changed =
            length != client_->token_.Length() || std::memcmp(key, client_->token_.c_str(), length) != 0;
        if (changed) {
            client_->token_.Assign(key, length);
            QVSRV_DEBUG(DBG_INFO, "redfish::LocalTransport: Using the channel's new session token\n");
        }
    }
    qvsrv::SecureZero(key, sizeof key);
    return changed;
}

int32_t LocalTransport::UseCredentials(const CREDENTIALS& credentials)
{
    // The channel logs in with the same credentials, unless its security is
    // off, the processor is too old for it or it has credentials already.
    if (!ChanCredentialsInPlace()) {
        int status = ChanUseCredentials(&credentials);
        if (status != 0)
            return ResultOfChannelStatus(status);
    }
    // Reached only when the channel has accepted the credentials or had some in place; after a
    // refusal the base class does not get them.
    return Transport::UseCredentials(credentials);
}

int32_t LocalTransport::Login()
{
    // An existing channel is only tested, not reopened: if it does not answer, Login fails with
    // the channel's status.
    bool connected = session_->channel ? IsConnected() : OpenChannel();
    if (!connected)
        return ResultOfChannelStatus(session_->lastResult);
    TryChannelToken();
    if (!client_->token_.IsEmpty())
        return qvsrv::QVSRV_OK;
    return Transport::Login();
}

int32_t LocalTransport::Logout()
{
    if (!session_->channel)
        return qvsrv::QVSRV_OK;
    // The base class logs out while the channel is still open, since a request sent after the
    // close would make SendRequest open a new one. A session passed in stays open.
    int32_t r = Transport::Logout();
    if (session_ == &own_)
        own_.Close();
    // Clearing both flags lets the next login ask the channel for its key again.
    tokenTried_ = false;
    channelToken_ = false;
    return r;
}

qvsrv::String LocalTransport::RequestText(const Request& request)
{
    // The 32 covers the fixed parts, which take 14 bytes: one blank, 11 for the version with its
    // blank and line break, and 2 for the empty line.
    uint64_t reserve = request.headers.textSize() + request.method.Length() + request.uri.Length() +
                       request.body.Length() + 32;
    qvsrv::String text = qvsrv::String::WithCapacity(static_cast<uint32_t>(reserve));
    // StrUpper changes the text in place, so it works on a copy and the caller's request keeps its
    // spelling.
    qvsrv::String method(request.method);
    qvsrv::StrUpper(method.Data());
    text.Append(method);
    text.Append(" ");
    text.Append(request.uri);
    text.Append(" HTTP/1.1\r\n");
    for (const HttpHeaderList::Entry& e : request.headers) {
        text.Append(e.name);
        text.Append(": ");
        text.Append(e.value);
        text.Append("\r\n");
    }
    text.Append("\r\n");
    text.Append(request.body);
    return text;
}

int32_t LocalTransport::ParseHttpResponse(const void* bytes, size_t length, Response& response)
{
    // The result starts as a failure and becomes QVSRV_OK only at the very end, so each early
    // return reports a format error. The status code may be filled in by then; callers have to go
    // by the result.
    response.Reset(qvsrv::QVSRV_E_INVALID_FORMAT);
    const char* data = static_cast<const char*>(bytes);
    if (!data || length < 9 || std::memcmp(data, "HTTP/1.1 ", 9) != 0) {
        QVSRV_DEBUG(DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1\n");
        return response.result;
    }
    size_t next;
    size_t end = lineEnd(data, length, 9, &next);
    // In "HTTP/1.1 200 OK" the line ends at 15, so the number field is "200 " and the text starts
    // at 13. In "HTTP/1.1 200" the line ends at 12, so the text starts there and is empty. The
    // field has at most 4 characters, which leaves the fifth byte of number as the terminator.
    size_t textStart = end - 9 < 4 ? end : 13;
    char number[5] = {};
    std::memcpy(number, data + 9, textStart - 9);
    int code = std::atoi(number);
    if (code < 100 || code > 999) {
        QVSRV_DEBUG(DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: Invalid status code\n");
        return response.result;
    }
    response.statusCode = code;
    QVSRV_DEBUG(DBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status code = %d\n", code);
    response.statusText.Assign(data + textStart, static_cast<uint32_t>(end - textStart));
    QVSRV_DEBUG(DBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status text = %s\n",
                response.statusText.c_str());

    size_t position = next;
    size_t fields = 0;
    while (position < length) {
        end = lineEnd(data, length, position, &next);
        // An empty line ends the headers, and the body starts right after it. If the data ends
        // without one, there is no body.
        if (end == position) {
            position = next;
            break;
        }
        // The search is limited to this line, so a colon in a later line cannot be taken for its
        // separator.
        const void* colon = std::memchr(data + position, ':', end - position);
        if (!colon) {
            QVSRV_DEBUG(DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: Header line has no colon\n");
            return response.result;
        }
        const char* separator = static_cast<const char*>(colon);
        qvsrv::String name(data + position, separator);
        qvsrv::String value(separator + 1, data + end);
        response.headers.add(name.c_str(), value.c_str());
        ++fields;
        position = next;
    }
    if (fields == 0) {
        QVSRV_DEBUG(DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: No headers found\n");
        return response.result;
    }
    // Everything after the empty line is the body; no length or encoding header is consulted.
    if (position < length) {
        response.body.Assign(data + position, static_cast<uint32_t>(length - position));
        QVSRV_DEBUG(DBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
                    static_cast<unsigned long>(response.body.Length()));
    }
    response.result = qvsrv::QVSRV_OK;
    return response.result;
}

int32_t LocalTransport::SendRequest(Request& request, Response& response)
{
    // A line break or blank in the target would start another header line
    // or field; such a request is never sent.
    if (!IsRequestTarget(request.uri)) {
        QVSRV_DEBUG(DBG_ERROR,
                    "redfish::LocalTransport::SendRequest: The request target holds characters a "
                    "request line cannot carry\n");
        response.Reset(qvsrv::QVSRV_E_INVALID_PARAMETER);
        return response.result;
    }
    if (!session_->channel && !OpenChannel()) {
        response.result = ResultOfChannelStatus(session_->lastResult);
        return response.result;
    }
    TryChannelToken();
    // Every preparation of the channel logs in afresh: its session id, when
    // it is the token, is read before each request.
    RefreshChannelToken();

    // The transport's fields go on a copy: a resent request gets them once.
    Request sent;
    sent.method = request.method;
    sent.uri = request.uri;
    sent.headers = request.headers;
    sent.body = request.body;
    sent.headers.set("Host", "127.0.0.1", true);
    sent.headers.set("Accept", "*/*", true);
    sent.headers.set("Accept-Encoding", "identity", false);
    sent.headers.set("Connection", "Keep-Alive", true);
    sent.headers.set("User-Agent", "zavodedi/1.8.1.0 (VMware)", true);

    // At most two rounds: the second happens only after a 401 and only if the channel has a new
    // session id.
    for (int attempt = 0;; ++attempt) {
        // Set inside the loop, so the second round carries the token that RefreshChannelToken has
        // just stored. The text is built anew for the same reason.
        if (!client_->token_.IsEmpty())
            sent.headers.set("X-Auth-Token", client_->token_.c_str(), true);
        qvsrv::String text = RequestText(sent);
        qvsrv::Buffer reply;
        uint32_t r = Zem::BLOB::Redfish(session_, text.c_str(), text.Length(), reply);
        // The text holds the token and the body, so it is wiped as soon as the exchange is over.
        WipeText(text);
        if (r == Zem::BLOB::kOk) {
            ParseHttpResponse(reply.Data(), static_cast<size_t>(reply.Length()), response);
        } else if (r == Zem::BLOB::kTransactionFailed) {
            int32_t mapped = ResultOfChannelStatus(session_->lastResult);
            // A failed exchange is never read as a success.
            response.result = mapped != 0 ? mapped : qvsrv::QVSRV_E_FAIL;
        } else {
            response.result = qvsrv::QVSRV_E_FAIL;
        }
        if (reply.Length())
            qvsrv::SecureZero(reply.Data(), static_cast<size_t>(reply.Length()));
        // A channel repaired during the exchange sent the old session id:
        // once more with the new one.
        bool refused = response.result == qvsrv::QVSRV_OK && response.statusCode == kUnauthorized;
        // The order of the tests matters: RefreshChannelToken replaces the client's token, so it
        // runs only after a refused first attempt. With an unchanged id the 401 goes back to the
        // caller.
        if (attempt > 0 || !refused || !RefreshChannelToken())
            break;
        QVSRV_DEBUG(DBG_INFO, "redfish::LocalTransport: Sending again with the new session token\n");
    }
    // This is the transport's copy; the caller's own body stays as it was.
    WipeText(sent.body);
    return response.result;
}

}  // namespace redfish
