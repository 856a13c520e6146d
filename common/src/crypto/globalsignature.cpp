// CGlobal: the RSA/SHA-512 signature check of a data file against its
// signature file, over the loaded crypto library.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "crypto/cryptolibrary.h"
#include "logging/logger.h"
#include "platform/global.h"

namespace {

// The start of a signature file's binary part: seven letters and a zero byte.
const QByteArray SIGNATURE_MARKER("QVIMAGE\0", 8);
const QByteArray SIGNATURE_LABEL("Signature: ");
const QByteArray FINGERPRINT_LABEL("Fingerprint Length");
const qint64 SIGNED_DATA_LIMIT = 33554432;  // bytes of the data file that the signature covers
const qint64 SIGNATURE_PIECE = 1000;
const qint64 SIGNATURE_FILE_LIMIT = 65536;  // a signature file is a few hundred bytes
const qint64 DATA_PIECE = 16384;
const qint64 KEY_FILE_LIMIT = 65536;  // a public key file is a few hundred bytes

// The library objects of one check, released on every path. Once assigned,
// the RSA key belongs to the EVP key and goes with it.
struct CheckObjects {
    RSA* rsa = nullptr;
    EVP_PKEY* key = nullptr;
    bool rsaAssigned = false;
    EVP_MD_CTX* context = nullptr;

    CheckObjects() = default;
    CheckObjects(const CheckObjects&) = delete;
    CheckObjects& operator=(const CheckObjects&) = delete;
    ~CheckObjects()
    {
        if (context && g_OpenSSL_fptr_EVP_MD_CTX_free)
            g_OpenSSL_fptr_EVP_MD_CTX_free(context);
        if (key && g_OpenSSL_fptr_EVP_PKEY_free)
            g_OpenSSL_fptr_EVP_PKEY_free(key);
        if (rsa && !rsaAssigned && g_OpenSSL_fptr_RSA_free)
            g_OpenSSL_fptr_RSA_free(rsa);
    }
};

template <typename Fn>
bool present(Fn function, const char* message)
{
    if (function)
        return true;
    KIV_ERROR(QString::fromLatin1(message));
    return false;
}

// The base64 text between the first label and the line break before the last
// fingerprint line, decoded with the characters outside the alphabet skipped.
QByteArray signatureFromText(const QByteArray& text)
{
    const int label = text.indexOf(SIGNATURE_LABEL);
    const int fingerprint = text.lastIndexOf(FINGERPRINT_LABEL);
    if (label < 0 || fingerprint < 0)
        return QByteArray();
    const int from = label + SIGNATURE_LABEL.size();
    const int length = fingerprint - 1 - from;
    if (length <= 0)
        return QByteArray();
    return QByteArray::fromBase64(text.mid(from, length));
}

}  // namespace

bool CGlobal::verifyHasSignature(const QString& dataFile, const QString& signatureFile,
                                 const QString& publicKeyFile, bool publicKeyFormat)
{
    KIV_INFO(QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                 .arg(dataFile, signatureFile));
    CheckObjects objects;

    if (!present(g_OpenSSL_fptr_RSA_new, "OpenSSL RSA_new function pointer is  NULL"))
        return false;
    objects.rsa = g_OpenSSL_fptr_RSA_new();
    if (!objects.rsa) {
        KIV_ERROR(QStringLiteral("Unable to initialize RSA structure"));
        return false;
    }

    // Read whole first, so that a built-in key (a ":/" resource) is used
    // where it lies, never through a copy of it on disk.
    QFile key(publicKeyFile);
    QByteArray keyBytes;
    if (key.open(QIODevice::ReadOnly))
        keyBytes = key.read(KEY_FILE_LIMIT + 1);
    FILE* keyFile = keyBytes.isEmpty() || keyBytes.size() > KEY_FILE_LIMIT
                        ? nullptr
                        : ::fmemopen(keyBytes.data(), static_cast<size_t>(keyBytes.size()), "rb");
    if (!keyFile) {
        KIV_ERROR(QStringLiteral("Unable to find ZEM.rsa public key file"));
        return false;
    }
    const KivPemReadRsaFn readKey =
        publicKeyFormat ? g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!present(readKey, publicKeyFormat ? "OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL"
                                          : "OpenSSL PEM_read_RSAPublicKey function pointer is  NULL")) {
        std::fclose(keyFile);
        return false;
    }
    // The reader replaces the object it is given (or frees it on a parse
    // error), so the variable always holds what is left to release.
    const RSA* read = readKey(keyFile, &objects.rsa, nullptr, nullptr);
    std::fclose(keyFile);
    if (!read)
        return false;

    if (!present(g_OpenSSL_fptr_EVP_PKEY_new, "OpenSSL EVP_PKEY_new function pointer is NULL"))
        return false;
    objects.key = g_OpenSSL_fptr_EVP_PKEY_new();
    if (!objects.key) {
        KIV_ERROR(QStringLiteral("Unable to initialize EVP_PKEY structure"));
        return false;
    }
    if (!present(g_OpenSSL_fptr_EVP_PKEY_assign, "OpenSSL EVP_PKEY_assign function pointer is NULL"))
        return false;
    objects.rsaAssigned = g_OpenSSL_fptr_EVP_PKEY_assign(objects.key, KIV_EVP_PKEY_RSA, objects.rsa) == 1;

    if (!present(g_OpenSSL_fptr_EVP_MD_CTX_create, "OpenSSL EVP_MD_CTX_create function pointer is NULL"))
        return false;
    objects.context = g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!objects.context) {
        KIV_ERROR(QStringLiteral("Unable to initialize EVP context"));
        return false;
    }
    if (!present(g_OpenSSL_fptr_EVP_sha512, "OpenSSL EVP_sha512 function pointer is NULL"))
        return false;
    int started;
    if (g_OpenSSL_fptr_EVP_DigestVerifyInit) {
        started = g_OpenSSL_fptr_EVP_DigestVerifyInit(objects.context, nullptr, g_OpenSSL_fptr_EVP_sha512(),
                                                      nullptr, objects.key);
    } else if (g_OpenSSL_fptr_EVP_DigestInit_ex) {
        started = g_OpenSSL_fptr_EVP_DigestInit_ex(objects.context, g_OpenSSL_fptr_EVP_sha512(), nullptr);
    } else {
        KIV_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
        return false;
    }
    if (started != 1) {
        KIV_ERROR(QStringLiteral("Verify init mdctx failed"));
        return false;
    }

    // The whole signature file, in pieces; the marker is looked for in what
    // has been read, so it is found also where it spans two pieces. Its
    // size is not taken on trust: the reading stops past the bound.
    QFile signature(signatureFile);
    if (!signature.open(QIODevice::ReadOnly)) {
        KIV_ERROR(QStringLiteral("Error opening the hash signature file at %1").arg(signatureFile));
        return false;
    }
    QByteArray content;
    for (QByteArray piece = signature.read(SIGNATURE_PIECE); !piece.isEmpty();
         piece = signature.read(SIGNATURE_PIECE)) {
        content += piece;
        if (content.size() > SIGNATURE_FILE_LIMIT)
            break;
    }
    signature.close();
    if (content.size() > SIGNATURE_FILE_LIMIT) {
        KIV_ERROR(QStringLiteral("The signature file %1 is larger than %2 bytes")
                      .arg(signatureFile)
                      .arg(SIGNATURE_FILE_LIMIT));
        return false;
    }
    const int marker = content.indexOf(SIGNATURE_MARKER);
    const QByteArray textPart = marker < 0 ? content : content.left(marker);
    const QByteArray binaryPart = marker < 0 ? QByteArray() : content.mid(marker);

    if (!present(g_OpenSSL_fptr_EVP_DigestUpdate, "OpenSSL EVP_DigestUpdate function pointer is NULL"))
        return false;
    if (!binaryPart.isEmpty() &&
        g_OpenSSL_fptr_EVP_DigestUpdate(objects.context, binaryPart.constData(),
                                        static_cast<size_t>(binaryPart.size())) != 1) {
        KIV_ERROR(QStringLiteral("Failed to hash the data"));
        return false;
    }

    QFile data(dataFile);
    if (!data.open(QIODevice::ReadOnly)) {
        KIV_ERROR(QStringLiteral("Error in opening %1").arg(dataFile));
        return false;
    }
    qint64 fed = 0;
    while (fed < SIGNED_DATA_LIMIT) {
        const QByteArray piece = data.read(qMin(DATA_PIECE, SIGNED_DATA_LIMIT - fed));
        if (piece.isEmpty())
            break;
        if (g_OpenSSL_fptr_EVP_DigestUpdate(objects.context, piece.constData(),
                                            static_cast<size_t>(piece.size())) != 1) {
            KIV_ERROR(QStringLiteral("Failed to hash the data"));
            return false;
        }
        fed += piece.size();
    }
    data.close();

    const QByteArray signatureBytes = signatureFromText(textPart);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(signatureBytes.constData());
    if (g_OpenSSL_fptr_EVP_DigestVerifyFinal) {
        if (g_OpenSSL_fptr_EVP_DigestVerifyFinal(objects.context, bytes,
                                                 static_cast<size_t>(signatureBytes.size())) != 1) {
            KIV_ERROR(QStringLiteral("EVP_DigestVerifyFinal failure"));
            return false;
        }
        return true;
    }
    if (g_OpenSSL_fptr_EVP_VerifyFinal) {
        if (g_OpenSSL_fptr_EVP_VerifyFinal(
                objects.context, bytes, static_cast<unsigned int>(signatureBytes.size()), objects.key) != 1) {
            KIV_ERROR(QStringLiteral("EVP_VerifyFinal failure"));
            return false;
        }
        return true;
    }
    KIV_ERROR(QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
    return false;
}
