// A Redfish request as handed to a transport and the reply it fills.
#pragma once

#include <cstdint>

#include "base/httpheaderlist.h"
#include "base/qvstring.h"

namespace redfish {

struct Request {
    qvsrv::String method;  // any case; sent in upper case
    qvsrv::String uri;
    HttpHeaderList headers;
    qvsrv::String body;  // bytes, not necessarily text
};

struct Response {
    int32_t statusCode = 0;  // 0 until a status line was read
    qvsrv::String statusText;
    HttpHeaderList headers;  // in the order received
    qvsrv::String body;
    int32_t result = 0;  // the exchange's result code

    void Reset(int32_t resultCode);
};

// The result code of a channel status (errno number).
int32_t ResultOfChannelStatus(int status);

// The path of a URL of the form scheme "//" host "/" path, from that "/" on;
// empty for any other text.
qvsrv::String PathOfUrl(const qvsrv::String& url);

// True when the text can stand as the target of an HTTP request line: not
// empty, and only visible ASCII characters (no control character, blank or
// byte above 0x7E). Every request line is built only from such a target.
bool IsRequestTarget(const qvsrv::String& uri);

// Overwrites a text that may hold a secret (a password, a token) and empties it.
void WipeText(qvsrv::String& text);

}  // namespace redfish
