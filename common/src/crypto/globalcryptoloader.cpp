// CGlobal: finding and loading libcrypto at run time.
#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "crypto/cryptolibrary.h"
#include "logging/logger.h"
#include "platform/global.h"

// Null while no library is in use. loadCryptoLibrary sets it only once a candidate has supplied
// the needed functions, so a handle here means a usable table; the pointers below are valid only
// as long as it stays open.
void* g_OpenSSL_libraryHandle = nullptr;

// The function table starts empty and is filled by resolveFunctions. A new entry needs four places
// kept in step: the declaration in the header, the definition here, clearFunctionTable and
// resolveFunctions.
KivAesSetKeyFn g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
KivAesSetKeyFn g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
KivAesCbcEncryptFn g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
KivRsaNewFn g_OpenSSL_fptr_RSA_new = nullptr;
KivRsaFreeFn g_OpenSSL_fptr_RSA_free = nullptr;
KivPemReadRsaFn g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
KivPemReadRsaFn g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
KivEvpPkeyNewFn g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
KivEvpPkeyFreeFn g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
KivEvpPkeyAssignFn g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
KivEvpMdCtxNewFn g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
KivEvpMdCtxFreeFn g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
KivEvpMdFn g_OpenSSL_fptr_EVP_sha512 = nullptr;
KivEvpDigestUpdateFn g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
// After a successful load just one of the two verify pairs is set, so a null EVP_DigestVerifyInit
// tells a user to take the other.
KivEvpDigestVerifyInitFn g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
KivEvpDigestVerifyFinalFn g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
KivEvpDigestInitExFn g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
KivEvpVerifyFinalFn g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
KivEvpCipherCtxPrepareFn g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
KivEvpCipherCtxNewFn g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
KivEvpCipherCtxFreeFn g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
KivEvpCipherCtxCleanupFn g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
KivEvpCipherCtxSetPaddingFn g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
KivEvpCipherInitExFn g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
KivEvpCipherInitExFn g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
KivEvpCipherFn g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
KivEvpCipherFn g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
KivEvpCipherUpdateFn g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
KivEvpCipherUpdateFn g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;

namespace {

#if defined(__x86_64__)
// A macro rather than a constant, so that the preprocessor can join it to the literals in
// defaultCryptoLibraryDirectories. On other architectures it stays undefined and only the lib64
// directories are searched.
#define KIV_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define KIV_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define KIV_MULTIARCH "i386-linux-gnu"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KIV_MULTIARCH "powerpc64le-linux-gnu"
#endif

// The order counts: when a file name exists in several directories, loadCryptoLibrary opens the
// one from the earliest. The doubled slashes vanish in findCandidates, where cleanPath turns
// "//usr//lib64" into "/usr/lib64".
QStringList defaultCryptoLibraryDirectories()
{
    QStringList directories{QStringLiteral("//lib64"), QStringLiteral("//usr//lib64")};
#ifdef KIV_MULTIARCH
    // Debian-style systems keep the library in the multiarch directories.
    directories << QStringLiteral("/lib/" KIV_MULTIARCH) << QStringLiteral("/usr/lib/" KIV_MULTIARCH);
#endif
    return directories;
}

// Must name each pointer of the table. One left out would keep pointing into a library after its
// dlclose, and the null checks of the callers would let it through.
void clearFunctionTable()
{
    g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    g_OpenSSL_fptr_RSA_new = nullptr;
    g_OpenSSL_fptr_RSA_free = nullptr;
    g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_free = nullptr;
    g_OpenSSL_fptr_EVP_sha512 = nullptr;
    g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
    g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
}

// Looks a symbol up; on failure leaves the target empty and gives the
// loader's error text.
template <typename Fn>
bool lookUp(void* handle, const char* name, Fn& target, QString& error)
{
    // Drops an older error, so that the text read after a failed dlsym belongs to this symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* text = dlerror();
        error = QString::fromLocal8Bit(text ? text : "");
        target = nullptr;
        return false;
    }
    // The cast takes the type from the target, and nothing compares it with the library; the
    // signatures in cryptolibrary.h have to be right by themselves.
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

// A symbol that the candidate must have.
template <typename Fn>
bool need(void* handle, const char* name, Fn& target, const QString& message)
{
    QString error;
    if (lookUp(handle, name, target, error))
        return true;
    // The message must contain one %1, which takes the loader's error text.
    KIV_ERROR(message.arg(error));
    return false;
}

// Builds the message for need, filling in the name and leaving a %1 open: missing("RSA_new") gives
// "Unable to find symbol RSA_new, error is [%1]".
QString missing(const char* name)
{
    return QStringLiteral("Unable to find symbol %1, error is [%2]")
        .arg(QLatin1String(name), QStringLiteral("%1"));
}

// Resolves the whole table from one candidate; false when it must be given up.
bool resolveFunctions(void* h)
{
    // Expects a cleared table, as entries of the road not taken are never written. The chain stops
    // at the first absent symbol, so the log names just that one, and a false return can leave the
    // table half filled; the caller clears it.
    QString error;
    if (!need(h, "AES_set_decrypt_key", g_OpenSSL_fptr_AES_set_decrypt_key,
              QStringLiteral("Unable to find symbol AES_set_decrypt_key, error is : [%1]")) ||
        !need(h, "AES_set_encrypt_key", g_OpenSSL_fptr_AES_set_encrypt_key, missing("AES_set_encrypt_key")) ||
        !need(h, "AES_cbc_encrypt", g_OpenSSL_fptr_AES_cbc_encrypt, missing("AES_cbc_encrypt")) ||
        !need(h, "RSA_new", g_OpenSSL_fptr_RSA_new, missing("RSA_new")) ||
        !need(h, "RSA_free", g_OpenSSL_fptr_RSA_free, missing("RSA_free")) ||
        !need(h, "PEM_read_RSA_PUBKEY", g_OpenSSL_fptr_PEM_read_RSA_PUBKEY, missing("PEM_read_RSA_PUBKEY")) ||
        !need(h, "PEM_read_RSAPublicKey", g_OpenSSL_fptr_PEM_read_RSAPublicKey,
              missing("PEM_read_RSAPublicKey")) ||
        !need(h, "EVP_PKEY_new", g_OpenSSL_fptr_EVP_PKEY_new, missing("EVP_PKEY_new")) ||
        !need(h, "EVP_PKEY_free", g_OpenSSL_fptr_EVP_PKEY_free, missing("EVP_PKEY_free")) ||
        !need(h, "EVP_PKEY_assign", g_OpenSSL_fptr_EVP_PKEY_assign, missing("EVP_PKEY_assign")))
        return false;

    // Digest context: the 1.0 names, else the 1.1 ones.
    if (!lookUp(h, "EVP_MD_CTX_create", g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
        KIV_INFO(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(error));
        KIV_INFO(QStringLiteral("Look for EVP_MD_CTX_new"));
        // The newer function goes into the same pointer, so callers use one name whichever library
        // is loaded.
        if (!lookUp(h, "EVP_MD_CTX_new", g_OpenSSL_fptr_EVP_MD_CTX_create, error)) {
            KIV_ERROR(missing("EVP_MD_CTX_create").arg(error));
            return false;
        }
    }
    // Looked up apart from the maker above: each of the two falls back by itself, here from the
    // newer name to the older.
    if (!lookUp(h, "EVP_MD_CTX_free", g_OpenSSL_fptr_EVP_MD_CTX_free, error)) {
        KIV_INFO(QStringLiteral("Unable to find symbol EVP_MD_CTX_free, [%1]").arg(error));
        KIV_INFO(QStringLiteral("Look for EVP_MD_CTX_destroy"));
        if (!lookUp(h, "EVP_MD_CTX_destroy", g_OpenSSL_fptr_EVP_MD_CTX_free, error)) {
            KIV_ERROR(missing("EVP_MD_CTX_free").arg(error));
            return false;
        }
    }

    if (!need(h, "EVP_sha512", g_OpenSSL_fptr_EVP_sha512, missing("EVP_sha512")) ||
        !need(h, "EVP_DigestUpdate", g_OpenSSL_fptr_EVP_DigestUpdate, missing("EVP_DigestUpdate")))
        return false;

    // Signature check: the one-shot verify pair, else digest start with VerifyFinal.
    bool finalFound;
    // Remembers which closing function was tried, for the shared error message below.
    const char* finalName;
    // The choice falls on the init function alone. A library that has EVP_DigestVerifyInit but
    // lacks EVP_DigestVerifyFinal is given up without a try of the older pair.
    if (lookUp(h, "EVP_DigestVerifyInit", g_OpenSSL_fptr_EVP_DigestVerifyInit, error)) {
        finalName = "EVP_DigestVerifyFinal";
        finalFound = lookUp(h, finalName, g_OpenSSL_fptr_EVP_DigestVerifyFinal, error);
    } else {
        KIV_INFO(QStringLiteral("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(error));
        KIV_INFO(QStringLiteral("Look for EVP_DigestInit_ex"));
        if (!lookUp(h, "EVP_DigestInit_ex", g_OpenSSL_fptr_EVP_DigestInit_ex, error)) {
            KIV_ERROR(missing("EVP_DigestInit_ex").arg(error));
            return false;
        }
        finalName = "EVP_VerifyFinal";
        finalFound = lookUp(h, finalName, g_OpenSSL_fptr_EVP_VerifyFinal, error);
    }
    if (!finalFound) {
        KIV_ERROR(missing(finalName).arg(error));
        return false;
    }

    // Cipher context: EVP_CIPHER_CTX_init on a held context (1.0), else
    // EVP_CIPHER_CTX_reset with library-made contexts (1.1). Each road also
    // needs the function that releases its contexts.
    if (lookUp(h, "EVP_CIPHER_CTX_init", g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
        // EVP_CIPHER_CTX_new is not looked up on this road, even if the library has it. Its
        // pointer stays null, and that is what makes newCipherContext allocate the storage itself.
        if (!need(h, "EVP_CIPHER_CTX_cleanup", g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup,
                  missing("EVP_CIPHER_CTX_cleanup")))
            return false;
    } else {
        KIV_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(error));
        KIV_INFO(QStringLiteral("Look for EVP_CIPHER_CTX_reset"));
        if (!lookUp(h, "EVP_CIPHER_CTX_reset", g_OpenSSL_fptr_EVP_CIPHER_CTX_init, error)) {
            KIV_ERROR(missing("EVP_CIPHER_CTX_init").arg(error));
            return false;
        }
        // Doing without this function is allowed: contexts are then held by the system and
        // released through the reset function. If it is found, its partner becomes mandatory,
        // since library-made contexts could not be released otherwise.
        if (!lookUp(h, "EVP_CIPHER_CTX_new", g_OpenSSL_fptr_EVP_CIPHER_CTX_new, error)) {
            KIV_INFO(QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
        } else if (!need(h, "EVP_CIPHER_CTX_free", g_OpenSSL_fptr_EVP_CIPHER_CTX_free,
                         missing("EVP_CIPHER_CTX_free"))) {
            return false;
        }
    }

    // Without set_padding a library is of no use either, as cipherPass fails when it cannot turn
    // padding off.
    return need(h, "EVP_EncryptInit_ex", g_OpenSSL_fptr_EVP_EncryptInit_ex, missing("EVP_EncryptInit_ex")) &&
           need(h, "EVP_DecryptInit_ex", g_OpenSSL_fptr_EVP_DecryptInit_ex, missing("EVP_DecryptInit_ex")) &&
           need(h, "EVP_aes_256_cbc", g_OpenSSL_fptr_EVP_aes_256_cbc, missing("EVP_aes_256_cbc")) &&
           need(h, "EVP_aes_128_cbc", g_OpenSSL_fptr_EVP_aes_128_cbc, missing("EVP_aes_128_cbc")) &&
           need(h, "EVP_EncryptUpdate", g_OpenSSL_fptr_EVP_EncryptUpdate, missing("EVP_EncryptUpdate")) &&
           need(h, "EVP_DecryptUpdate", g_OpenSSL_fptr_EVP_DecryptUpdate, missing("EVP_DecryptUpdate")) &&
           need(h, "EVP_CIPHER_CTX_set_padding", g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding,
                missing("EVP_CIPHER_CTX_set_padding"));
}

// Candidate names, sorted by character code, each with the paths where it
// was found in directory order.
QMap<QString, QStringList> findCandidates()
{
    // The map sorts by character, not by number: "libcrypto.so" comes before "libcrypto.so.1.0",
    // that before "libcrypto.so.1.1", but a suffix ".10" would come before ".9".
    QMap<QString, QStringList> found;
    // The first pattern demands a further dot, so the bare name needs one of its own.
    const QStringList patterns{QStringLiteral("libcrypto.so.*"), QStringLiteral("libcrypto.so")};
    for (const QString& directory : CGlobal::cryptoLibraryDirectories) {
        const QDir dir(directory);
        // A directory that does not exist gives an empty list and is passed over.
        for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Name)) {
            const QString path = QDir::cleanPath(directory + QLatin1Char('/') + name);
            // The lookup creates the entry and the append fills it at once, so no name ends up
            // without a path; loadCryptoLibrary relies on that when it takes the first. A
            // directory listed twice adds its path once.
            if (!found[name].contains(path))
                found[name].append(path);
        }
    }
    return found;
}

}  // namespace

// Read afresh on each search, so a change takes effect at the next load. It is filled during
// static initialisation, so other static initialisers should not count on it.
QStringList CGlobal::cryptoLibraryDirectories = defaultCryptoLibraryDirectories();

// Returns 0 and the bare file names in ascending order, or 1 with names untouched if there are
// none. Nothing is opened, so a listed library may still turn out unusable.
int CGlobal::findCryptoLibraries(QStringList& names)
{
    const QStringList found = findCandidates().keys();
    if (found.isEmpty())
        return 1;
    names = found;
    return 0;
}

// Returns 0 with handle and table set, or 1 with both empty. A library in use is given up first,
// even if no other is found afterwards, so pointers and contexts taken from it must no longer be
// in use.
int CGlobal::loadCryptoLibrary()
{
    unloadCryptoLibrary();
    const QMap<QString, QStringList> candidates = findCandidates();
    if (candidates.isEmpty()) {
        KIV_ERROR(QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
        return 1;
    }
    // Walks backwards from the highest name, so "libcrypto.so.1.1" is tried before
    // "libcrypto.so.1.0" and the bare "libcrypto.so" last. The step down comes first because
    // constEnd refers to no entry.
    for (auto it = candidates.constEnd(); it != candidates.constBegin();) {
        --it;
        const QStringList& paths = it.value();
        // Only this path is opened; if it fails, the search moves on to the next name, not to the
        // same name in another directory.
        const QString path = paths.first();
        // Collects the real files behind the paths. Where /lib64 is a link to /usr/lib64, two
        // paths lead to one file, and no message is due.
        QStringList files;
        for (const QString& p : paths) {
            const QString canonical = QFileInfo(p).canonicalFilePath();
            if (!files.contains(canonical))
                files.append(canonical);
        }
        if (files.size() > 1)
            KIV_INFO(QStringLiteral("%1 is found in %2; %3 is opened")
                         .arg(it.key(), paths.join(QStringLiteral(", ")), path));

        // Gives resolveFunctions the empty table it expects, whatever the previous round left.
        clearFunctionTable();
        // The path contains a slash, so the loader opens this very file instead of searching its
        // own directories.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY);
        if (!handle) {
            const char* text = dlerror();
            KIV_ERROR(QStringLiteral("Failed opening library %1, error is [%2]")
                          .arg(path, QString::fromLocal8Bit(text ? text : "")));
            // One unreadable or foreign library does not end the search; the next lower name gets
            // its turn.
            continue;
        }
        if (resolveFunctions(handle)) {
            g_OpenSSL_libraryHandle = handle;
            KIV_INFO(QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(path));
            return 0;
        }
        // Cleared before the close, so that no pointer refers to code that may already be
        // unmapped.
        clearFunctionTable();
        // A failed close is only logged, as the candidate is out of the running either way.
        if (dlclose(handle) != 0) {
            const char* text = dlerror();
            KIV_ERROR(QStringLiteral("dlclose call failed for library %1, error is : [%2]")
                          .arg(path, QString::fromLocal8Bit(text ? text : "")));
        }
    }
    return 1;
}

// Can be called at any time, also twice or before a first load: with a null handle only the table
// is cleared. The table goes first, for the same reason as with a rejected candidate.
void CGlobal::unloadCryptoLibrary()
{
    clearFunctionTable();
    if (g_OpenSSL_libraryHandle) {
        dlclose(g_OpenSSL_libraryHandle);
        g_OpenSSL_libraryHandle = nullptr;
    }
}
