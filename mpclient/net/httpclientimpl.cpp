// The HTTP client over a socket: request text out, status line, header
// fields and body back.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/allocation.h"
#include "base/base64.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/secret.h"
#include "base/strutil.h"
#include "net/httpclientimpl.h"

namespace qvsrv {

namespace {

const char kUserAgent[] = "zavodedi/1.8.1.0 (VMware)";

bool isTrailing(char c)
{
    // isspace is undefined for negative values, so a plain char above 127 has to be cast first.
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

void trimEnd(String& text)
{
    uint32_t n = text.Length();
    while (n > 0 && isTrailing(text[n - 1]))
        --n;
    text.SetLength(n);
}

// "Basic " and the Base64 of user name, ":" and password; null when the
// encoded texts do not decode. Every plain copy is wiped.
char* basicAuthorization(const CREDENTIALS& credentials)
{
    char* userName = DecodeSecret(credentials.User.pszUserName);
    char* password = DecodeSecret(credentials.User.pszPassword);
    char* value = nullptr;
    // For user name "ab" and password "xyz" the buffer takes 2 + 3 + 2 = 7 bytes: "ab:xyz" and its
    // null. The six characters are encoded, giving "Basic YWI6eHl6".
    if (userName && password) {
        size_t userLength = std::strlen(userName);
        size_t passwordLength = std::strlen(password);
        char* joined = static_cast<char*>(Malloc(userLength + passwordLength + 2));
        std::memcpy(joined, userName, userLength);
        joined[userLength] = ':';
        std::memcpy(joined + userLength + 1, password, passwordLength + 1);
        value = Base64Encode(joined, userLength + 1 + passwordLength, "Basic ");
        // The joined text is as secret as its two parts, so it goes through FreeSecret too.
        FreeSecret(joined);
    }
    FreeSecret(userName);
    FreeSecret(password);
    return value;
}

}  // namespace

HttpClientImpl::HttpClientImpl() : socketResult_(QVSRV_OK), connected_(false), pending_(false) {}

HttpClientImpl::~HttpClientImpl()
{
    Close();
}

// Changes the target without opening a socket; SendRequest does that when it is needed. The old
// target is copied first because the base method overwrites it, and the comparison afterwards
// decides whether an open connection can stay.
int32_t HttpClientImpl::Connect(const Url& url)
{
    const bool wasSecure = secure_;
    const uint32_t wasPort = port_;
    const String wasHost(host_);
    int32_t r = HttpClientImplCommon::Connect(url);
    // An open connection serves only the target it was made for; a refused
    // target (its credentials may be in place already) leaves none.
    if (r != QVSRV_OK || secure_ != wasSecure || port_ != wasPort ||
        host_.CompareNoCase(wasHost.c_str()) != 0)
        Close();
    // This says that a target is recorded, not that a socket is open. A refused URL makes
    // SendRequest return QVSRV_E_NOT_CONNECTED until a later Connect succeeds.
    connected_ = r == QVSRV_OK;
    return r;
}

// Closes only the socket. The target stays recorded, so the next SendRequest can connect again.
void HttpClientImpl::Close()
{
    if (socket_.IsOpen()) {
        socket_.Close();
        QVSRV_DEBUG(DBG_INFO, "HttpClient::Close: Connection closed\n");
    }
}

void HttpClientImpl::SetTimeouts(uint32_t connectMs, uint32_t ioMs)
{
    socket_.SetTimeouts(connectMs, ioMs);
}

// Ends a request that broke off midway. The server may have received part of it, and anything sent
// later on the same connection would be read as its continuation, so the connection is closed.
// Returning the result lets callers write it as one statement.
int32_t HttpClientImpl::Fail(int32_t result)
{
    socketResult_ = result;
    Close();
    return result;
}

// Sends one request in order: request line, header fields, body, flush. The checks before the
// connection leave the socket untouched, while a failure after the first write goes through Fail.
// Success sets pending_, and ReceiveResponse must be called before the next request.
int32_t HttpClientImpl::SendRequest(const redfish::Request& request)
{
    if (!ready_)
        return QVSRV_E_NOT_SUPPORTED;
    if (!connected_)
        return QVSRV_E_NOT_CONNECTED;
    // One request at a time: a second one before the first reply was fetched would mix up which
    // reply belongs to which.
    if (pending_)
        return QVSRV_E_INVALID_OPERATION;
    // A line break or blank in the target would start another header line
    // or field; such a request is never sent.
    if (!redfish::IsRequestTarget(request.uri)) {
        QVSRV_DEBUG(DBG_ERROR,
                    "HttpClient::SendRequest: The request target holds characters a request line "
                    "cannot carry\n");
        return QVSRV_E_INVALID_PARAMETER;
    }

    // A user name and password never travel in the clear.
    const bool tls = secure_ || port_ == 443;
    if (credentials_.CredentialType == CREDENTIAL_USER_PASSWORD_ENCODED && !tls) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Credentials are sent over TLS only\n");
        return QVSRV_E_ACCESS_DENIED;
    }

    // A connection kept alive by the last reply is used again; otherwise one is opened here.
    if (!socket_.IsOpen()) {
        QVSRV_DEBUG(DBG_INFO, "HttpClient::SendRequest: Connecting to %s:%d\n", host_.c_str(),
                    static_cast<int>(port_));
        // The client certificate takes part only in the TLS handshake, so it is passed when
        // connecting and is not sent as a header field.
        const CREDENTIALS* certificate =
            secure_ && credentials_.CredentialType == CREDENTIAL_PUBLIC_KEY ? &credentials_ : nullptr;
        socketResult_ = socket_.Connect(host_.c_str(), port_, secure_, certificate);
        if (socketResult_ != QVSRV_OK)
            return socketResult_;
    }

    // Upper-cased in a copy, since the request is const and belongs to the caller.
    String method(request.method);
    StrUpper(method.Data());
    QVSRV_DEBUG(DBG_INFO, "HttpClient::SendRequest: %s %s\n", method.c_str(), request.uri.c_str());

    String line(method);
    line.Append(" ");
    line.Append(request.uri);
    line.Append(" HTTP/1.1\r\n");
    int32_t r = socket_.WriteString(line.c_str());
    if (r != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Socket write failed (req)\n");
        return Fail(r);
    }

    HttpHeaderList fields;
    fields.set("Host", host_.c_str(), true);
    fields.set("Accept", "*/*", true);
    fields.set("Accept-Encoding", "identity", true);
    fields.set("Connection", "Keep-Alive", true);
    fields.set("User-Agent", kUserAgent, true);
    // The content fields are sent only with a body, and the length counts the bytes written
    // further down.
    if (!request.body.IsEmpty()) {
        fields.set("Content-Type", "application/octet-string", true);
        String length;
        length.Format("%lu", static_cast<unsigned long>(request.body.Length()));
        fields.set("Content-Length", length.c_str(), true);
    }
    if (credentials_.CredentialType == CREDENTIAL_USER_PASSWORD_ENCODED) {
        char* authorization = basicAuthorization(credentials_);
        // The request line has already gone out at this point, so the connection cannot be kept
        // and Fail closes it.
        if (!authorization) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Invalid credential encoding\n");
            return Fail(QVSRV_E_ACCESS_DENIED);
        }
        fields.set("Authorization", authorization, true);
        // set has taken the text by now, so this plain copy can be wiped.
        FreeSecret(authorization);
    } else if (credentials_.CredentialType == CREDENTIAL_SESSION_TOKEN) {
        String token;
        // A stated length that reaches or exceeds the token array is cut to one less than its
        // size, so the read stays inside the array.
        uint32_t n = credentials_.TokenLength < sizeof credentials_.Token ? credentials_.TokenLength
                                                                          : sizeof credentials_.Token - 1;
        token.Assign(credentials_.Token, n);
        fields.set("X-Auth-Token", token.c_str(), true);
    }
    // The client's own fields are merged after the built-in ones, and those of the request last.
    fields.merge(headers_);
    fields.merge(request.headers);

    String text;
    for (HttpHeaderList::Entry& field : fields) {
        text.Append(field.name);
        text.Append(": ");
        text.Append(field.value);
        text.Append("\r\n");
        // The value is now in text, so the copy in the list is wiped at once. The names are
        // compared without regard to case because callers can add these fields themselves.
        if (field.name.CompareNoCase("Authorization") == 0 || field.name.CompareNoCase("X-Auth-Token") == 0)
            redfish::WipeText(field.value);
    }
    text.Append("\r\n");
    r = socket_.WriteString(text.c_str());
    // Wiped before the write result is looked at, so the credentials do not stay in memory when
    // the write fails.
    redfish::WipeText(text);
    if (r != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Socket write failed (headers)\n");
        return Fail(r);
    }
    if (!request.body.IsEmpty()) {
        // Written with an explicit length, so a body may contain null bytes.
        r = socket_.Write(request.body.c_str(), request.body.Length());
        if (r != QVSRV_OK) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Socket write failed (body)\n");
            return Fail(r);
        }
    }
    r = socket_.Flush();
    if (r != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::SendRequest: Socket flush failed\n");
        return Fail(r);
    }
    // Set only after the flush, so a request that failed on the way never counts as waiting for a
    // reply.
    pending_ = true;
    return QVSRV_OK;
}

// Reads the reply in three stages, status line, header fields and body, each starting where the
// one before stopped. A stage runs only if the earlier ones succeeded. After a failure the
// response may hold the parts read so far, so the caller must go by the result.
int32_t HttpClientImpl::ReceiveResponse(redfish::Response& response)
{
    // Emptied before any check, so even an early refusal does not leave data from a previous
    // reply.
    response.statusCode = 0;
    response.statusText.Clear();
    response.headers.clear();
    response.body.Clear();
    if (!ready_)
        return QVSRV_E_NOT_SUPPORTED;
    if (!pending_)
        return QVSRV_E_INVALID_OPERATION;
    // Cleared before reading: whether or not the reply arrives whole, it can be fetched only once.
    pending_ = false;
    if (!socket_.IsOpen())
        return QVSRV_E_NOT_CONNECTED;

    int32_t r = ReceiveResponseStatus(response);
    if (r == QVSRV_OK)
        r = ReceiveResponseHeaders(response);
    if (r == QVSRV_OK)
        r = ReceiveResponseBody(response);
    // The connection is kept only if the server states Keep-Alive itself. A reply without that
    // field closes it, even under HTTP/1.1.
    if (r == QVSRV_OK && response.headers.get("Connection").CompareNoCase("Keep-Alive") == 0)
        return QVSRV_OK;
    // Without keep-alive, or after a failure: the next request connects again.
    Close();
    return r;
}

int32_t HttpClientImpl::ReceiveResponseStatus(redfish::Response& response)
{
    String line;
    int32_t r = socket_.ReadLine(line);
    // ReadLine leaves the line end in place, so even a blank line has some length and an empty
    // string means there was nothing more to read.
    if (r == QVSRV_OK && line.IsEmpty())
        r = QVSRV_E_IO;  // the peer closed the connection
    if (r != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        return r;
    }
    if (line.Length() < 9 || (std::strncmp(line.c_str(), "HTTP/1.1 ", 9) != 0 &&
                              std::strncmp(line.c_str(), "HTTP/1.0 ", 9) != 0)) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
        return QVSRV_E_INVALID_FORMAT;
    }
    // Takes up to four characters after the nine of "HTTP/1.1 ". From "200 OK" that is "200 ",
    // which atoi reads as 200; from "2000" it is 2000, which the range check refuses. The fifth
    // byte keeps the text terminated.
    char code[5] = {};
    std::strncpy(code, line.c_str() + 9, 4);
    int status = std::atoi(code);
    if (status < 100 || status > 999) {
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
        return QVSRV_E_INVALID_FORMAT;
    }
    response.statusCode = status;
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11 and the text starts at 13. A line
    // without a reason text is shorter, so the start is limited to its length and the text comes
    // out empty.
    uint32_t at = line.Length() > 13 ? 13 : line.Length();
    while (at < line.Length() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    response.statusText.AssignSubstring(line, at, String::npos);
    trimEnd(response.statusText);
    if (status < 200 || status > 299)
        QVSRV_DEBUG(DBG_DETAIL, "HttpClient::ReceiveResponseStatus: %d %s\n", status,
                    response.statusText.c_str());
    return QVSRV_OK;
}

// Reads one field per line until the blank line that ends the header. The stream then stands at
// the first byte of the body, where ReceiveResponseBody goes on.
int32_t HttpClientImpl::ReceiveResponseHeaders(redfish::Response& response)
{
    int count = 0;
    for (;;) {
        String line;
        int32_t r = socket_.ReadLine(line);
        if (r == QVSRV_OK && line.IsEmpty())
            r = QVSRV_E_IO;  // the peer closed the connection inside the header
        if (r != QVSRV_OK) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
            return r;
        }
        // This removes the line end, so from here on an empty line is the blank one that ends the
        // header.
        trimEnd(line);
        if (line.IsEmpty()) {
            QVSRV_DEBUG(DBG_DETAIL, "HttpClient::ReceiveResponseHeaders: Received %d headers\n", count);
            return QVSRV_OK;
        }
        uint32_t colon = line.Find(':');
        // A line with no colon, or with nothing before it, has no field name, and the whole reply
        // is refused.
        if (colon == String::npos || colon == 0) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n", line.c_str());
            return QVSRV_E_INVALID_FORMAT;
        }
        // Only the first colon separates, so a value such as "host:8080" keeps its own.
        String name(line, 0, colon);
        String value(line, colon + 1, String::npos);
        response.headers.add(name.c_str(), value.c_str());
        ++count;
    }
}

// Appends exactly count bytes to body or fails; zero reads nothing and succeeds. A read may return
// less than asked for, so the loop goes by what arrived. With full reads, 40000 bytes come as
// 16384, 16384 and 7232.
int32_t HttpClientImpl::ReadBytes(String& body, uint64_t count)
{
    char buffer[16384];
    while (count > 0) {
        uint32_t want = count < sizeof buffer ? static_cast<uint32_t>(count) : sizeof buffer;
        uint32_t received = 0;
        int32_t r = socket_.Read(buffer, want, &received);
        if (r != QVSRV_OK) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
            return r;
        }
        // No bytes without an error means the peer closed too early. Without this test the loop
        // would never end, as count would stay the same.
        if (received == 0) {
            QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Connection closed inside the body\n");
            return QVSRV_E_IO;
        }
        body.Append(buffer, received);
        count -= received;
    }
    return QVSRV_OK;
}

// Finds the end of the body in one of two ways: chunk by chunk when the transfer encoding is
// "chunked", otherwise from Content-Length. The chunked form is tested first, so a Content-Length
// beside it is not used.
int32_t HttpClientImpl::ReceiveResponseBody(redfish::Response& response)
{
    const HttpHeaderList::Entry* encoding = response.headers.find("Transfer-Encoding");
    bool framed = true;
    if (encoding != response.headers.end() && std::strcmp(encoding->value.c_str(), "chunked") == 0) {
        for (;;) {
            String line;
            int32_t r = socket_.ReadLine(line);
            if (r == QVSRV_OK && line.IsEmpty())
                r = QVSRV_E_IO;
            if (r != QVSRV_OK) {
                QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
                return r;
            }
            // A size in hexadecimal; chunk extensions after it are ignored.
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old value
            // has to be removed first.
            errno = 0;
            // Parsing stops at the first character that is not a hexadecimal digit, so "1A;x=1"
            // gives 26.
            unsigned long long size = std::strtoull(line.c_str(), &end, 16);
            // strtoull would also accept leading blanks or a sign, so the first character must be
            // a digit itself. The size is compared with the room left below String::npos, which
            // keeps the total length from wrapping around over many chunks.
            if (!std::isxdigit(static_cast<unsigned char>(line[0])) || errno == ERANGE ||
                size >= String::npos - response.body.Length()) {
                QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Invalid chunk size\n");
                return QVSRV_E_INVALID_FORMAT;
            }
            if (size > 0) {
                r = ReadBytes(response.body, size);
                if (r != QVSRV_OK)
                    return r;
            }
            // The line end after the chunk, or the empty line after the last one.
            r = socket_.ReadLine(line);
            if (r == QVSRV_OK)
                trimEnd(line);
            // Text where the line end should be shows that the stated size was wrong, and the next
            // size line could no longer be found reliably.
            if (r == QVSRV_OK && !line.IsEmpty()) {
                QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Chunk longer than its size\n");
                return QVSRV_E_INVALID_FORMAT;
            }
            if (r != QVSRV_OK) {
                QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
                return r;
            }
            // Tested only here, so that the empty line after the last chunk has been consumed and
            // is not left for the next reply.
            if (size == 0)
                break;
        }
    } else {
        const HttpHeaderList::Entry* length = response.headers.find("Content-Length");
        uint64_t count = 0;
        if (length != response.headers.end()) {
            const char* text = length->value.c_str();
            // strtoul would turn "-1" into a huge number and read "12x" as 12, so the text must be
            // digits throughout and not empty.
            bool digits = *text != '\0';
            for (const char* p = text; *p; ++p)
                digits = digits && *p >= '0' && *p <= '9';
            errno = 0;
            unsigned long value = digits ? std::strtoul(text, nullptr, 10) : 0;
            // String::npos is excluded as well, because a String uses that value as a marker and
            // not as a length.
            if (!digits || errno == ERANGE || value >= String::npos) {
                QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Invalid Content-Length\n");
                return QVSRV_E_INVALID_FORMAT;
            }
            count = value;
        } else {
            framed = false;
        }
        int32_t r = ReadBytes(response.body, count);
        if (r != QVSRV_OK)
            return r;
    }
    // Bytes already here past a stated end: the reply was longer than it said.
    if (framed && socket_.Pending() > 0) {
        // Leftover bytes would be taken for the start of the next reply on a kept connection. The
        // error makes ReceiveResponse close it.
        QVSRV_DEBUG(DBG_ERROR, "HttpClient::ReceiveResponseBody: Data after the end of the body\n");
        return QVSRV_E_INVALID_FORMAT;
    }
    QVSRV_DEBUG(DBG_DETAIL, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
                static_cast<unsigned long>(response.body.Length()));
    return QVSRV_OK;
}

}  // namespace qvsrv
