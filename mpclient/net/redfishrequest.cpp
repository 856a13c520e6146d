/*
 * Stateless helpers for Redfish transports: they empty a reply, turn a channel's errno status into
 * a result code, cut or check URL texts, and wipe secrets.
 */
#include "net/redfishrequest.h"

#include <cerrno>

#include "base/allocation.h"
#include "base/errortext.h"

namespace redfish {

void Response::Reset(int32_t resultCode)
{
    statusCode = 0;
    statusText.Clear();
    headers.clear();
    body.Clear();
    result = resultCode;
}

int32_t ResultOfChannelStatus(int status)
{
    // A status without a case of its own, such as ECONNREFUSED, becomes QVSRV_E_CANT_CONNECT, so
    // an unexpected failure is not taken for success.
    switch (status) {
        case 0:
            return qvsrv::QVSRV_OK;
        case ENODEV:
            return qvsrv::QVSRV_E_NO_DRIVER;
        case EACCES:
            return qvsrv::QVSRV_E_ACCESS_DENIED;
        case EINVAL:
        case ERANGE:
            return qvsrv::QVSRV_E_INVALID_PARAMETER;
        case EPROTO:
            return qvsrv::QVSRV_E_INVALID_FORMAT;
        case EOPNOTSUPP:
            return qvsrv::QVSRV_E_NOT_SUPPORTED;
        case ENOEXEC:
        case EAGAIN:
        case EBUSY:
        case EPIPE:
        case ETIMEDOUT:
            return qvsrv::QVSRV_E_IO;
        default:
            return qvsrv::QVSRV_E_CANT_CONNECT;
    }
}

qvsrv::String PathOfUrl(const qvsrv::String& url)
{
    const char* text = url.c_str();
    for (uint32_t i = 0; i + 1 < url.Length(); ++i) {
        if (text[i] == '/' && text[i + 1] == '/') {
            uint32_t slash = url.Find('/', i + 2);
            if (slash == qvsrv::String::npos)
                break;
            return qvsrv::String(url, slash, qvsrv::String::npos);
        }
    }
    return qvsrv::String();
}

bool IsRequestTarget(const qvsrv::String& uri)
{
    if (uri.IsEmpty())
        return false;
    const char* text = uri.c_str();
    for (uint32_t i = 0; i < uri.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

void WipeText(qvsrv::String& text)
{
    // The whole capacity is zeroed, as a longer earlier value may have left bytes past the present
    // length. This has to precede Clear, and data the text does not own is left untouched.
    if (text.OwnsData())
        qvsrv::SecureZero(text.Data(), text.Capacity());
    text.Clear();
}

}  // namespace redfish
