// CGlobal: AES-128/256-CBC over the loaded crypto library, hex, wiping.
#include <string.h>

#include <climits>
#include <cstring>
#include <new>

#include "crypto/cryptolibrary.h"
#include "logging/logger.h"
#include "platform/global.h"

namespace {

// The one IV of every AES operation of the system. The update manager's input
// file and the stored credentials are read with it: it must never change.
const unsigned char KIV_AES_IV[16] = {0x8c, 0x4d, 0xd2, 0x81, 0x63, 0x78, 0x75, 0xed,
                                      0x88, 0xf9, 0x48, 0x44, 0x40, 0x05, 0x49, 0x16};

// Storage of a context the system holds itself (libraries without
// EVP_CIPHER_CTX_new); well above the library's own structure size.
const size_t HELD_CONTEXT_SIZE = 1024;

// Holds one cipher context for a scope, so that each way out of that scope gives it back through
// freeCipherContext. The pointer is null when no context could be made; initStep and cipherPass
// both refuse a null context, so the helpers need no check of their own. Copying is barred because
// two guards would release the same context twice.
class ContextGuard {
public:
    ContextGuard() : context(CGlobal::newCipherContext()) {}
    ~ContextGuard() { CGlobal::freeCipherContext(context); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
    EVP_CIPHER_CTX* const context;
};

// Prepares the context, then binds cipher, key and IV to it; the data itself goes through
// cipherPass later. The key must hold 32 bytes with aes256, otherwise 16, since the library reads
// as many as the cipher takes. A null iv selects KIV_AES_IV.
bool initStep(const unsigned char* key, EVP_CIPHER_CTX* context, const unsigned char* iv, bool encrypt,
              bool aes256)
{
    if (!g_OpenSSL_fptr_EVP_CIPHER_CTX_init || !context) {
        KIV_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
        return false;
    }
    // Preparing comes first: the library's init function looks into the context, so a held one
    // must already be in a defined state.
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init(context);
    const KivEvpCipherInitExFn init =
        encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    if (!init) {
        KIV_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                          : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return false;
    }
    const KivEvpCipherFn cipher = aes256 ? g_OpenSSL_fptr_EVP_aes_256_cbc : g_OpenSSL_fptr_EVP_aes_128_cbc;
    if (!cipher) {
        KIV_ERROR(aes256 ? QStringLiteral("OpenSSL EVP_aes_256_cbc call failed")
                         : QStringLiteral("OpenSSL EVP_aes_128_cbc call failed"));
        return false;
    }
    return init(context, cipher(), nullptr, key, iv ? iv : KIV_AES_IV) == 1;
}

// One update over whole blocks. The library's padding is turned off: the
// helpers frame the data themselves, and with it on a decryption would hold
// the last block back.
unsigned char* cipherPass(EVP_CIPHER_CTX* context, const unsigned char* bytes, int& length, bool encrypt)
{
    const KivEvpCipherInitExFn init =
        encrypt ? g_OpenSSL_fptr_EVP_EncryptInit_ex : g_OpenSSL_fptr_EVP_DecryptInit_ex;
    const KivEvpCipherUpdateFn update =
        encrypt ? g_OpenSSL_fptr_EVP_EncryptUpdate : g_OpenSSL_fptr_EVP_DecryptUpdate;
    if (!init) {
        KIV_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                          : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return nullptr;
    }
    if (!update) {
        KIV_ERROR(encrypt ? QStringLiteral("OpenSSL EVP_EncryptUpdate call failed")
                          : QStringLiteral("OpenSSL EVP_DecryptUpdate call failed"));
        return nullptr;
    }
    if (!context || length < 0 || (length > 0 && !bytes))
        return nullptr;
    // An empty input still gets a one-byte buffer, so a null result means failure and nothing
    // else.
    unsigned char* buffer = new (std::nothrow) unsigned char[length > 0 ? length : 1];
    if (!buffer)
        return nullptr;
    int produced = 0;
    // The nulls keep the cipher and key that initStep bound and go back to its IV, so one context
    // can serve several passes, each a message of its own.
    bool ok = init(context, nullptr, nullptr, nullptr, nullptr) == 1;
    if (ok && (!g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding ||
               g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(context, 0) != 1)) {
        KIV_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_set_padding call failed"));
        ok = false;
    }
    // Input that is not a multiple of 16 yields its whole blocks only: 20 bytes in, 16 out. Empty
    // input skips the update and succeeds with nothing produced.
    if (ok && length > 0)
        ok = update(context, buffer, &produced, bytes, length) == 1 && produced >= 0 && produced <= length;
    // A failed decryption may have left plain text in the buffer. The caller's length keeps its
    // value.
    if (!ok) {
        CGlobal::wipe(buffer, length);
        delete[] buffer;
        return nullptr;
    }
    // From here length counts the bytes produced, and the caller owns the buffer, to be freed with
    // delete[].
    length = produced;
    return buffer;
}

// Decodes the first `digits` hex digits of a key text; nothing when the text
// is shorter.
unsigned char* decodeKey(const QByteArray& keyHex, int digits)
{
    if (keyHex.size() < digits)
        return nullptr;
    // hexDecode turns this from a digit count into a byte count, 64 into 32. Key text past the
    // wanted digits is ignored.
    int length = digits;
    return CGlobal::hexDecode(keyHex.constData(), length);
}

// Wipes and frees a new[] buffer that held a key or plain text; null is accepted. A negative
// length is taken as 0, because converted to the size_t of wipe it would become a huge count.
void release(unsigned char* bytes, int length)
{
    if (bytes) {
        CGlobal::wipe(bytes, length > 0 ? length : 0);
        delete[] bytes;
    }
}

// Asked before toLatin1, which would replace other characters and so encrypt a different text.
// Characters beyond 16 bits fail as well, since both their surrogates lie above 0xff.
bool isLatin1(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

}  // namespace

// How a context is made depends on the loaded function table, and freeCipherContext asks the same
// question again. Hence no library may be loaded or unloaded while a context is alive. Returns
// null on failure.
EVP_CIPHER_CTX* CGlobal::newCipherContext()
{
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
        EVP_CIPHER_CTX* context = g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
        if (!context)
            KIV_ERROR(QStringLiteral("OpenSSL EVP_CIPHER_CTX_new call failed"));
        return context;
    }
    void* storage = ::operator new(HELD_CONTEXT_SIZE, std::nothrow);
    // Zeroed because the prepare function may be EVP_CIPHER_CTX_reset, which releases what the
    // context points to; leftover bytes would be taken for pointers.
    if (storage)
        std::memset(storage, 0, HELD_CONTEXT_SIZE);
    return static_cast<EVP_CIPHER_CTX*>(storage);
}

void CGlobal::freeCipherContext(EVP_CIPHER_CTX* context)
{
    if (!context)
        return;
    // The test is on the maker, not on the free function, as it must repeat the choice of
    // newCipherContext: storage from operator new must not reach the library's free function.
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new) {
        if (g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
            g_OpenSSL_fptr_EVP_CIPHER_CTX_free(context);
        return;
    }
    // A held context: the library releases what it attached (the key schedule).
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)
        g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup(context);
    else if (g_OpenSSL_fptr_EVP_CIPHER_CTX_init)
        g_OpenSSL_fptr_EVP_CIPHER_CTX_init(context);
    // Only after the cleanup, which finds what it has to release through pointers in this storage.
    wipe(context, HELD_CONTEXT_SIZE);
    ::operator delete(context);
}

bool CGlobal::aes128EncryptInit(const unsigned char* key, EVP_CIPHER_CTX* context, const unsigned char* iv)
{
    return initStep(key, context, iv, true, false);
}

bool CGlobal::aes256EncryptInit(const unsigned char* key, EVP_CIPHER_CTX* context, const unsigned char* iv)
{
    return initStep(key, context, iv, true, true);
}

bool CGlobal::aes256DecryptInit(const unsigned char* key, EVP_CIPHER_CTX* context, const unsigned char* iv)
{
    return initStep(key, context, iv, false, true);
}

// The context must have gone through one of the encrypt inits first. The result is a new[] buffer
// of the caller's, and length changes only on success.
unsigned char* CGlobal::evpEncrypt(EVP_CIPHER_CTX* context, const unsigned char* bytes, int& length)
{
    return cipherPass(context, bytes, length, true);
}

// The counterpart for a context prepared by aes256DecryptInit. The result is plain text, so
// callers wipe it before freeing it.
unsigned char* CGlobal::evpDecrypt(EVP_CIPHER_CTX* context, const unsigned char* bytes, int& length)
{
    return cipherPass(context, bytes, length, false);
}

// Encrypts a frame of one 16-byte block filled with the pad count, the plain text, and that many
// pad bytes of the same value. 20 bytes give pad 12 and a total of 48; 16 bytes give pad 0 and 32;
// an empty text gives the first block alone. length goes in as the plain size and comes out as the
// cipher size. On failure out and length stay untouched.
bool CGlobal::encryptAes128(const unsigned char* plain, const QByteArray& keyHex, unsigned char*& out,
                            int& length)
{
    const int n = length;
    // The margin keeps 16 + n + pad, at most n + 31, within int.
    if (n < 0 || n > INT_MAX - 32 || (n > 0 && !plain))
        return false;
    unsigned char* key = decodeKey(keyHex, 32);
    if (!key)
        return false;
    const int pad = n % 16 ? 16 - n % 16 : 0;
    int total = 16 + n + pad;
    unsigned char* framed = new (std::nothrow) unsigned char[total];
    unsigned char* result = nullptr;
    if (framed) {
        std::memset(framed, pad, 16);
        if (n > 0)
            std::memcpy(framed + 16, plain, n);
        std::memset(framed + 16 + n, pad, pad);
        ContextGuard guard;
        if (aes128EncryptInit(key, guard.context))
            result = evpEncrypt(guard.context, framed, total);
    }
    // The size is worked out again because evpEncrypt writes to total.
    release(framed, 16 + n + pad);
    release(key, 16);
    if (!result)
        return false;
    out = result;
    length = total;
    return true;
}

// Pads to 32 bytes, twice the AES block, and adds no leading block: 40 bytes get 24 bytes of value
// 24 and make 64, while 32 bytes get none. An empty text succeeds with length 0 and a buffer that
// must still be freed.
bool CGlobal::encryptAes256(const unsigned char* plain, const QByteArray& keyHex, unsigned char*& out,
                            int& length)
{
    const int n = length;
    if (n < 0 || n > INT_MAX - 32 || (n > 0 && !plain))
        return false;
    unsigned char* key = decodeKey(keyHex, 64);
    if (!key)
        return false;
    const int pad = n % 32 ? 32 - n % 32 : 0;
    int total = n + pad;
    unsigned char* padded = new (std::nothrow) unsigned char[total > 0 ? total : 1];
    unsigned char* result = nullptr;
    if (padded) {
        if (n > 0)
            std::memcpy(padded, plain, n);
        std::memset(padded + n, pad, pad);
        ContextGuard guard;
        if (aes256EncryptInit(key, guard.context))
            result = evpEncrypt(guard.context, padded, total);
    }
    release(padded, n + pad);
    release(key, 32);
    if (!result)
        return false;
    out = result;
    length = total;
    return true;
}

bool CGlobal::decryptAes256(const unsigned char* cipher, const QByteArray& keyHex, unsigned char*& out,
                            int& length, int plainLength)
{
    int total = length;
    // encryptAes256 yields multiples of 32 only, so other sizes are refused before the key is
    // decoded.
    if (total < 0 || total % 32 != 0 || (total > 0 && !cipher))
        return false;
    unsigned char* key = decodeKey(keyHex, 64);
    if (!key)
        return false;
    unsigned char* result = nullptr;
    {
        ContextGuard guard;
        if (aes256DecryptInit(key, guard.context))
            result = evpDecrypt(guard.context, cipher, total);
    }
    release(key, 32);
    if (!result)
        return false;
    // Padding is the value of the last byte, 1..31; a caller that knows the
    // plain length keeps a text of exactly that length whole.
    if (total > 0 && !(plainLength >= 0 && total == plainLength)) {
        // A 64-byte result ending in 24 is cut to 40. A full 32-byte text ending in 10 would be
        // cut to 22 in the same way, which a plainLength of 32 prevents.
        const signed char last = static_cast<signed char>(result[total - 1]);
        if (last >= 1 && last <= 31) {
            // The cut tail is wiped here because the caller's later wipe covers only the shortened
            // length.
            wipe(result + total - last, last);
            total -= last;
        }
    }
    out = result;
    length = total;
    return true;
}

// Returns 0 on success and 1 on failure, unlike the bool helpers it calls, and sets cipherHex only
// on success. The key text needs at least 32 digits. An empty text encrypts too, to one block and
// so 32 hex digits.
int CGlobal::encryptData(const QString& text, QString& cipherHex, const QString& keyHex)
{
    if (keyHex.isEmpty())
        return 1;
    // The text is never quoted here: it may hold credentials.
    if (!isLatin1(text)) {
        KIV_ERROR(QStringLiteral("Data encryption refused: the text holds characters outside Latin-1"));
        return 1;
    }
    QByteArray plain = text.toLatin1();
    QByteArray key = keyHex.toLatin1();
    unsigned char* cipher = nullptr;
    int length = plain.size();
    const bool ok =
        encryptAes128(reinterpret_cast<const unsigned char*>(plain.constData()), key, cipher, length);
    wipe(plain);
    wipe(key);
    if (!ok) {
        KIV_INFO(QStringLiteral("Data encryption failed"));
        return 1;
    }
    if (length <= 0 || length % 16 != 0) {
        KIV_INFO(QStringLiteral("Encrypted data size %1").arg(length));
        KIV_ERROR(
            QStringLiteral("Data encryption success but either empty string is returned or return string "
                           "size is not multiple of 16"));
        delete[] cipher;
        return 1;
    }
    KIV_INFO(QStringLiteral("Data encryption success return buffer size is %1").arg(length));
    int hexLength = length;
    char* hex = hexEncode(cipher, hexLength);
    delete[] cipher;
    if (!hex) {
        KIV_INFO(QStringLiteral("Memory allocation failed"));
        return 1;
    }
    cipherHex = QString::fromLatin1(hex, hexLength);
    delete[] hex;
    return 0;
}

// With textIsHex the text spells raw bytes, otherwise its UTF-8 form is encrypted; decryptFromHex
// with the matching resultAsHex is the way back. The key text needs at least 64 digits. An empty
// text succeeds with an empty cipherHex.
bool CGlobal::encryptToHex(const QString& text, const QString& keyHex, QString& cipherHex, bool textIsHex)
{
    QByteArray plain;
    if (textIsHex) {
        QByteArray digits = text.toLatin1();
        int length = digits.size();
        unsigned char* bytes = hexDecode(digits.constData(), length);
        wipe(digits);
        if (!bytes) {
            KIV_INFO(QStringLiteral("Encryption failed"));
            return false;
        }
        // QByteArray makes its own copy, so the decoded buffer has to be wiped separately.
        plain = QByteArray(reinterpret_cast<const char*>(bytes), length);
        release(bytes, length);
    } else {
        plain = text.toUtf8();
    }
    QByteArray key = keyHex.toLatin1();
    unsigned char* cipher = nullptr;
    int length = plain.size();
    const bool ok =
        encryptAes256(reinterpret_cast<const unsigned char*>(plain.constData()), key, cipher, length);
    wipe(plain);
    wipe(key);
    if (!ok) {
        KIV_INFO(QStringLiteral("Encryption failed"));
        return false;
    }
    char* hex = hexEncode(cipher, length);
    delete[] cipher;
    if (!hex) {
        KIV_ERROR(QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    cipherHex = QString::fromLatin1(hex, length);
    delete[] hex;
    return true;
}

// plainLength counts bytes, not hex digits, and goes straight to decryptAes256.
bool CGlobal::decryptFromHex(const QString& cipherHex, const QString& keyHex, QString& result,
                             bool resultAsHex, int plainLength)
{
    const QByteArray digits = cipherHex.toLatin1();
    int length = digits.size();
    unsigned char* cipher = hexDecode(digits.constData(), length);
    if (!cipher) {
        KIV_ERROR(QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    QByteArray key = keyHex.toLatin1();
    unsigned char* plain = nullptr;
    const bool ok = decryptAes256(cipher, key, plain, length, plainLength);
    wipe(key);
    delete[] cipher;
    if (!ok) {
        KIV_INFO(QStringLiteral("Decryption failed."));
        return false;
    }
    if (resultAsHex) {
        // A second variable, because hexEncode doubles its argument and release still needs the
        // byte count.
        int hexLength = length;
        char* hex = hexEncode(plain, hexLength);
        release(plain, length);
        if (!hex) {
            KIV_INFO(QStringLiteral("Encoding data failed"));
            return false;
        }
        result = QString::fromLatin1(hex, hexLength);
        // These digits spell the plain text, unlike the cipher digits of encryptToHex, which are
        // freed unwiped.
        wipe(hex, hexLength);
        delete[] hex;
        return true;
    }
    const char* text = reinterpret_cast<const char*>(plain);
    // The buffer has no terminator, so the search for a zero byte is bounded by length. Text ends
    // at the first zero; data that may contain one needs resultAsHex.
    result = QString::fromUtf8(text, static_cast<int>(strnlen(text, length)));
    release(plain, length);
    return true;
}

// length goes in as bytes and comes out as digits without the terminator: 3 bytes allocate 7
// characters and give 6. On failure it is 0 and the result null.
char* CGlobal::hexEncode(const unsigned char* bytes, int& length)
{
    static const char digits[] = "0123456789abcdef";
    if (length < 0 || length > (INT_MAX - 1) / 2 || (length > 0 && !bytes)) {
        length = 0;
        return nullptr;
    }
    char* hex = new (std::nothrow) char[2 * length + 1];
    if (!hex) {
        length = 0;
        return nullptr;
    }
    for (int i = 0; i < length; ++i) {
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    length *= 2;
    hex[length] = '\0';
    return hex;
}

// Takes both letter cases and drops an odd last digit: "4Fa" gives the single byte 0x4f. Other
// characters count as 0, so a caller that must tell bad digits apart has to check beforehand.
unsigned char* CGlobal::hexDecode(const char* text, int& length)
{
    auto value = [](char c) -> unsigned char {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    if (length < 0 || (length > 1 && !text)) {
        length = 0;
        return nullptr;
    }
    const int count = length / 2;
    unsigned char* bytes = new (std::nothrow) unsigned char[count > 0 ? count : 1];
    if (!bytes) {
        length = 0;
        return nullptr;
    }
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(value(text[2 * i]) << 4 | value(text[2 * i + 1]));
    length = count;
    return bytes;
}

// explicit_bzero is used because the compiler may drop a plain memset on memory that is freed
// right after.
void CGlobal::wipe(void* bytes, size_t size)
{
    if (bytes && size > 0)
        explicit_bzero(bytes, size);
}

void CGlobal::wipe(QByteArray& bytes)
{
    // On shared data, data() would first make a private copy and the zeros would land there. A
    // shared array is therefore only let go, so callers must hold the sole reference for the bytes
    // to be wiped.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

void CGlobal::wipe(QString& text)
{
    // Same rule as for byte arrays; string literals count as shared too, so their read-only memory
    // is not written. The size is in 16-bit units, hence the factor.
    if (!text.isEmpty() && text.isDetached())
        explicit_bzero(text.data(), text.size() * sizeof(QChar));
    text.clear();
}
