// The IMPORTKEYS command against rpm's own key store: an archive of armoured
// keys imported, the same keys again (all known), a directory without keys,
// the last directory of several, the refusals, and the console by the flags.
#include "configuration/importkeyscommandexecutor.h"

#include <QDir>

#include "commandline/command.h"
#include "configurationfixture.h"
#include "factory/commandexecutorfactory.h"
#include "service/verification/verificationfixtures.h"
#include "verification/securityutilitylinux.h"

namespace {

using namespace configurationtest;
using kivtest::run;
using kivtest::shellQuote;
using verificationtest::Signer;

const char kImported[] = "The Import of the public keys has been successfully done.";
const char kFailed[] = "The Import of public keys has failed. Check Logs for more details.";
const char kMalformed[] = "The Import of public keys has failed. The command was not structured correctly.";
const char kInstalling[] = "The Import of public keys has failed since the status is Installing.";

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ImportKeys : public ConfigurationTest {
protected:
    static void SetUpTestSuite()
    {
        signer = new Signer;
        first = new Signer::Key(signer->makeKey("first"));
        second = new Signer::Key(signer->makeKey("second"));
    }
    static void TearDownTestSuite()
    {
        delete first;
        delete second;
        delete signer;
    }
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        CGlobal::initDirectories(QString());
        run("/usr/bin/rpm -e --allmatches gpg-pubkey > /dev/null 2>&1; rm -f /opt/kiv/.GPGimportkeys");
    }
    void TearDown() override
    {
        QDir::setCurrent(q(start));
        ConfigurationTest::TearDown();
    }

    // A directory holding a tar.gz of the keys' armoured files.
    void archive(const kivtest::TempDir& dir, const std::vector<const Signer::Key*>& keys)
    {
        kivtest::TempDir pack;
        std::string names;
        for (const Signer::Key* key : keys) {
            const std::string name = upper(key->id) + ".pub";
            ASSERT_EQ(run("cp " + shellQuote(key->publicFile) + " " + shellQuote(pack.file(name))).exitCode,
                      0);
            names += " " + name;
        }
        ASSERT_EQ(
            run("tar -czf " + shellQuote(dir.file("keys.tar.gz")) + " -C " + shellQuote(pack.path()) + names)
                .exitCode,
            0);
    }
    std::pair<int, std::string> importKeys(const HIntentList& list, bool silent = false)
    {
        CImportKeysCommandExecutor executor(
            silent, false, facade.get(), cache.get(),
            QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()), list);
        int result = -1;
        const std::string out = printed([&] { result = executor.execute(); });
        return {result, out};
    }
    static std::string installed() { return run("/usr/bin/rpm -q gpg-pubkey 2>/dev/null").output; }
    static size_t rpmImports()
    {
        size_t n = 0;
        for (const auto& argv : kivtest::fakeCalls("rpm"))
            n += argv.size() > 1 && argv[1] == "--import";
        return n;
    }

    static Signer* signer;
    static Signer::Key* first;
    static Signer::Key* second;
    const std::string start = QDir::currentPath().toStdString();
};

Signer* ImportKeys::signer = nullptr;
Signer::Key* ImportKeys::first = nullptr;
Signer::Key* ImportKeys::second = nullptr;

TEST_F(ImportKeys, AnArchiveOfKeysThenTheSameKeysAgain)
{
    kivtest::TempDir keys("/opt/kiv"), unused("/opt/kiv");
    archive(keys, {first, second});
    archive(unused, {first});
    requestStatus("Staging");
    kivtest::clearFakeCalls();
    // The last directory wins.
    const HIntentList both = parameters({{"dir", unused.path()}, {"dir", keys.path()}});
    EXPECT_EQ(importKeys(both), std::make_pair(0, std::string(kImported) + "\n")) << log->text();
    EXPECT_EQ(rpmImports(), 2u);
    for (const Signer::Key* key : {first, second})
        EXPECT_NE(installed().find(key->package()), std::string::npos) << key->uid;
    EXPECT_TRUE(log->has("INFO", kImported));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);

    // All known: nothing imported, still a success.
    kivtest::clearFakeCalls();
    EXPECT_EQ(importKeys(parameters({{"dir", keys.path()}})),
              std::make_pair(0, std::string(kImported) + "\n"));
    EXPECT_EQ(rpmImports(), 0u);
    EXPECT_TRUE(log->has("WARN", "Found no new keys to import from the input set of public keys"));
}

TEST_F(ImportKeys, NoKeysInTheDirectory)
{
    kivtest::TempDir empty("/opt/kiv");
    kivtest::writeFile(empty.file("readme.txt"), "no keys\n");
    EXPECT_EQ(importKeys(parameters({{"dir", empty.path()}})),
              std::make_pair(1, std::string(kFailed) + "\n"));
    EXPECT_TRUE(log->has("WARN", "No Keys to import. Verification of components might have a problem."));
    EXPECT_TRUE(log->has("INFO", kFailed));
}

TEST_F(ImportKeys, RefusedWhileInstallingOrWithoutADirectory)
{
    kivtest::TempDir keys("/opt/kiv");
    archive(keys, {first});
    kivtest::clearFakeCalls();
    requestStatus("installing");
    EXPECT_EQ(importKeys(parameters({{"dir", keys.path()}})),
              std::make_pair(1, std::string(kInstalling) + "\n" + kMalformed + "\n"));
    requestStatus("Idle");
    EXPECT_EQ(importKeys(parameters({{"dir", ""}})), std::make_pair(1, std::string(kMalformed) + "\n"));
    EXPECT_EQ(importKeys(HIntentList()), std::make_pair(1, std::string(kMalformed) + "\n"));
    EXPECT_EQ(rpmImports(), 0u);
    EXPECT_EQ(installed().find("gpg-pubkey-"), std::string::npos);

    // In the background nothing reaches the console; the log has it all.
    requestStatus("Installing");
    EXPECT_EQ(importKeys(parameters({{"dir", keys.path()}}), true), std::make_pair(1, std::string()));
    EXPECT_EQ(log->count("INFO", kInstalling), 2);
}

TEST_F(ImportKeys, FactoryRowWithASecurityUtilityOfItsOwn)
{
    kivtest::TempDir keys("/opt/kiv");
    archive(keys, {first});
    CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, true, false);
    HIntentList list = parameters({{"dir", keys.path()}});
    CCommandExecutorSharedPtr made;
    ASSERT_TRUE(factory.createExecutor(CCommand::CMD_IMPORT_KEYS, list, made, false));
    ASSERT_NE(dynamic_cast<CImportKeysCommandExecutor*>(made.data()), nullptr);
    int result = -1;
    EXPECT_EQ(printed([&] { result = made->execute(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_NE(installed().find(first->package()), std::string::npos);
}

}  // namespace
