// The library's result codes (0 success, -1 to -34 failures) and their texts.
#pragma once

#include <cstdint>

namespace qvsrv {

// Gives results as signed 32-bit numbers, so a caller can test for zero or a negative value
// without knowing the single code. The failures run downwards without a gap, and ErrorText
// documents the same closed range; a new code therefore belongs after QVSRV_E_EOF, together with a
// text and a wider range there. ErrorText takes a plain int32_t, so numbers that are not
// enumerators can be passed too.
enum ResultCode : int32_t {
    QVSRV_OK = 0,
    QVSRV_E_FAIL = -1,
    QVSRV_E_INVALID_PARAMETER = -2,
    QVSRV_E_INVALID_FORMAT = -3,
    QVSRV_E_NOT_SUPPORTED = -4,
    QVSRV_E_NO_DRIVER = -5,
    QVSRV_E_BAD_SERVER_NAME = -6,
    QVSRV_E_CANT_CONNECT = -7,
    QVSRV_E_ACCESS_DENIED = -8,
    QVSRV_E_NEED_CERTIFICATE = -9,
    QVSRV_E_NEED_SMARTCARD = -10,
    QVSRV_E_NOT_CONNECTED = -11,
    QVSRV_E_HTTP_STATUS = -12,
    QVSRV_E_IO = -13,
    QVSRV_E_MISSING_PARAMETER = -14,
    QVSRV_E_CONFLICTING_OPTIONS = -15,
    QVSRV_E_INVALID_DATA = -16,
    QVSRV_E_INVALID_SIZE = -17,
    QVSRV_E_BUFFER_TOO_SMALL = -18,
    QVSRV_E_INVALID_ALGORITHM = -19,
    QVSRV_E_INVALID_OPERATION = -20,
    QVSRV_E_GCM_TAG = -21,
    QVSRV_E_SIGNATURE = -22,
    QVSRV_E_PASSWORD = -23,
    QVSRV_E_KEY_MISMATCH = -24,
    QVSRV_E_SELF_SIGNED = -25,
    QVSRV_E_DEFAULT_CERTIFICATE = -26,
    QVSRV_E_CA_CHAIN = -27,
    QVSRV_E_CERT_EXPIRED = -28,
    QVSRV_E_CERT_REVOKED = -29,
    QVSRV_E_TIMEOUT = -30,
    QVSRV_E_CANCELED = -31,
    QVSRV_E_NO_PRIVATE_KEY = -32,
    QVSRV_E_NOT_FOUND = -33,
    QVSRV_E_EOF = -34,
};

// The text of a result code, "UNKNOWN" outside 0 to -34.
const char* ErrorText(int32_t code);

}  // namespace qvsrv
