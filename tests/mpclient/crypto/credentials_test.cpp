// Credential records: processing by type (certificates from openssl-made
// files), the command-line switches and the credentials file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/secret.h"
#include "channel/chansec.h"
#include "crypto/credentials.h"
#include "crypto/crypto.h"
#include "crypto/publickeycontext.h"
#include "support/testsupport.h"

namespace {

using namespace qvsrv;

// Looks at each byte of the record, padding included, so a pointer, length or type left behind
// after a failure shows up whichever member it belongs to.
bool allZero(const CREDENTIALS& c)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&c);
    for (size_t i = 0; i < sizeof c; ++i) {
        if (p[i])
            return false;
    }
    return true;
}

std::string decoded(const char* encoded)
{
    // The decoded text has to go back through FreeSecret, so it is copied out first. A null result
    // becomes "(null)", because building a std::string from a null pointer is undefined.
    char* plain = DecodeSecret(encoded);
    std::string out = plain ? plain : "(null)";
    FreeSecret(plain);
    return out;
}

// Sends the debug log to a file in a temporary directory, where the tests look for messages and
// for secrets that must not be there. `processed` belongs to the fixture, so TearDown releases it
// even when an ASSERT ends a test early.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(crypto::Initialize(), 0);
        log = dir.file("debug.log");
        DebugLogInitialize(nullptr, log.c_str(), nullptr);
    }
    void TearDown() override
    {
        FreeCredentials(&processed);
        // The variable is set for this one call and then removed, so later tests do not inherit
        // it. Logging is set up anew without the file path here, while `dir` still exists: members
        // are destroyed after TearDown.
        setenv("ZORVEXDEBUGLOG", "none", 1);
        DebugLogInitialize(nullptr, nullptr, nullptr);
        unsetenv("ZORVEXDEBUGLOG");
    }
    std::string debugLog() const { return kivtest::readFile(log); }
    void openssl(const std::string& arguments)
    {
        // Runs through a shell, so arguments are split at blanks and a path must not hold any. A
        // failed ASSERT leaves just this helper; the calling test goes on.
        kivtest::CommandResult r = kivtest::run("openssl " + arguments + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << arguments << "\n" << r.output;
    }

    kivtest::TempDir dir;
    std::string log;
    CREDENTIALS processed = {};
};

TEST_F(Credentials, ProcessedByType)
{
    // Releases the previous result before the next is written over it. `in` is not released: it
    // points at literals or at texts another record owns.
    auto process = [this](const CREDENTIALS& in) {
        FreeCredentials(&processed);
        return ProcessCredentials(&in, &processed);
    };
    CREDENTIALS in = {};
    for (uint32_t type : {0u, 1u}) {
        in.CredentialType = type;
        EXPECT_EQ(process(in), 0);
        EXPECT_EQ(processed.CredentialType, 1u);
    }
    // Types 2 and 3 are refused but keep their type in the result, unlike the smart card below,
    // which leaves a record of zeros.
    for (uint32_t type : {2u, 3u}) {
        in.CredentialType = type;
        EXPECT_EQ(process(in), QVSRV_E_NOT_SUPPORTED);
        EXPECT_EQ(processed.CredentialType, type);
    }
    in.CredentialType = 10;
    EXPECT_EQ(process(in), QVSRV_E_INVALID_PARAMETER);
    EXPECT_NE(debugLog().find("ProcessCredentials: Invalid credential type (10)"), std::string::npos);

    // Plain texts are encoded; an empty text encodes to nothing.
    in.CredentialType = CREDENTIAL_USER_PASSWORD;
    in.User.pszUserName = const_cast<char*>("admin");
    in.User.pszPassword = const_cast<char*>("pa55word");
    ASSERT_EQ(process(in), 0);
    EXPECT_EQ(processed.CredentialType, CREDENTIAL_USER_PASSWORD_ENCODED);
    EXPECT_STRNE(processed.User.pszPassword, "pa55word");
    EXPECT_EQ(decoded(processed.User.pszUserName), "admin");
    EXPECT_EQ(decoded(processed.User.pszPassword), "pa55word");
    // Hands the texts over to `encoded`. Clearing `processed` is needed because process() frees it
    // first, and `in` still points at the same texts.
    CREDENTIALS encoded = processed;
    processed = {};
    in = encoded;
    ASSERT_EQ(process(in), 0) << "already encoded texts are copied";
    // A different pointer with equal text: the result has copies of its own, so the two records
    // can be freed separately.
    EXPECT_NE(processed.User.pszPassword, encoded.User.pszPassword);
    EXPECT_STREQ(processed.User.pszPassword, encoded.User.pszPassword);
    FreeCredentials(&encoded);
    EXPECT_TRUE(allZero(encoded));

    in = {};
    in.CredentialType = CREDENTIAL_USER_PASSWORD;
    in.User.pszUserName = const_cast<char*>("");
    in.User.pszPassword = const_cast<char*>("x");
    ASSERT_EQ(process(in), 0);
    // An empty user name gives a null pointer and success, while a null password is refused just
    // below.
    EXPECT_EQ(processed.User.pszUserName, nullptr);
    in.User.pszPassword = nullptr;
    EXPECT_EQ(process(in), QVSRV_E_INVALID_PARAMETER);
    EXPECT_TRUE(allZero(processed));

    in = {};
    in.CredentialType = CREDENTIAL_SMART_CARD;
    EXPECT_EQ(process(in), QVSRV_E_NOT_SUPPORTED);
    EXPECT_TRUE(allZero(processed));

    // The caller's certificate object is borrowed and outlives the record.
    crypto::PublicKeyContext own;
    in.CredentialType = CREDENTIAL_PUBLIC_KEY;
    // `own` lives on the stack, so freeing it with the record would be an error. Borrowed = 1
    // marks it as the caller's, and the call made after the release shows that the object is still
    // usable.
    in.PublicKey.pContext = &own;
    ASSERT_EQ(process(in), 0);
    EXPECT_EQ(processed.PublicKey.pContext, &own);
    EXPECT_EQ(processed.PublicKey.Borrowed, 1u);
    FreeCredentials(&processed);
    EXPECT_FALSE(own.HasCertificate());

    in = {};
    in.CredentialType = CREDENTIAL_SESSION_TOKEN;
    std::strcpy(in.Token, "token-text");
    in.TokenLength = 10;
    ASSERT_EQ(process(in), 0);
    EXPECT_STREQ(processed.Token, "token-text");
    EXPECT_EQ(processed.TokenLength, 10u);
}

TEST_F(Credentials, CertificateRecords)
{
    std::string cert = dir.file("c.pem");
    std::string key = dir.file("c.key");
    std::string pfx = dir.file("c.p12");
    // The private key is encrypted, so the table can tell a right key password from a wrong one.
    // The PKCS#12 file holds the same pair under the same password.
    openssl("req -x509 -newkey rsa:2048 -days 2 -subj /CN=client -passout pass:kp-Zq81 -keyout " + key +
            " -out " + cert);
    openssl("pkcs12 -export -in " + cert + " -inkey " + key +
            " -passin pass:kp-Zq81 -passout pass:kp-Zq81 -out " + pfx);
    std::string certData = kivtest::readFile(cert);
    std::string keyData = kivtest::readFile(key);
    std::string pfxData = kivtest::readFile(pfx);
    std::string missing = dir.file("missing.pem");

    // Powers of two, so a case can combine its inputs: CertFile | KeyFile = 4 + 8 = 12, the number
    // the trace prints. MissingCert and CertFile fill the same pointer and exclude each other.
    enum Field {
        Named = 1,
        PfxFile = 2,
        CertFile = 4,
        KeyFile = 8,
        PfxData = 16,
        Data = 32,
        MissingCert = 64
    };
    // A null message means the log text is not checked for that case. In the first row the
    // certificate file has no key beside it, yet a private key is found, which shows that the PFX
    // file was used.
    struct Case {
        int fields;
        const char* password;
        int result;
        const char* message;
    } cases[] = {
        {PfxFile | CertFile, "kp-Zq81", 0, nullptr},  // the PFX file wins
        {PfxData, "kp-Zq81", 0, nullptr},
        {CertFile | KeyFile, "kp-Zq81", 0, nullptr},
        {Data, "kp-Zq81", 0, nullptr},
        {KeyFile, "kp-Zq81", QVSRV_E_INVALID_PARAMETER, "ProcessCredentials: Invalid certificate parameters"},
        {Named, nullptr, QVSRV_E_NOT_SUPPORTED, "ProcessCredentials: Unsupported certificate options"},
        {MissingCert | KeyFile, "kp-Zq81", QVSRV_E_ACCESS_DENIED,
         "ProcessCredentials: Failed to use certificate"},
        {CertFile | KeyFile, "wrong", QVSRV_E_ACCESS_DENIED, "ProcessCredentials: Failed to use certificate"},
        {PfxFile, "wrong", QVSRV_E_ACCESS_DENIED, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fields);
        CREDENTIALS in = {};
        in.CredentialType = CREDENTIAL_CERTIFICATE;
        auto& c = in.Certificate;
        if (k.fields & Named)
            c.pszNamedCertificate = const_cast<char*>("My");
        if (k.fields & PfxFile)
            c.pszPfxFile = const_cast<char*>(pfx.c_str());
        if (k.fields & CertFile)
            c.pszCertificateFile = const_cast<char*>(cert.c_str());
        if (k.fields & MissingCert)
            c.pszCertificateFile = const_cast<char*>(missing.c_str());
        if (k.fields & KeyFile)
            c.pszPrivateKeyFile = const_cast<char*>(key.c_str());
        if (k.fields & PfxData) {
            c.pPfxData = pfxData.data();
            c.PfxDataLength = pfxData.size();
        }
        if (k.fields & Data) {
            c.pCertificateData = certData.data();
            c.CertificateDataLength = certData.size();
            c.pPrivateKeyData = keyData.data();
            c.PrivateKeyDataLength = keyData.size();
        }
        c.pszKeyPassword = const_cast<char*>(k.password);
        kivtest::writeFile(log, "");
        EXPECT_EQ(ProcessCredentials(&in, &processed), k.result);
        if (k.result == 0) {
            EXPECT_EQ(processed.CredentialType, CREDENTIAL_PUBLIC_KEY);
            ASSERT_NE(processed.PublicKey.pContext, nullptr);
            EXPECT_TRUE(processed.PublicKey.pContext->HasPrivateKey());
            // A context made from files or data belongs to the record, unlike the borrowed one in
            // ProcessedByType, and goes with FreeCredentials at the end of the pass.
            EXPECT_EQ(processed.PublicKey.Borrowed, 0u);
        } else {
            EXPECT_TRUE(allZero(processed)) << "nothing half-processed is kept";
        }
        if (k.message) {
            EXPECT_NE(debugLog().find(k.message), std::string::npos) << debugLog();
        }
        EXPECT_EQ(debugLog().find("kp-Zq81"), std::string::npos) << "no key password in the log";
        FreeCredentials(&processed);
    }
}

// A writable argument vector for ParseCredentials.
struct Arguments {
    // The pointers lead into the buffers of `texts`, which may lie inside the string objects, so
    // neither vector may grow later and the object must not be copied.
    explicit Arguments(std::vector<std::string> words) : texts(std::move(words))
    {
        for (std::string& t : texts)
            pointers.push_back(&t[0]);
        pointers.push_back(nullptr);
        argc = static_cast<int>(texts.size());
        argv = pointers.data();
    }
    ~Arguments()
    {
        // After a successful parse argv can be a new array, which has to be released with Free.
        // Otherwise it is still the storage of `pointers`, which the vector frees itself.
        if (argv != pointers.data())
            Free(argv);
    }
    std::vector<std::string> kept() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.push_back(argv[i]);
        return out;
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc;
    char** argv;
};

TEST_F(Credentials, CommandLineSwitches)
{
    {
        Arguments a({"kiv", "-U", "admin", "--PW", "s3cret", "file.txt"});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, 0), 0);
        EXPECT_EQ(a.kept(), (std::vector<std::string>{"kiv", "file.txt"}));
        EXPECT_EQ(c.CredentialType, CREDENTIAL_USER_PASSWORD);
        EXPECT_STREQ(c.User.pszUserName, "admin");
        EXPECT_STREQ(c.User.pszPassword, "s3cret");
        // The words are overwritten in place at their old length, 5 and 6 characters. The record
        // still has the real texts above, so it holds copies of its own.
        EXPECT_EQ(a.texts[2], "XXXXX") << "hidden from the process's command line";
        EXPECT_EQ(a.texts[4], "XXXXXX");
        EXPECT_NE(debugLog().find("ParseCredentials: User password = (hidden)"), std::string::npos);
        EXPECT_EQ(debugLog().find("s3cret"), std::string::npos);
        FreeCredentials(&c);
    }
    {
        Arguments a({"kiv", "-U", "name", "--USER", "other"});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, PARSE_LONG_ONLY), 0);
        EXPECT_EQ(a.kept(), (std::vector<std::string>{"kiv", "-U", "name"}));
        EXPECT_STREQ(c.User.pszUserName, "other");
        FreeCredentials(&c);
    }
    {
        Arguments a({"kiv", "-u", "name", "-P", "pw"});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, PARSE_NO_U_P), 0);
        EXPECT_EQ(a.argc, 5) << "ignored short names pass through";
        FreeCredentials(&c);
    }
    {
        Arguments a({"kiv", "--credfmt", "encoded", "-user", "ZW5j", "-pw", "cHc="});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, 0), 0);
        EXPECT_EQ(c.CredentialType, CREDENTIAL_USER_PASSWORD_ENCODED);
        FreeCredentials(&c);
    }
    {
        Arguments a({"kiv", "-KP", "key-pass", "-pfx", "/x.p12", "-enc"});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, 0), 0);
        EXPECT_EQ(c.CredentialType, CREDENTIAL_CERTIFICATE);
        EXPECT_STREQ(c.Certificate.pszKeyPassword, "key-pass");
        // -enc comes last and still applies to the key password given first, so the order of these
        // switches does not matter. The owned flag marks the password as the record's copy.
        EXPECT_EQ(c.Certificate.KeyPasswordFlags, kKeyPasswordOwned | kKeyPasswordEncoded);
        EXPECT_STREQ(c.Certificate.pszPfxFile, "/x.p12");
        FreeCredentials(&c);  // the key password copy is wiped and freed
    }
    std::string token96(96, 't');
    {
        Arguments a({"kiv", "-ST", token96});
        CREDENTIALS c = {};
        ASSERT_EQ(ParseCredentials(&c, &a.argc, &a.argv, 0), 0);
        EXPECT_EQ(c.CredentialType, CREDENTIAL_SESSION_TOKEN);
        EXPECT_EQ(c.TokenLength, 96u);
        EXPECT_EQ(std::string(c.Token), token96);
    }

    // Rows that must fail with nothing changed. -U as the last word has no value to take, -CERT
    // needs a key beside it, and switches for two kinds of credentials conflict, as -U does with
    // -ST.
    struct Failure {
        std::vector<std::string> words;
        int result;
        const char* message;
    } failures[] = {
        {{"kiv", "-ST", token96 + "t"}, QVSRV_E_INVALID_PARAMETER, "ParseCredentials: Token is too large"},
        {{"kiv", "-CERT", "/c.pem"}, QVSRV_E_CONFLICTING_OPTIONS, "Private key is required for certificate"},
        {{"kiv", "-U", "name", "-NOSEC"}, QVSRV_E_CONFLICTING_OPTIONS, "Conflicting credential types"},
        {{"kiv", "-PFX", "/a", "-CERT", "/b", "-KEY", "/c"},
         QVSRV_E_CONFLICTING_OPTIONS,
         "Conflicting certificate options"},
        {{"kiv", "-U", "name", "-ST", "tok"}, QVSRV_E_CONFLICTING_OPTIONS, nullptr},
        {{"kiv", "file", "-U"}, QVSRV_E_MISSING_PARAMETER, "Missing parameter after -U switch"},
        {{"kiv", "-credfmt", "binary"}, QVSRV_E_INVALID_PARAMETER, "Invalid credential format: binary"},
        {{"kiv", "-enc", "-credfmt", "plain"}, QVSRV_E_CONFLICTING_OPTIONS, nullptr},
        {{"kiv", "-C", "/nonexistent"}, QVSRV_E_FAIL, "ParseCredentials: Failed to load credentials"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.words[1] + " " + (f.words.size() > 2 ? f.words[2] : ""));
        Arguments a(f.words);
        // A new argv is handed over on success alone, so after a failure the same pointer and the
        // same count are expected.
        char** before = a.argv;
        CREDENTIALS c = {};
        kivtest::writeFile(log, "");
        EXPECT_EQ(ParseCredentials(&c, &a.argc, &a.argv, 0), f.result);
        EXPECT_EQ(a.argv, before);
        EXPECT_EQ(a.argc, static_cast<int>(f.words.size())) << "the command line is left as it was";
        EXPECT_TRUE(allZero(c));
        if (f.message) {
            EXPECT_NE(debugLog().find(f.message), std::string::npos) << debugLog();
        }
    }
}

TEST_F(Credentials, CredentialsFile)
{
    std::string path = dir.file("zem.cred");
    CREDENTIALS plain = {};
    plain.CredentialType = CREDENTIAL_USER_PASSWORD;
    plain.User.pszUserName = const_cast<char*>("admin");
    plain.User.pszPassword = const_cast<char*>("pa55word");
    // Longer than the new file and readable by all, so leftover text or the old mode would show in
    // the checks below.
    kivtest::writeFile(path,
                       "old content that is longer than the new one will be, by some margin at least\n");
    chmod(path.c_str(), 0644);
    ASSERT_EQ(SaveCredentialsToFile(&plain, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = kivtest::readFile(path);
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "# Management processor credentials");
    EXPECT_EQ(lines[1], "credfmt=encoded");
    // 5 and 9 are the lengths of "user=" and "password=", so what remains is the encoded value.
    EXPECT_EQ(decoded(lines[2].substr(5).c_str()), "admin");
    EXPECT_EQ(decoded(lines[3].substr(9).c_str()), "pa55word");

    CREDENTIALS loaded = {};
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), 0);
    EXPECT_EQ(loaded.CredentialType, CREDENTIAL_USER_PASSWORD_ENCODED);
    EXPECT_EQ(decoded(loaded.User.pszPassword), "pa55word");
    // Saved again as it is: the same encoded texts.
    std::string again = dir.file("again.cred");
    ASSERT_EQ(SaveCredentialsToFile(&loaded, again.c_str()), 0);
    // Texts that are already encoded are written unchanged, so saving a loaded record gives the
    // same file byte for byte.
    EXPECT_EQ(kivtest::readFile(again), text);
    FreeCredentials(&loaded);

    // Comments, blanks, case, white space; the last credfmt line decides.
    kivtest::writeFile(
        path, "  # comment\n; another\n\nUSER = bob \r\nPassword=  x y \ncredfmt = ENCODED\nbogus=1\n");
    // White space and the carriage return around a value go, inner blanks stay: "  x y " becomes
    // "x y". The format line applies though it follows the texts, and the unknown directive is
    // logged without failing the load.
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), 0);
    EXPECT_EQ(loaded.CredentialType, CREDENTIAL_USER_PASSWORD_ENCODED);
    EXPECT_STREQ(loaded.User.pszUserName, "bob");
    EXPECT_STREQ(loaded.User.pszPassword, "x y");
    EXPECT_NE(debugLog().find("LoadCredentialsFromFile: Invalid directive"), std::string::npos);
    FreeCredentials(&loaded);

    kivtest::writeFile(path, "user=bob\n");
    EXPECT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), QVSRV_E_INVALID_DATA);
    EXPECT_TRUE(allZero(loaded));
    // The Chan functions give errno values instead: EPROTO for content that is not valid, EIO for
    // a file that cannot be read or written.
    EXPECT_EQ(ChanLoadCredentialsFile(&loaded, path.c_str()), EPROTO);
    EXPECT_EQ(ChanLoadCredentialsFile(&loaded, dir.file("none").c_str()), EIO);
    EXPECT_EQ(ChanSaveCredentialsFile(&plain, dir.file("no/such/dir").c_str()), EIO);
    CREDENTIALS token = {};
    token.CredentialType = CREDENTIAL_SESSION_TOKEN;
    EXPECT_EQ(SaveCredentialsToFile(&token, path.c_str()), QVSRV_E_INVALID_DATA);
}

// The file holds a secret: it is replaced whole by a private file. A link in
// its place is not written through, and a reader that opened the old,
// readable file never sees the new secret; nothing is left beside it.
TEST_F(Credentials, CredentialsFileIsReplacedWholeNeverWrittenThroughALink)
{
    CREDENTIALS plain = {};
    plain.CredentialType = CREDENTIAL_USER_PASSWORD;
    plain.User.pszUserName = const_cast<char*>("admin");
    plain.User.pszPassword = const_cast<char*>("pa55word");
    const std::string path = dir.file("zem.cred");
    const std::string other = dir.file("other");
    kivtest::writeFile(other, "keep\n");
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    // The link is in place before the save: if it were followed, "keep" would be overwritten.
    // lstat below looks at the path itself, where stat would follow a link still standing there.
    ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(SaveCredentialsToFile(&plain, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(kivtest::readFile(other), "keep\n");
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CREDENTIALS loaded = {};
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), 0);
    EXPECT_EQ(decoded(loaded.User.pszPassword), "pa55word");
    FreeCredentials(&loaded);

    // Opened while it was readable by all.
    const std::string old = kivtest::readFile(path);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    // Opened before the second save and read after it. An open stream stays with the old file when
    // its name is given to a new one, so it must still yield the old text; a file rewritten in
    // place would yield the new secret.
    FILE* reader = fopen(path.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    plain.User.pszPassword = const_cast<char*>("n3wword");
    ASSERT_EQ(SaveCredentialsToFile(&plain, path.c_str()), 0);
    std::string seen(4096, '\0');
    seen.resize(fread(&seen[0], 1, seen.size(), reader));
    fclose(reader);
    EXPECT_EQ(seen, old);
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), 0);
    EXPECT_EQ(decoded(loaded.User.pszPassword), "n3wword");
    FreeCredentials(&loaded);
    // -A lists dot files too and grep matches any name containing zem.cred, so a temporary file
    // left behind under a related name would add a line.
    EXPECT_EQ(kivtest::run("ls -A " + dir.path() + " | grep zem.cred").output, "zem.cred\n");
}

}  // namespace
