// Stored credentials in the sandbox's /opt/kiv/vital: the record and the key
// file a store writes (modes, members), a load in another process, a password
// and a certificate stored by one adapter both readable afterwards, the
// loads that do nothing, removals and the key file they leave, and no secret
// in any log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <functional>
#include <string>

#include "namespacefixture.h"
#include "verification/cryptointerfacelinux.h"

namespace {

using namespace resttest;

// These tests drive an adapter through stores, loads, reloads and removals of a login and a client
// certificate, then compare its answers with the record and the key file on disk. A secret can
// only be read with both files: the record holds the enciphered text and a pass phrase, the key
// file holds the other key. Both files are deleted before a test starts, and their paths are
// shared, so the order of stores and removals inside a test matters. Further adapters, many of
// them in forked children, show what comes from disk and not from the first adapter's memory.
const char kRecord[] = "/opt/kiv/vital/CKIVZemDetails.json";
const char kKeyFile[] = "/opt/kiv/vital/kiv_aes";
const char kCertificate[] = "/opt/kiv/vital/client.pem";
const char kPrivateKey[] = "/opt/kiv/vital/client.key";
const char kKeyPassPhrase[] = "key-pass-phrase-7";

// Gives the permission bits as octal text, so a failed comparison prints a readable mode such as
// 644 against 600. When stat fails the answer is "missing", which can't equal an octal mode.
std::string mode(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return "missing";
    // The mask leaves at most three octal digits, so 777 and its terminator fit with room to
    // spare.
    char text[8];
    std::snprintf(text, sizeof text, "%o", info.st_mode & 0777);
    return text;
}

// Reads the file again on every call, so it also sees what a child process stored. A test that
// compares before and after has to copy the member first.
Json::Value record()
{
    return parse(kivtest::readFile(kRecord));
}

// A secret of the record deciphered with the stored keys alone.
std::string decipher(const std::string& member)
{
    // Works without an adapter: the pass phrase comes from the record and the other key from the
    // key file, so a right answer proves that the two files alone are enough.
    const Json::Value stored = record();
    CCryptoInterfaceLinux crypto(32);
    QString plain;
    // Both keys have to be imported before decrypt, and the chain stops at the first non-zero
    // result. The marker returned then differs from the secrets the tests expect, so a failure
    // shows up as a plain mismatch.
    if (crypto.importKey(1, QString::fromStdString(stored["passphrase"].asString()), false) != 0 ||
        crypto.importKey(0, QString::fromStdString(kivtest::readFile(kKeyFile)), true) != 0 ||
        crypto.decrypt(QString::fromStdString(stored[member].asString()), plain) != 0)
        return "<undecipherable>";
    return plain.toStdString();
}

// Runs the body in a child process: its exit status.
int inChild(const std::function<int()>& body)
{
    // The child starts with a copy of this process's memory, but what it changes there is lost to
    // the parent. Only its exit status and its effects outside the process, such as files, come
    // back.
    const pid_t child = fork();
    // _exit ends the child without the exit handlers and static destructors it inherited from the
    // test program. Only the low eight bits of the body's result survive, so a body should return
    // 0 to 255.
    if (child == 0)
        _exit(body());
    int status = 0;
    // A failed fork, a failed wait and a child ended by a signal all give -1, which no exit status
    // from 0 to 255 can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class StoredCredentials : public NamespaceTest {
protected:
    // The crypto library is loaded before any store or decipher call. Debug logging is switched on
    // so that the later search for secrets covers debug records too. The results of unlink are
    // ignored because the files may well be absent.
    void SetUp() override
    {
        NamespaceTest::SetUp();
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        CGlobal::globalLogger->setDebugEnabled(true);
        unlink(kRecord);
        unlink(kKeyFile);
    }
    // Asks for what the adapter holds in memory, which can differ from the record on disk after
    // another process has written it.
    std::string user() const
    {
        QString name, password;
        adapter->getZemCredentials(name, password);
        return name.toStdString();
    }
    std::string password() const
    {
        QString name, secret;
        adapter->getZemCredentials(name, secret);
        return secret.toStdString();
    }
    int storePassword()
    {
        return adapter->updateZemCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    }
    // The two paths are stored as text and compared later; only the pass phrase is enciphered,
    // under the member privatekeypassword.
    int storeCertificate()
    {
        return adapter->updateZemCertificate(QString::fromLatin1(kCertificate),
                                             QString::fromLatin1(kPrivateKey),
                                             QString::fromLatin1(kKeyPassPhrase));
    }
};

TEST_F(StoredCredentials, FirstStoreMakesTheKeysAndTheRecord)
{
    EXPECT_EQ(storePassword(), 0);
    EXPECT_EQ(mode(kKeyFile), "600");
    EXPECT_EQ(mode(kRecord), "600");
    const Json::Value stored = record();
    EXPECT_EQ(stored["zemname"].asString(), "localzem");
    // The pass phrase is kept as exactly 64 lower-case hex digits, which spell 32 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(QString::fromStdString(stored["passphrase"].asString()))
                    .hasMatch());
    EXPECT_EQ(stored["username"].asString(), kUser);
    // Being different from the clear password isn't enough, as an empty member would pass that
    // too, hence the next check.
    EXPECT_NE(stored["password"].asString(), kPassword);
    EXPECT_FALSE(stored["password"].asString().empty());
    EXPECT_EQ(stored["kivversionDB"].asString(), "2.9.1.0");
    EXPECT_FALSE(stored["isread"].asBool());
    EXPECT_EQ(stored["certificatepath"].asString(), "");
    EXPECT_EQ(decipher("password"), kPassword);
    EXPECT_EQ(user(), kUser);
    EXPECT_EQ(password(), kPassword);
    EXPECT_FALSE(adapter->isClientReady()) << "held for the first exchange, which logs in with them";

    // Another process loads them; a second load there does nothing.
    EXPECT_EQ(inChild([] {
                  CRISAdapter other(QString(), false, true);
                  if (other.loadZemCredentials() != 0)
                      return 1;
                  QString name, secret;
                  other.getZemCredentials(name, secret);
                  if (name != QLatin1String(kUser) || secret != QLatin1String(kPassword))
                      return 2;
                  return other.loadZemCredentials() == 1 ? 0 : 3;
              }),
              0);
    EXPECT_TRUE(log->has("INFO", "Loading zem credentials"));
}

TEST_F(StoredCredentials, PasswordAndCertificateStoredByOneAdapterBothDecipher)
{
    // Both orders are run because the first store makes the keys and the second has to find and
    // reuse them, whichever secret comes first.
    for (bool passwordFirst : {true, false}) {
        SCOPED_TRACE(passwordFirst ? "password first" : "certificate first");
        unlink(kRecord);
        unlink(kKeyFile);
        // A new adapter replaces the one from the previous pass, which would still hold
        // credentials and keys whose files have just been deleted.
        adapter = std::make_unique<CRISAdapter>(QString(), false, true);
        ASSERT_EQ(passwordFirst ? storePassword() : storeCertificate(), 0);
        const std::string passPhrase = record()["passphrase"].asString();
        const std::string key = kivtest::readFile(kKeyFile);
        ASSERT_EQ(passwordFirst ? storeCertificate() : storePassword(), 0);
        // New keys at this point would leave the secret of the first store undecipherable, since
        // it was enciphered under the old pair.
        EXPECT_EQ(record()["passphrase"].asString(), passPhrase) << "the stored keys are used again";
        EXPECT_EQ(kivtest::readFile(kKeyFile), key);
        EXPECT_EQ(record()["certificatepath"].asString(), kCertificate);
        EXPECT_EQ(record()["privatekeypath"].asString(), kPrivateKey);
        EXPECT_EQ(record()["username"].asString(), kUser) << "a store leaves the other side as it was";

        // The files are checked first and the adapter after them: status 1 means a secret doesn't
        // decipher, 2 that the load failed, 3 that the loaded login is wrong.
        EXPECT_EQ(
            inChild([] {
                if (decipher("password") != kPassword || decipher("privatekeypassword") != kKeyPassPhrase)
                    return 1;
                CRISAdapter other(QString(), false, true);
                if (other.loadZemCredentials() != 0)
                    return 2;
                QString name, secret;
                other.getZemCredentials(name, secret);
                return name == QLatin1String(kUser) && secret == QLatin1String(kPassword) ? 0 : 3;
            }),
            0);
        EXPECT_FALSE(log->has("ERROR", "Unable to decrypt zem credentials"));
        EXPECT_FALSE(log->has("ERROR", "Unable to decrypt zem certificate"));
    }

    // A store in a process whose adapter has touched no keys keeps them too,
    // and marks the record as not taken up by the service yet.
    const std::string passPhrase = record()["passphrase"].asString();
    // The replacement works on the record's text and needs the member written without a space
    // after the colon.
    kivtest::writeFile(kRecord,
                       QString::fromStdString(kivtest::readFile(kRecord))
                           .replace(QStringLiteral("\"isread\":false"), QStringLiteral("\"isread\":true"))
                           .toStdString());
    // Without this check a replacement that matched nothing would leave false in place, and the
    // later check for false would prove nothing.
    ASSERT_TRUE(record()["isread"].asBool());
    EXPECT_EQ(inChild([] {
                  CRISAdapter other(QString(), false, true);
                  return other.updateZemCredentials(QString::fromLatin1(kUser), QStringLiteral("changed"));
              }),
              0);
    EXPECT_EQ(record()["passphrase"].asString(), passPhrase);
    EXPECT_FALSE(record()["isread"].asBool());
    // Only the password was stored anew. The certificate's pass phrase still deciphers because the
    // child used the keys it found on disk.
    EXPECT_EQ(decipher("password"), "changed");
    EXPECT_EQ(decipher("privatekeypassword"), kKeyPassPhrase);

    // No log holds a secret, in the clear or enciphered.
    const Json::Value stored = record();
    const std::string key = kivtest::readFile(kKeyFile);
    for (const std::string& secret :
         {std::string(kPassword), std::string("changed"), std::string(kKeyPassPhrase),
          stored["password"].asString(), stored["privatekeypassword"].asString(),
          stored["passphrase"].asString(), key}) {
        // An empty secret would match everywhere, in grep and in find alike. The limit is the
        // length of the shortest clear secret, "changed", with 7 characters.
        ASSERT_GE(secret.size(), 7u);
        // With -F the secret is taken literally, -e allows it to begin with a dash, and -l prints
        // file names only, so a failure doesn't print the secret itself.
        const kivtest::CommandResult found =
            kivtest::run("grep -rlF -e " + kivtest::shellQuote(secret) +
                         " /opt/kiv/tmp \"$MPSIM_JOURNAL\" \"$MPSIM_LOG\" 2>/dev/null");
        EXPECT_EQ(found.output, "") << "a log holds a secret";
        EXPECT_EQ(log->text().find(secret), std::string::npos) << "the process log holds a secret";
    }
    EXPECT_TRUE(log->has("DEBUG", "Store AES key in file")) << "debug records were written";
}

TEST_F(StoredCredentials, ARecordHoldingOnlyACertificateIsLoaded)
{
    ASSERT_EQ(storeCertificate(), 0);
    CRISAdapter other(QString(), false, true);
    // Counted beforehand so that the checks measure only the loads made here: the first adds one
    // record, the later ones add none.
    const int loads = log->count("INFO", "Loading zem certificate");
    EXPECT_EQ(other.loadZemCredentials(), 0);
    EXPECT_EQ(log->count("INFO", "Loading zem certificate"), loads + 1);
    EXPECT_EQ(other.loadZemCredentials(), 1) << "held already";
    EXPECT_EQ(log->count("INFO", "Loading zem certificate"), loads + 1);

    // A certificate given for the run stays in place of the stored one.
    CRISAdapter given(QString(), false, true);
    // Only the path is set, with no key or pass phrase, and that already makes the load answer 1
    // and leave the stored certificate alone.
    given.setZemCertificate(QStringLiteral("/opt/kiv/vital/given.pem"), QString(), QString());
    EXPECT_EQ(given.loadZemCredentials(), 1);
    EXPECT_EQ(log->count("INFO", "Loading zem certificate"), loads + 1);
}

TEST_F(StoredCredentials, AReloadReplacesWhatTheAdapterHoldsWithTheStoredCredentials)
{
    ASSERT_EQ(storePassword(), 0);
    CRISAdapter service(QString(), false, true);
    ASSERT_EQ(service.loadZemCredentials(), 0);
    QString name, secret;
    service.getZemCredentials(name, secret);
    EXPECT_EQ(name.toStdString(), kUser);

    // Another process stores another account.
    ASSERT_EQ(inChild([] {
                  // The parent's service adapter can't notice this store: it happens in another
                  // process and changes only the files.
                  CRISAdapter other(QString(), false, true);
                  return other.updateZemCredentials(QStringLiteral("Operator"), QStringLiteral("op-pass-9"));
              }),
              0);
    EXPECT_EQ(service.loadZemCredentials(), 1) << "a plain load keeps what is held";
    service.getZemCredentials(name, secret);
    EXPECT_EQ(name.toStdString(), kUser);
    EXPECT_EQ(service.reloadZemCredentials(), 0);
    service.getZemCredentials(name, secret);
    EXPECT_EQ(name.toStdString(), "Operator");
    EXPECT_EQ(secret.toStdString(), "op-pass-9");

    // Removed meanwhile (the key file goes with them): nothing is held after
    // the reload, which counts as done.
    ASSERT_EQ(inChild([] {
                  // No certificate was stored in this test, so nothing else needs the key file and
                  // the removal deletes it too.
                  CRISAdapter other(QString(), false, true);
                  return other.removeZemCredentials();
              }),
              0);
    EXPECT_EQ(service.reloadZemCredentials(), 0);
    service.getZemCredentials(name, secret);
    // The strings still held "Operator" and its password, so empty values show that the getter
    // overwrites them even when nothing is held.
    EXPECT_EQ(name.toStdString(), "");
    EXPECT_EQ(secret.toStdString(), "");
}

TEST_F(StoredCredentials, LoadsThatLoadNothing)
{
    // No key file: the credentials the adapter holds are forgotten with its client.
    ASSERT_EQ(storePassword(), 0);
    ASSERT_EQ(unlink(kKeyFile), 0);
    // With credentials held a load otherwise answers 1. Here the missing key file decides instead:
    // the answer is 0 and the held login is dropped, although the record still exists.
    EXPECT_EQ(adapter->loadZemCredentials(), 0);
    EXPECT_EQ(user(), "");
    EXPECT_EQ(password(), "");
    EXPECT_FALSE(adapter->isClientReady());
    EXPECT_FALSE(adapter->client());

    // A key file that cannot be read.
    ASSERT_EQ(mkdir(kKeyFile, 0700), 0);
    // A new adapter holds nothing, so the 1 comes from the failed read and not from credentials
    // held already.
    EXPECT_EQ(inChild([] {
                  CRISAdapter other(QString(), false, true);
                  return other.loadZemCredentials();
              }),
              1);
    EXPECT_TRUE(log->has("ERROR", "Failed to read from AES file"));
    // The directory has to go before the next step can write a regular file at the same path.
    ASSERT_EQ(rmdir(kKeyFile), 0);

    // An empty key file: new keys.
    const std::string passPhrase = record()["passphrase"].asString();
    kivtest::writeFile(kKeyFile, "");
    ASSERT_EQ(storePassword(), 0);
    EXPECT_TRUE(log->has("INFO", "File content is empty"));
    // The record from the first store was still there with its old pass phrase, so a different one
    // shows that the pair was made anew and not just the file filled.
    EXPECT_NE(record()["passphrase"].asString(), passPhrase);
    EXPECT_EQ(decipher("password"), kPassword);
}

TEST_F(StoredCredentials, RemovalsDeleteTheKeyFileOnlyWhenTheOtherSecretIsAbsent)
{
    // Nothing is stored yet, so both removals answer 1, the same result as a load with nothing to
    // do.
    EXPECT_EQ(adapter->removeZemCredentials(), 1);
    EXPECT_TRUE(log->has("INFO", "DB does not contain Zem credentials, doing nothing"));
    EXPECT_EQ(adapter->removeZemCertificate(), 1);
    EXPECT_TRUE(log->has("INFO", "DB does not contain Zem certificate, doing nothing"));

    ASSERT_EQ(storePassword(), 0);
    ASSERT_EQ(storeCertificate(), 0);
    EXPECT_EQ(adapter->removeZemCredentials(), 0);
    // Removing empties the members of that login and keeps the record file, with the certificate's
    // members as they were.
    EXPECT_EQ(record()["username"].asString(), "");
    EXPECT_EQ(record()["password"].asString(), "");
    EXPECT_EQ(record()["certificatepath"].asString(), kCertificate);
    EXPECT_TRUE(kivtest::fileExists(kKeyFile)) << "the certificate's pass phrase still needs it";
    EXPECT_EQ(decipher("privatekeypassword"), kKeyPassPhrase);
    EXPECT_EQ(adapter->removeZemCertificate(), 0);
    EXPECT_EQ(record()["privatekeypassword"].asString(), "");
    EXPECT_FALSE(kivtest::fileExists(kKeyFile));
    // The record outlives both removals and keeps its restricted mode.
    EXPECT_EQ(mode(kRecord), "600");

    // The other way round.
    ASSERT_EQ(storeCertificate(), 0);
    // The keys were deleted above, so the certificate store before this line had to make new ones,
    // which this store then shares.
    ASSERT_EQ(storePassword(), 0);
    EXPECT_EQ(adapter->removeZemCertificate(), 0);
    EXPECT_TRUE(kivtest::fileExists(kKeyFile));
    EXPECT_EQ(decipher("password"), kPassword);
    EXPECT_EQ(adapter->removeZemCredentials(), 0);
    EXPECT_FALSE(kivtest::fileExists(kKeyFile));
}

}  // namespace
