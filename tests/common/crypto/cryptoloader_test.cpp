// Finding and loading libcrypto: search order, the 1.0 and 1.1 roads, given-up candidates.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/cryptolibrary.h"
#include "platform/global.h"
#include "support/cryptotestutil.h"

namespace {

using cryptotest::LogCapture;
using cryptotest::SearchDirectories;

void link(const std::string& target, const std::string& path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

class CryptoLoader : public ::testing::Test {
protected:
    void TearDown() override { CGlobal::unloadCryptoLibrary(); }
    LogCapture log;
    kivtest::TempDir a, b, c;
};

// Covers the whole search at once: which names match, how duplicates are treated and in what order
// the candidates are opened.
TEST_F(CryptoLoader, CandidatesAreMatchedWithoutCaseAndTriedFromTheHighestName)
{
    // The first five names are candidates. The other four fail on the suffix, the library name,
    // the missing dot before the 3, or the extra letter in front.
    for (const char* name :
         {"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1", "libcrypto.so.10", "LibCrypto.SO.7",
          "libcrypto.a", "libssl.so.3", "libcrypto.so3", "xlibcrypto.so"})
        kivtest::writeFile(a.file(name), "");  // not libraries: every open fails
    // A directory with a matching name must not be listed.
    ASSERT_EQ(mkdir(a.file("libcrypto.so.99").c_str(), 0755), 0);
    kivtest::writeFile(b.file("libcrypto.so.1.1"), "");    // another file of a name found in a
    link(a.file("libcrypto.so"), c.file("libcrypto.so"));  // the same file again
    SearchDirectories dirs({a.path(), b.path(), c.path(), a.file("missing")});

    QStringList names;
    ASSERT_EQ(CGlobal::findCryptoLibraries(names), 0);
    // Names sort by character code: the capital L comes before the small one, and 1.1 before 10
    // because the dot precedes the digit 0. Each name appears once although several directories
    // hold it.
    EXPECT_EQ(names, QStringList({"LibCrypto.SO.7", "libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1",
                                  "libcrypto.so.10"}));

    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    const std::string failed = "Failed opening library ";
    // Going through the names in reverse, each failure has to stand later in the log than the one
    // before, which proves the order of the attempts.
    int last = -1;
    for (const char* name :
         {"libcrypto.so.10", "libcrypto.so.1.1", "libcrypto.so.1.0.2", "libcrypto.so", "LibCrypto.SO.7"}) {
        const int at = log.indexOf(failed + a.file(name) + ", error is [");
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // Five attempts for five names: the second libcrypto.so.1.1, in directory b, is reported but
    // not opened.
    EXPECT_EQ(log.count(failed), 5);
    EXPECT_TRUE(log.contains("libcrypto.so.1.1 is found in " + a.file("libcrypto.so.1.1") + ", " +
                             b.file("libcrypto.so.1.1") + "; " + a.file("libcrypto.so.1.1") + " is opened"));
    // The copy in c is a link to the file in a, so it is not reported as a different file of that
    // name.
    EXPECT_FALSE(log.contains("libcrypto.so is found in"));
    EXPECT_FALSE(log.contains("is going to be used"));
    EXPECT_EQ(g_OpenSSL_libraryHandle, nullptr);
}

TEST_F(CryptoLoader, NoCandidateEndsTheLoad)
{
    SearchDirectories dirs({a.path(), a.file("missing")});
    // Filled beforehand to show that a failed search leaves the caller's list as it was.
    QStringList names{"kept"};
    EXPECT_EQ(CGlobal::findCryptoLibraries(names), 1);
    EXPECT_EQ(names, QStringList{"kept"});
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_TRUE(log.has("ERROR", "Failed to locate libcrypto.so or libcrypto.so.* files on the system"))
        << log.text();
}

// Needs a system library named libcrypto.so.3. Its newer interface lacks some of the 1.0 names, so
// the loader has to fall back to their successors without logging an error.
TEST_F(CryptoLoader, DefaultSearchFindsTheSystemLibraryAndTakesTheNewInterfaceRoad)
{
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0) << log.text();
    EXPECT_TRUE(log.contains("libcrypto.so.3 on the system is going to be used"));
    for (const char* line : {"Unable to find symbol EVP_MD_CTX_create, [", "Look for EVP_MD_CTX_new",
                             "Unable to find symbol EVP_CIPHER_CTX_init, [", "Look for EVP_CIPHER_CTX_reset"})
        EXPECT_TRUE(log.has("INFO", line)) << line;
    EXPECT_FALSE(log.contains("EVP_DigestVerifyInit"));
    EXPECT_FALSE(log.contains("[ERROR]"));
    EXPECT_NE(g_OpenSSL_libraryHandle, nullptr);
    // The pointer keeps the 1.0 name but holds the successor, EVP_MD_CTX_new, found by the
    // fallback.
    EXPECT_NE(g_OpenSSL_fptr_EVP_MD_CTX_create, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_MD_CTX_free, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    // The digest functions of the old road stay null, so the pointers show which of the two roads
    // was taken.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_free, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_RSA_free, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_PKEY_free, nullptr);
}

// The mirror image of the previous test: here EVP_MD_CTX_free and EVP_DigestVerifyInit are the
// ones not found, while the context names that failed there resolve at once and must leave no
// message.
TEST_F(CryptoLoader, OldInterfaceTakesTheFallbacks)
{
    link(KIV_FAKE_CRYPTO10, a.file("libcrypto.so.1.0.2"));
    SearchDirectories dirs({a.path()});
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0) << log.text();
    EXPECT_TRUE(log.contains("OpenSSL library " + a.file("libcrypto.so.1.0.2") +
                             " on the system is going to be used"));
    for (const char* line : {"Unable to find symbol EVP_MD_CTX_free, [", "Look for EVP_MD_CTX_destroy",
                             "Unable to find symbol EVP_DigestVerifyInit, [", "Look for EVP_DigestInit_ex"})
        EXPECT_TRUE(log.has("INFO", line)) << line;
    EXPECT_FALSE(log.contains("EVP_CIPHER_CTX_init"));
    EXPECT_FALSE(log.contains("EVP_MD_CTX_create"));
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, nullptr);
    // With no new and free functions the caller has to hold the cipher context itself and release
    // it with the cleanup function.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_free, nullptr);
}

// A library that opens but lacks a required function must be given up as a whole, without mixing
// its functions with those of the next.
TEST_F(CryptoLoader, CandidateMissingAFunctionIsClosedAndTheNextTried)
{
    const std::string system = cryptotest::systemLibcrypto();
    ASSERT_FALSE(system.empty());
    // The suffix 2 sorts above 1, so the incomplete library is tried first.
    link(KIV_FAKE_CRYPTO_NO_UPDATE, a.file("libcrypto.so.2"));
    link(system, a.file("libcrypto.so.1"));
    {
        // The inner scope ends this search setting before the second one is set up below.
        SearchDirectories dirs({a.path()});
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0) << log.text();
    }
    // The failure has to be in the log, and ahead of the success message.
    const int missing = log.indexOf("Unable to find symbol EVP_EncryptUpdate, error is [");
    const int used =
        log.indexOf("OpenSSL library " + a.file("libcrypto.so.1") + " on the system is going to be used");
    EXPECT_GE(missing, 0);
    EXPECT_LT(missing, used);
    EXPECT_NE(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);  // the system library's table only

    // The same candidate alone: nothing is left resolved.
    link(KIV_FAKE_CRYPTO_NO_UPDATE, b.file("libcrypto.so.2"));
    SearchDirectories dirs({b.path()});
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    // One from each load, as the log is kept across both.
    EXPECT_EQ(log.count("Unable to find symbol EVP_EncryptUpdate"), 2);
    EXPECT_EQ(g_OpenSSL_libraryHandle, nullptr);
    // The earlier load had filled these pointers, so null here shows that neither the old table
    // nor a partly resolved one remains.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_aes_128_cbc, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DecryptUpdate, nullptr);
}

}  // namespace
