#include "base/errortext.h"

namespace qvsrv {

namespace {
const char* const kTexts[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
};
}  // namespace

const char* ErrorText(int32_t code)
{
    if (code > 0 || code < -34)
        return "UNKNOWN";
    return kTexts[-code];
}

}  // namespace qvsrv
