// The data-file signature check: signature files made with `openssl dgst`,
// NIST's PKCS #1 v1.5 SHA-512 vectors, both library roads, missing parts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "crypto/cryptolibrary.h"
#include "logging/logger.h"
#include "logging/loggerprivate.h"
#include "platform/global.h"
#include "support/cryptotestutil.h"

namespace {

using kivtest::run;
using kivtest::shellQuote;

// The explicit length keeps the closing NUL, which is part of the marker; built from the literal
// alone the string would stop after 7 characters.
const std::string MARKER("QVIMAGE\0", 8);
const size_t LIMIT = 33554432;

// The flag says which PEM form the key file must have: true for the spki() file, false for the
// pkcs1() file of the fixture.
bool verify(const std::string& data, const std::string& signature, const std::string& key, bool spki)
{
    return CGlobal::verifyHasSignature(QString::fromStdString(data), QString::fromStdString(signature),
                                       QString::fromStdString(key), spki);
}

// One key pair serves the whole suite, while the directory, the log capture and the loaded library
// are renewed for each test. Tests may therefore clear the global function pointers or damage
// their files without affecting the next one.
class Signature : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys = new kivtest::TempDir;
        const std::string k = shellQuote(keys->file("key.pem"));
        // Both public files hold the same key, so a signature made with key.pem must verify with
        // either, given the matching flag.
        ASSERT_EQ(
            run("openssl genrsa -out " + k + " 2048 2>/dev/null && openssl rsa -in " + k + " -pubout -out " +
                shellQuote(keys->file("spki.pem")) + " 2>/dev/null && openssl rsa -in " + k +
                " -RSAPublicKey_out -out " + shellQuote(keys->file("pkcs1.pem")) + " 2>/dev/null")
                .exitCode,
            0);
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }
    // Loading before each test fills the g_OpenSSL_ pointers that the check calls through,
    // including those an earlier test has cleared.
    void SetUp() override { ASSERT_TRUE(cryptotest::loadSystemCrypto()) << log.text(); }
    void TearDown() override { CGlobal::unloadCryptoLibrary(); }

    static std::string spki() { return keys->file("spki.pem"); }
    static std::string pkcs1() { return keys->file("pkcs1.pem"); }

    // The base64 signature, by `openssl dgst`, over the binary part and the
    // first 32 MiB of the data file.
    std::string signatureOf(const std::string& binary, const std::string& dataFile)
    {
        // The order is part of the signed content: binary part first, then the data, with nothing
        // between them. Callers must pass here the same binary part that they later put into the
        // signature file.
        kivtest::writeFile(dir.file("binary"), binary);
        const kivtest::CommandResult result =
            run("{ cat " + shellQuote(dir.file("binary")) + "; head -c " + std::to_string(LIMIT) + " " +
                shellQuote(dataFile) + "; } | openssl dgst -sha512 -sign " +
                shellQuote(keys->file("key.pem")) + " | openssl base64");
        EXPECT_EQ(result.exitCode, 0);
        return result.output;  // wrapped at 64 columns
    }

    // A signature file: header, the signature, the fingerprint lines, then
    // the binary part (which starts with the marker).
    std::string signatureFile(const std::string& base64, const std::string& binary,
                              const std::string& header = "Version: 1\n")
    {
        // The binary part follows the last line break directly. An empty one leaves the file
        // without a marker, as the NIST vectors need it.
        return header + "Signature: " + base64 + "\nFingerprint Length: 20\nFingerprint: ab\n" + binary;
    }

    // Reading moves the file position on by one, so it is set back before the write. XOR with a
    // non-zero value always changes the byte, and a second flip at the same offset would restore
    // it.
    static void flipByte(const std::string& path, size_t offset)
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        const char c = static_cast<char>(f.get());
        f.seekp(static_cast<std::streamoff>(offset));
        f.put(static_cast<char>(c ^ 0x5a));
    }

    static kivtest::TempDir* keys;
    kivtest::TempDir dir;
    cryptotest::LogCapture log;
};

kivtest::TempDir* Signature::keys = nullptr;

TEST_F(Signature, EitherKeyFormWithItsFlagAndBase64WithBreaksAndBlanks)
{
    const std::string data = dir.file("loq.hash"), sig = dir.file("loq.compsig");
    kivtest::writeFile(data, "abc  x64/loq_bin_x64\n");
    // The length 9 is given because the bytes contain a NUL. The binary part must be handled by
    // length and not as text.
    const std::string binary = MARKER + std::string("\x01\x00\xff\x7f tail", 9);
    std::string base64 = signatureOf(binary, data);
    // Makes sure that the signature really spans several lines, otherwise the test would not cover
    // line breaks.
    ASSERT_NE(base64.find('\n'), std::string::npos);
    // Puts blanks in the middle of a line. CGlobal::base64Decode refuses those, yet a signature
    // file with them has to verify.
    base64.insert(10, "  ");
    kivtest::writeFile(sig, signatureFile(base64, binary));

    // Taken before the calls, so the comparison below shows that neither the two successes nor the
    // two key mismatches add an error record.
    const int errors = log.records("ERROR", "");
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
    EXPECT_TRUE(verify(data, sig, pkcs1(), false)) << log.text();
    // The other PEM form than the flag asks for: no key, and no record.
    EXPECT_FALSE(verify(data, sig, spki(), false));
    EXPECT_FALSE(verify(data, sig, pkcs1(), true));
    EXPECT_EQ(log.records("ERROR", ""), errors) << log.text();
    EXPECT_TRUE(log.has(
        "INFO", "Inside verifyHasSignature: filetobeverified=[" + data + "], compSigpath=[" + sig + "]"));

    // A changed byte of the binary part, then of the data.
    const std::string good = kivtest::readFile(sig);
    // The second-last byte of the file lies in the binary part, so the signature text stays
    // readable and only the final verification can fail.
    flipByte(sig, good.size() - 2);
    EXPECT_FALSE(verify(data, sig, spki(), true));
    EXPECT_EQ(log.records("ERROR", "EVP_DigestVerifyFinal failure"), 1);
    // The intact signature file is put back first, so that the next failure comes from the data
    // alone. The log keeps earlier records, hence the count of 2 afterwards.
    kivtest::writeFile(sig, good);
    flipByte(data, 0);
    EXPECT_FALSE(verify(data, sig, spki(), true));
    EXPECT_EQ(log.records("ERROR", "EVP_DigestVerifyFinal failure"), 2);
}

TEST_F(Signature, OnlyTheFirst32MiBOfTheDataAreSigned)
{
    const std::string data = dir.file("big.hash"), sig = dir.file("big.compsig");
    // 40 MiB, which is 8 MiB beyond the signed part.
    ASSERT_EQ(run("head -c 41943040 /dev/urandom > " + shellQuote(data)).exitCode, 0);
    const std::string binary = MARKER + "bin";
    kivtest::writeFile(sig, signatureFile(signatureOf(binary, data), binary));
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
    // Offset 36 MiB, inside the file but past the limit: the change must go unnoticed.
    flipByte(data, LIMIT + 4 * 1024 * 1024);
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
    // The last byte that is still signed. Together with the check before it, this pins the limit
    // from both sides.
    flipByte(data, LIMIT - 1);
    EXPECT_FALSE(verify(data, sig, spki(), true));
    EXPECT_TRUE(log.has("ERROR", "EVP_DigestVerifyFinal failure"));
}

TEST_F(Signature, MarkerSpanningTwoReadsIsFound)
{
    const std::string data = dir.file("d"), sig = dir.file("d.compsig");
    kivtest::writeFile(data, "data");
    const std::string binary = MARKER + "binary part";
    const std::string base64 = signatureOf(binary, data);
    // The text part is padded so that the marker starts 4 bytes before the
    // end of the first 1000-byte read.
    const std::string bare = signatureFile(base64, "", "");
    ASSERT_LT(bare.size(), 996u);
    // The 10 stands for "Comment: " and the line break. If the bare text had 400 characters, 586
    // letters would make a header of 596, and the marker would start at 996, with its 8 bytes
    // split evenly between the two reads.
    const std::string header = "Comment: " + std::string(996 - bare.size() - 10, 'c') + "\n";
    const std::string content = signatureFile(base64, binary, header);
    ASSERT_EQ(content.find(MARKER), 996u);
    kivtest::writeFile(sig, content);
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
}

TEST_F(Signature, SignatureFilesAbove64KiBAreRefused)
{
    const std::string data = dir.file("d"), sig = dir.file("d.compsig");
    kivtest::writeFile(data, "data");
    // Signed files of 64 KiB and one byte more, the binary part padded.
    for (const size_t size : {size_t(65536), size_t(65537)}) {
        SCOPED_TRACE(size);
        // Gives the size without padding. The signature here is over other content than the final
        // one, but a 2048-bit RSA signature always has 256 bytes, so its base64 text is equally
        // long.
        const std::string bare = signatureFile(signatureOf(MARKER, data), MARKER);
        // The padding belongs to the signed binary part, so the signature has to be made again
        // over it. Both files are then correctly signed, and size alone decides the outcome.
        const std::string binary = MARKER + std::string(size - bare.size(), 'p');
        const std::string content = signatureFile(signatureOf(binary, data), binary);
        ASSERT_EQ(content.size(), size);
        kivtest::writeFile(sig, content);
        // Counted before the call because both rounds use the same path and thus the same record
        // text.
        const int refusals =
            log.records("ERROR", "The signature file " + sig + " is larger than 65536 bytes");
        EXPECT_EQ(verify(data, sig, spki(), true), size <= 65536) << log.text();
        EXPECT_EQ(log.records("ERROR", "The signature file " + sig + " is larger than 65536 bytes"),
                  refusals + (size > 65536 ? 1 : 0));
    }
}

TEST_F(Signature, ASignatureFileWithoutEndIsReadOnlyToTheBound)
{
    const std::string data = dir.file("d");
    kivtest::writeFile(data, "data");
    // Its size reads as 0, and it never ends.
    EXPECT_FALSE(verify(data, "/dev/zero", spki(), true));
    EXPECT_TRUE(log.has("ERROR", "The signature file /dev/zero is larger than 65536 bytes"));
}

TEST_F(Signature, MissingFilesFailWithTheirRecords)
{
    const std::string data = dir.file("d"), sig = dir.file("s");
    kivtest::writeFile(data, "data");
    kivtest::writeFile(sig, signatureFile(signatureOf(MARKER, data), MARKER));
    const std::string none = dir.file("none");
    const struct {
        std::string data, signature, key, record;
    } cases[] = {
        {data, sig, none, "Unable to find ZEM.rsa public key file"},
        {data, none, spki(), "Error opening the hash signature file at " + none},
        {none, sig, spki(), "Error in opening " + none},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify(c.data, c.signature, c.key, true)) << c.record;
        EXPECT_EQ(log.records("ERROR", c.record), 1) << c.record;
    }
}

// NIST CAVP SigVer15 (FIPS 186-3), every SHA-512 case: a signature file
// without the marker signs the data file alone. The keys are written as
// PKCS #1 PEM from the vectors' n and e.
std::string derLength(size_t n)
{
    // Lengths below 128 take one byte that is the length itself.
    if (n < 128)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (; n; n >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
    // Longer ones start with 0x80 plus the number of length bytes, high byte first: 300 is 0x012c,
    // which gives 82 01 2c.
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string derInteger(std::string bytes)
{
    // DER wants the shortest form, so leading zeros go, but one byte stays for the value zero.
    while (bytes.size() > 1 && bytes[0] == 0)
        bytes.erase(0, 1);
    // A set top bit would make the integer negative, so a zero goes in front: 80 becomes 00 80,
    // while 01 00 01 stays as it is.
    if (static_cast<unsigned char>(bytes[0]) & 0x80)
        bytes.insert(bytes.begin(), '\0');
    return "\x02" + derLength(bytes.size()) + bytes;
}

std::string pkcs1Pem(const std::string& nHex, const std::string& eHex)
{
    // The modulus comes first, then the exponent; the 0x30 tag below wraps both as one sequence,
    // whose length covers the two encoded integers with their own tags and lengths.
    const std::string body = derInteger(cryptotest::fromHex(nHex)) + derInteger(cryptotest::fromHex(eHex));
    const QByteArray der = QByteArray::fromStdString("\x30" + derLength(body.size()) + body);
    const QByteArray base64 = der.toBase64();
    std::string pem = "-----BEGIN RSA PUBLIC KEY-----\n";
    for (int i = 0; i < base64.size(); i += 64)
        pem += base64.mid(i, 64).toStdString() + "\n";
    return pem + "-----END RSA PUBLIC KEY-----\n";
}

TEST_F(Signature, NistSha512Vectors)
{
    std::ifstream in(
        "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/RSA/FIPS_186-2/"
        "SigVer15_186-3.rsp");
    ASSERT_TRUE(in.good());
    // Keeps the latest value seen for each name, so a value given once for several cases stays in
    // force until the file replaces it.
    std::map<std::string, std::string> fields;
    std::string n;
    int passed = 0, failed = 0;
    for (std::string line; std::getline(in, line);) {
        // std::getline removes only the line feed; a carriage return left behind would end up in
        // the hex values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
        if (name == "n")
            n = value;
        fields[name] = value;
        // A Result line closes a case: by then its other values have been read, and only then are
        // the files written and checked.
        if (name != "Result" || fields["SHAAlg"] != "SHA512")
            continue;
        kivtest::writeFile(dir.file("key"), pkcs1Pem(n, fields["e"]));
        kivtest::writeFile(dir.file("msg"), cryptotest::fromHex(fields["Msg"]));
        const QByteArray s = QByteArray::fromStdString(cryptotest::fromHex(fields["S"])).toBase64();
        kivtest::writeFile(dir.file("sig"), signatureFile(s.toStdString(), ""));
        // Only the first letter decides, so a reason given after it does not matter.
        const bool expected = value[0] == 'P';
        EXPECT_EQ(verify(dir.file("msg"), dir.file("sig"), dir.file("key"), false), expected)
            << "n=" << n.substr(0, 16) << " Msg=" << fields["Msg"].substr(0, 16) << " " << value;
        (expected ? passed : failed)++;
    }
    // Lower bounds on the cases actually run: if the parsing matched nothing, the loop would check
    // nothing and the test would still pass.
    EXPECT_GE(passed, 5);
    EXPECT_GE(failed, 25);
}

// The 1.0 road: EVP_DigestInit_ex with EVP_VerifyFinal.
TEST_F(Signature, DigestInitWithVerifyFinalRoad)
{
    const std::string data = dir.file("d"), sig = dir.file("s");
    kivtest::writeFile(data, "some data");
    const std::string binary = MARKER + "b";
    kivtest::writeFile(sig, signatureFile(signatureOf(binary, data), binary));
    // With both DigestVerify pointers gone, the check has to take the other pair of functions. The
    // error text expected at the end names EVP_VerifyFinal, which confirms the road taken.
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    // Looked up in the library that SetUp has loaded, so the handle must still be open here.
    g_OpenSSL_fptr_EVP_DigestInit_ex =
        reinterpret_cast<KivEvpDigestInitExFn>(dlsym(g_OpenSSL_libraryHandle, "EVP_DigestInit_ex"));
    g_OpenSSL_fptr_EVP_VerifyFinal =
        reinterpret_cast<KivEvpVerifyFinalFn>(dlsym(g_OpenSSL_libraryHandle, "EVP_VerifyFinal"));
    ASSERT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    ASSERT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
    flipByte(data, 3);
    EXPECT_FALSE(verify(data, sig, spki(), true));
    EXPECT_TRUE(log.has("ERROR", "EVP_VerifyFinal failure"));
}

TEST_F(Signature, MissingFunctionsAreReported)
{
    const std::string data = dir.file("d"), sig = dir.file("s");
    kivtest::writeFile(data, "data");
    kivtest::writeFile(sig, signatureFile(signatureOf(MARKER, data), MARKER));
    // Each case removes what one step needs and gives the exact text of the record expected,
    // including the double blank before NULL in some of them.
    const struct {
        std::function<void()> clear;
        bool spki;
        std::string record;
    } cases[] = {
        {[] { g_OpenSSL_fptr_RSA_new = nullptr; }, true, "OpenSSL RSA_new function pointer is  NULL"},
        {[] { g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr; }, true,
         "OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL"},
        {[] { g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr; }, false,
         "OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"},
        {[] { g_OpenSSL_fptr_EVP_PKEY_new = nullptr; }, true,
         "OpenSSL EVP_PKEY_new function pointer is NULL"},
        {[] { g_OpenSSL_fptr_EVP_PKEY_assign = nullptr; }, true,
         "OpenSSL EVP_PKEY_assign function pointer is NULL"},
        {[] { g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr; }, true,
         "OpenSSL EVP_MD_CTX_create function pointer is NULL"},
        {[] { g_OpenSSL_fptr_EVP_sha512 = nullptr; }, true, "OpenSSL EVP_sha512 function pointer is NULL"},
        {[] {
             // Either of the two functions can start the digest, so both have to be cleared before
             // the step fails. The same holds for the two final functions below.
             g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
             g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
         },
         true, "OpenSSL EVP_DigestVerifyInit function pointer is NULL"},
        {[] { g_OpenSSL_fptr_EVP_DigestUpdate = nullptr; }, true,
         "OpenSSL EVP_DigestUpdate function pointer is NULL"},
        {[] {
             g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
             g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
         },
         true, "OpenSSL EVP_DigestVerifyFinal function pointer is NULL"},
    };
    // The audit log reaches no processor here and logs an error of its own
    // when it is made (at the first flush with text to send): made first, it
    // is not counted with a case.
    CGlobal::globalLogger->privatePart()->ensureAuditLog();
    for (const auto& c : cases) {
        c.clear();
        // Counted anew in each round, since the records of earlier cases stay in the log.
        const int before = log.records("ERROR", "");
        // The key file matches the flag, so the cleared pointer is the only cause of failure.
        EXPECT_FALSE(verify(data, sig, c.spki ? spki() : pkcs1(), c.spki)) << c.record;
        // Exactly one more: the check must stop at the first missing function and not report later
        // ones as well.
        EXPECT_EQ(log.records("ERROR", ""), before + 1) << c.record;
        // The texts exactly, blanks included.
        EXPECT_NE(log.text().find(":: " + c.record + "\n"), std::string::npos) << c.record;
        // Brings the cleared pointers back, so that each case lacks only its own function.
        ASSERT_TRUE(cryptotest::loadSystemCrypto());
    }
    // Shows that the files and key were valid throughout and that the failures above came from the
    // cleared pointers.
    EXPECT_TRUE(verify(data, sig, spki(), true)) << log.text();
}

}  // namespace
