// Resolving the OpenSSL table from the machine's libssl (OpenSSL 3) and from
// lookups that hide names or stand in for the 1.0 start-up functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "base/debuglog.h"
#include "crypto/openssl.h"
#include "support/testsupport.h"

namespace {

using namespace qvsrv::crypto;

// Loads the OpenSSL function table through a lookup callback that the tests control, then uses the
// table, the call counters and the debug log to see which functions were chosen. A Lookup is
// passed as the callback's context; find consults its hidden names, then its replacements, then
// the real library. A test changes the fixture's lookup before it calls load(), which can run
// again on the same table.
struct Lookup {
    void* library = nullptr;
    std::set<std::string> hidden;
    std::map<std::string, void*> replaced;
};

// The context must be a Lookup with an open library. Hiding wins over replacing, and nullptr tells
// the loader that the name isn't exported.
void* find(void* context, const char* name)
{
    Lookup* lookup = static_cast<Lookup*>(context);
    if (lookup->hidden.count(name))
        return nullptr;
    auto it = lookup->replaced.find(name);
    if (it != lookup->replaced.end())
        return it->second;
    // dlsym on this handle also searches the libraries that libssl depends on, so libcrypto's EVP
    // and RAND functions are found too.
    return dlsym(lookup->library, name);
}

// The counters are globals because the plain function pointers below carry no context; SetUp sets
// them back to 0.
int gLibraryInits = 0;
int gErrorStrings = 0;
int gCiphers = 0;
int gDigests = 0;
int fakeLibraryInit()
{
    // Returning the new count makes the result nonzero, which is how OpenSSL's own function
    // reports success.
    return ++gLibraryInits;
}
void fakeErrorStrings()
{
    ++gErrorStrings;
}
int fakeAddCipher(const ossl::EVP_CIPHER*)
{
    return ++gCiphers;
}
int fakeAddDigest(const ossl::EVP_MD*)
{
    return ++gDigests;
}

class OpenSslTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        lookup.library = dlopen("libssl.so.3", RTLD_LAZY);
        ASSERT_NE(lookup.library, nullptr);
        log = dir.file("debug.log");
        DebugLogInitialize(nullptr, log.c_str(), nullptr);
        gLibraryInits = gErrorStrings = gCiphers = gDigests = 0;
    }
    void TearDown() override
    {
        setenv("ZORVEXDEBUGLOG", "none", 1);
        DebugLogInitialize(nullptr, nullptr, nullptr);
        unsetenv("ZORVEXDEBUGLOG");
    }
    int load() { return OpenSslLoad(api, find, &lookup); }
    std::string debugLog() const { return kivtest::readFile(log); }

    kivtest::TempDir dir;
    std::string log;
    Lookup lookup;
    OpenSsl api;
};

TEST_F(OpenSslTable, OpenSsl3UsesItsRenamedFunctions)
{
    // Adding or removing a table entry means changing this number too.
    EXPECT_EQ(OpenSslFunctionCount(), 152u);
    // These three are macros in 3.0: only the new names are exported.
    for (const char* old : {"EVP_MD_size", "EVP_PKEY_size", "SSL_get_peer_certificate"})
        EXPECT_EQ(dlsym(lookup.library, old), nullptr) << old;
    lookup.replaced["EVP_add_cipher"] = reinterpret_cast<void*>(fakeAddCipher);
    lookup.replaced["EVP_add_digest"] = reinterpret_cast<void*>(fakeAddDigest);
    ASSERT_EQ(load(), 0) << debugLog();
    // The table keeps the old field names but holds the addresses of the new functions.
    EXPECT_EQ(reinterpret_cast<void*>(api.EVP_MD_size), dlsym(lookup.library, "EVP_MD_get_size"));
    EXPECT_EQ(reinterpret_cast<void*>(api.EVP_PKEY_size), dlsym(lookup.library, "EVP_PKEY_get_size"));
    EXPECT_EQ(reinterpret_cast<void*>(api.SSL_get_peer_certificate),
              dlsym(lookup.library, "SSL_get1_peer_certificate"));
    EXPECT_EQ(api.EVP_MD_size(api.EVP_sha384()), 48);
    EXPECT_EQ(gCiphers + gDigests, 0) << "OPENSSL_init_ssl has registered every algorithm";
    EXPECT_NE(debugLog().find("crypto::Initialize: Using OpenSSL 3."), std::string::npos);
}

TEST_F(OpenSslTable, TheOldInterfaceStartsByHand)
{
    lookup.hidden = {"OPENSSL_init_ssl", "TLS_client_method"};
    lookup.replaced["SSL_library_init"] = reinterpret_cast<void*>(fakeLibraryInit);
    lookup.replaced["SSL_load_error_strings"] = reinterpret_cast<void*>(fakeErrorStrings);
    // OpenSSL 3 exports no SSLv23_client_method, so the old name is given the real TLS method
    // function.
    lookup.replaced["SSLv23_client_method"] = dlsym(lookup.library, "TLS_client_method");
    lookup.replaced["EVP_add_cipher"] = reinterpret_cast<void*>(fakeAddCipher);
    lookup.replaced["EVP_add_digest"] = reinterpret_cast<void*>(fakeAddDigest);
    ASSERT_EQ(load(), 0) << debugLog();
    EXPECT_EQ(gLibraryInits, 1);
    EXPECT_EQ(gErrorStrings, 1);
    EXPECT_EQ(gCiphers, 5) << "DES-CBC, DES-EDE-CBC, DES-EDE3-CBC, AES-256-CBC, AES-256-GCM";
    EXPECT_EQ(gDigests, 5) << "MD5, SHA-1, SHA-256, SHA-384, SHA-512";
}

TEST_F(OpenSslTable, MissingFunctionsFailTheModule)
{
    // Hiding one name is enough where OpenSSL 3 doesn't export the older alternative. For the
    // new/free pairs, one missing half rules out the pair.
    struct Case {
        std::set<std::string> hidden;
        const char* message;
    } cases[] = {
        {{"EVP_MD_size", "EVP_MD_get_size"}, "crypto::Initialize: Can't import EVP_MD_size"},
        {{"RAND_bytes"}, "crypto::Initialize: Can't import RAND_bytes"},
        {{"TLS_client_method"}, "Must have TLS_client_method or SSLv23_client_method"},
        {{"OPENSSL_init_ssl"}, "Must have OPENSSL_init_ssl or SSL_library_init"},
        {{"EVP_MD_CTX_new"}, "Must have EVP_MD_CTX new/free or create/destroy"},
        {{"HMAC_CTX_free"}, "Must have HMAC_CTX new/free or init/cleanup"},
        {{"EVP_CIPHER_CTX_new"}, "Must have EVP_CIPHER_CTX new/free or init/cleanup"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        // The assignment replaces the whole set, so the previous case's names are visible again.
        lookup.hidden = k.hidden;
        // Emptied so that a message from an earlier case can't satisfy the check below.
        kivtest::writeFile(log, "");
        EXPECT_EQ(load(), -1);
        EXPECT_NE(debugLog().find(k.message), std::string::npos) << debugLog();
    }
}

}  // namespace
