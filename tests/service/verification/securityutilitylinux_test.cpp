// The update manager's files (the aggregate and combined hash lists and the
// build-file checklists) and the checklist check of component packages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/global.h"
#include "support/cryptotestutil.h"
#include "verification/securityutilitylinux.h"
#include "verificationfixtures.h"

namespace {

using kivtest::run;
using kivtest::shellQuote;
using verificationtest::RsaKey;
using verificationtest::sha512Line;
using verificationtest::writeSignatureFile;

// The order counts as well as the names: the combined-hash test passes them to sha512sum in this
// order, so moving an entry changes the expected digest. Paths are relative to the staging
// directory, because the checksum lines carry them in that form.
const std::vector<std::string> NEWER = {
    "gatherlogs.sh",          "x64/qvoncfg",         "x64/loq_bin_x64",      "x64/loq_service_x64",
    "x64/loq_drop_table_x64", "x64/libqvoncfg64.so", "x64/loq_migration_x64"};
// The set that goes with the loq750 build file below. Three names are shared with NEWER and four
// differ, so a check that picked the wrong set would hash other files.
const std::vector<std::string> OLDER = {"gatherlogs.sh",
                                        "x64/qvoncfg",
                                        "x64/qvloq_bin_x64",
                                        "x64/qvloq_service_x64",
                                        "x64/qvloq_drop_table_x64",
                                        "x64/libqvoncfg64.so",
                                        "x64/qvloq_migration_x64"};

std::string upper(std::string text)
{
    // The detour through unsigned char keeps std::toupper defined, since a negative char value
    // must not be passed to it.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Each test gets a fresh directory of built-in files and a fresh staging directory, while the two
// key pairs are shared by the suite. The key `trusted` is installed among the built-in files;
// `other` stands for a signer whose key is not there. Tests fill the staging directory, run
// check() and read the result from its return value and the captured log.
class UpdateManagerFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Generating a key pair runs openssl, so it is done once per suite. The tests only read
        // the keys, which keeps sharing them free of order effects.
        trusted = new RsaKey;
        other = new RsaKey;
    }
    static void TearDownTestSuite()
    {
        delete trusted;
        delete other;
    }
    void SetUp() override
    {
        // The library has to be loaded before check() can verify a signature. TearDown unloads it
        // again, so each test pairs one load with one unload.
        ASSERT_TRUE(cryptotest::loadSystemCrypto()) << log.text();
        // Both built-in names hold the same public key, in SPKI form for NEWZEM5.pem and in PKCS#1
        // form for ZEM5.rsa. The x64 directory must exist before the files below are written into
        // it.
        ASSERT_EQ(run("cp " + shellQuote(trusted->spki()) + " " + shellQuote(builtIns.file("NEWZEM5.pem")) +
                      " && cp " + shellQuote(trusted->pkcs1()) + " " + shellQuote(builtIns.file("ZEM5.rsa")) +
                      " && mkdir " + shellQuote(stage.file("x64")))
                      .exitCode,
                  0);
        // Both sets are staged, so a test selects one by its build file alone. Each content
        // includes the file's own name, which gives different files different digests.
        for (const auto& list : {NEWER, OLDER})
            for (const std::string& name : list)
                kivtest::writeFile(stage.file(name), "content of " + name);
    }
    void TearDown() override
    {
        // The working directory is process-wide and a check may have moved it. Going back here,
        // before the fixture's members are destroyed, keeps later tests from running inside a
        // removed staging directory.
        QDir::setCurrent(QString::fromStdString(start));
        CGlobal::unloadCryptoLibrary();
    }

    // The result is 0 when the files are verified and 1 in the failing cases tested here.
    int check() { return utility.verifyUpdateManagerFiles(QString::fromStdString(stage.path())); }

    // A checksum line is 128 hexadecimal digits, two separators and the name, so cutting at 128
    // raises the case of the digits and leaves the name as it is. Digests are taken from the files
    // as they are at the call, so a list made after a change carries the new digest.
    std::string aggregateList(bool upperCase)
    {
        std::string list;
        for (const std::string& name : NEWER)
            list += upperCase ? upper(sha512Line(stage.path(), name).substr(0, 128)) +
                                    sha512Line(stage.path(), name).substr(128)
                              : sha512Line(stage.path(), name);
        return list;
    }

    static RsaKey* trusted;
    static RsaKey* other;
    // The capture spans the whole test: records from an earlier check() still count in later has()
    // and records() calls.
    cryptotest::LogCapture log;
    kivtest::TempDir builtIns, stage;
    // Taken while the fixture is constructed, before SetUp or a check can change the directory.
    const std::string start = QDir::currentPath().toStdString();
    // The initializer reads builtIns.path(), so this member must stay declared after builtIns.
    CSecurityUtilityLinux utility{
        CSecurityUtilityLinux::BuiltIns{QString::fromStdString(builtIns.path()), {}}};
};

// Static members need a definition outside the class; they stay null until SetUpTestSuite runs.
RsaKey* UpdateManagerFiles::trusted = nullptr;
RsaKey* UpdateManagerFiles::other = nullptr;

TEST_F(UpdateManagerFiles, AggregateListComparesDigestsWithoutCase)
{
    kivtest::writeFile(stage.file("loq_aggr_linux64.hash"), aggregateList(true));
    // The signature covers the bytes on disk, so it has to be made after the list is written.
    writeSignatureFile(*trusted, stage.file("loq_aggr_linux64.hash"), stage.file("loq_aggr_linux64.compsig"));
    // This text is no digest and has no signature file, so the success below shows that the
    // aggregate list is enough by itself.
    kivtest::writeFile(stage.file("loq_linux64.hash"), "not consulted");
    EXPECT_EQ(check(), 0) << log.text();
    for (const std::string& name : NEWER)
        EXPECT_TRUE(log.has("INFO", "Verification of " + name + " has succeeded")) << name;
    EXPECT_EQ(QDir::currentPath().toStdString(), start);
    // The built-in key is read where it lies, never copied beside the list.
    EXPECT_FALSE(kivtest::fileExists(stage.file("NEWZEM5.pem")));

    // A changed file; then a file no line names, with an empty expected digest.
    kivtest::writeFile(stage.file("x64/loq_bin_x64"), "changed");
    // The list and its signature are untouched, so the failure comes from comparing the digest of
    // the changed file.
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "Verification failed for x64/loq_bin_x64"));
    std::string list = aggregateList(false);
    // The new list already holds the digest of the changed x64/loq_bin_x64. Removing one complete
    // line leaves x64/qvoncfg as the only file without a digest.
    list.erase(list.find(sha512Line(stage.path(), "x64/qvoncfg")),
               sha512Line(stage.path(), "x64/qvoncfg").size());
    kivtest::writeFile(stage.file("loq_aggr_linux64.hash"), list);
    // Signed again, because a stale signature would fail first and hide the missing line.
    writeSignatureFile(*trusted, stage.file("loq_aggr_linux64.hash"), stage.file("loq_aggr_linux64.compsig"));
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "Verification failed for x64/qvoncfg"));
    EXPECT_TRUE(log.has("INFO", "Checksum available in agg hash="));
    // The single record comes from the first check. The third check stops at x64/qvoncfg, which
    // stands before x64/loq_bin_x64 in the order; had it gone on, the now matching digest would
    // have made the count 2.
    EXPECT_EQ(log.records("INFO", "Verification of x64/loq_bin_x64 has succeeded"), 1);  // not reached again
    EXPECT_EQ(QDir::currentPath().toStdString(), start);
}

TEST_F(UpdateManagerFiles, OnlyTheBuiltInKeyCertifiesAHashList)
{
    // The bundle brings its own key and signs its own list with it.
    kivtest::writeFile(stage.file("loq_aggr_linux64.hash"), aggregateList(false));
    // The digests in the list are right and the signature is valid for its own key, so only the
    // choice of key can make the check fail.
    writeSignatureFile(*other, stage.file("loq_aggr_linux64.hash"), stage.file("loq_aggr_linux64.compsig"));
    ASSERT_EQ(run("cp " + shellQuote(other->spki()) + " " + shellQuote(stage.file("NEWZEM5.pem"))).exitCode,
              0);
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "EVP_DigestVerifyFinal failure"));
    // The staged key file must also survive: the check may not overwrite it with the built-in one.
    EXPECT_EQ(kivtest::readFile(stage.file("NEWZEM5.pem")), kivtest::readFile(other->spki()));

    // Without the built-in key the check fails; the same-named file beside
    // the list is never consulted.
    ASSERT_EQ(run("rm " + shellQuote(builtIns.file("NEWZEM5.pem"))).exitCode, 0);
    // The staged NEWZEM5.pem matches the signature, so falling back to it would return 0 here.
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "Unable to find ZEM.rsa public key file"));
}

TEST_F(UpdateManagerFiles, HashListLongerThanItsSignatureFails)
{
    // The signature covers the first 32 MiB; a line after them is unsigned.
    const std::string path = stage.file("loq_aggr_linux64.hash");
    kivtest::writeFile(path, aggregateList(false));
    // The padding alone is 33554432 bytes (32 * 1024 * 1024), so the list before it and the tail
    // line push the file over the limit. The real digest lines lie at the start, inside the signed
    // part.
    ASSERT_EQ(run("head -c 33554432 /dev/zero | tr '\\0' '\\n' >> " + shellQuote(path) +
                  " && echo 'tail line' >> " + shellQuote(path))
                  .exitCode,
              0);
    // The helper signs no more than the first 33554432 bytes, so the signature itself is valid and
    // the length is what must cause the refusal.
    writeSignatureFile(*trusted, path, stage.file("loq_aggr_linux64.compsig"));
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR",
                        "The file " + path + " is longer than the 33554432 bytes that its signature covers"));
}

TEST_F(UpdateManagerFiles, CombinedHashByTheUpdateManagersBuild)
{
    // The build file's name decides which file names are hashed: loq850_b21.txt stands for NEWER,
    // loq750_b3.txt for OLDER. The flag selects the key file name that must not turn up in the
    // staging directory.
    const struct {
        const char* buildFile;
        std::vector<std::string> files;
        bool spki;
    } cases[] = {{"loq850_b21.txt", NEWER, true}, {"loq750_b3.txt", OLDER, false}};
    for (const auto& c : cases) {
        // Both build files are removed first, so the second pass does not still find the one from
        // the first.
        run("rm -f " + shellQuote(stage.file("loq850_b21.txt")) + " " +
            shellQuote(stage.file("loq750_b3.txt")));
        kivtest::writeFile(stage.file(c.buildFile), "");
        std::string names;
        for (const std::string& name : c.files)
            names += " " + name;
        // The inner sha512sum prints one line per file and the outer one hashes those lines, so a
        // different order or spelling of the names gives another result. The output is a digest
        // followed by a dash for standard input.
        const std::string combined =
            run("cd " + shellQuote(stage.path()) + " && sha512sum" + names + " | sha512sum").output;
        const std::string hash = stage.file("loq_linux64.hash");
        // The added blanks and newline show that white space around the signed value does not
        // spoil the comparison.
        kivtest::writeFile(hash, "  " + combined + "\n");
        writeSignatureFile(*trusted, hash, stage.file("loq_linux64.compsig"));
        // A planted link is replaced, not written through.
        kivtest::writeFile(stage.file("victim"), "kept");
        // The -f is needed in the second pass, where the first check has already left a
        // kiv-loq.hash.
        run("ln -sf victim " + shellQuote(stage.file("kiv-loq.hash")));
        EXPECT_EQ(check(), 0) << c.buildFile << log.text();
        EXPECT_EQ(kivtest::readFile(stage.file("victim")), "kept");
        EXPECT_EQ(kivtest::readFile(stage.file("kiv-loq.hash")), combined);
        EXPECT_FALSE(kivtest::fileExists(stage.file(c.spki ? "NEWZEM5.pem" : "ZEM5.rsa")));

        // The comparison is exact: a digest in upper case differs.
        kivtest::writeFile(hash, upper(combined.substr(0, 128)) + combined.substr(128));
        // A fresh signature leaves the letter case as the one thing that differs, in contrast to
        // the aggregate list, where case is ignored.
        writeSignatureFile(*trusted, hash, stage.file("loq_linux64.compsig"));
        EXPECT_EQ(check(), 1) << c.buildFile;
        run("rm -f " + shellQuote(stage.file("NEWZEM5.pem")) + " " + shellQuote(stage.file("ZEM5.rsa")));
    }
    // One mismatch per pass: the upper-case check of each of the two builds. The accepted checks
    // add none.
    EXPECT_EQ(
        log.records("ERROR",
                    "Hash strings of LOQ files in TAV did not match with the hash strings carried by KIV"),
        2);
    EXPECT_TRUE(log.has("INFO", "Verification of loq hash has succeeded"));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);
}

TEST_F(UpdateManagerFiles, BuildFileChecklists)
{
    // No build file at all.
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "The QVLOQ version cannot be determined at stagingDirectory=[" +
                                     stage.path() + "]. Staging will fail."));

    // A name that gives an empty version.
    kivtest::writeFile(stage.file("qvloq_8.5.0_b21.txt"), "");
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "The version string is empty. verification will fail."));

    // Two versions, of which only the second has a checklist that verifies.
    std::string checklist;
    for (const std::string& name : NEWER)
        checklist += sha512Line(stage.path(), name);
    kivtest::writeFile(builtIns.file("loq9.1.0.sha512"), checklist);
    // The first line matches its file and the second does not, so the command's output begins with
    // an OK line although the checklist as a whole fails.
    kivtest::writeFile(builtIns.file("loq8.5.0.sha512"),
                       sha512Line(stage.path(), "gatherlogs.sh") + std::string(128, '0') + "  x64/qvoncfg\n");
    // Only the names matter, so the files are empty: loq9.1.0_b2.txt yields version 9.1.0, which
    // leads to the checklist loq9.1.0.sha512.
    for (const char* name : {"loq8.5.0_b21.txt", "loq9.1.0_b2.txt"})
        kivtest::writeFile(stage.file(name), "");
    kivtest::writeFile(stage.file("loq9.1.0.sha512"), "planted, never consulted\n");
    // One verified version is enough; the failure of 8.5.0 is logged but does not decide the
    // result.
    EXPECT_EQ(check(), 0) << log.text();
    EXPECT_EQ(kivtest::readFile(stage.file("loq9.1.0.sha512")), "planted, never consulted\n");
    EXPECT_TRUE(log.has("ERROR", "The SHA512 verification of version=[8.5.0] has failed. LOQ not verified."));
    EXPECT_TRUE(log.has("ERROR", "The Output of the LOQ verification command is [gatherlogs.sh: OK"));
    EXPECT_TRUE(
        log.has("INFO", "The SHA512 verification of version=[9.1.0] has succeeded. Running verified LOQ."));
    EXPECT_TRUE(log.has("INFO", "The verification of LOQ Files for version=[9.1.0] has succeeded."));
    EXPECT_FALSE(kivtest::fileExists(stage.file("outfile.txt")));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);

    // A checklist the program does not have: a same-named file that would
    // prove the files is not taken instead.
    ASSERT_EQ(run("rm " + shellQuote(builtIns.file("loq9.1.0.sha512"))).exitCode, 0);
    kivtest::writeFile(stage.file("loq9.1.0.sha512"), checklist);
    // Version 8.5.0 still fails as before, so without the checklist for 9.1.0 no version is left
    // to verify.
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.has("ERROR", "The SHA512 file=[loq9.1.0.sha512] is not among the built-in files"));
    EXPECT_TRUE(
        log.has("ERROR", "The SHA512 file=[loq9.1.0.sha512] could not be checked in stagingDirectory=[" +
                             stage.path() + "]. verification will fail."));
}

// The checklist check of component packages, through the ".fcexe" road.
TEST(ComponentChecklist, NamesAreMatchedWholeAndReportedJoined)
{
    cryptotest::LogCapture log;
    const std::string start = QDir::currentPath().toStdString();
    kivtest::TempDir builtIns, stage;
    // The name b.fcexe is the tail of ab.fcexe, so a plain substring search would find it in the
    // line "ab.fcexe: OK" and pass a package that no line names. The entry c.FCEXE covers the
    // other letter case of the extension.
    for (const char* name : {"a.fcexe", "b.fcexe", "ab.fcexe", "c.FCEXE", "d.fcexe"})
        kivtest::writeFile(stage.file(name), std::string("package ") + name);
    std::string checklist = sha512Line(stage.path(), "ab.fcexe") + sha512Line(stage.path(), "d.fcexe");
    checklist += std::string(128, '0') + "  c.FCEXE\n";  // reported FAILED
    kivtest::writeFile(builtIns.file("tavUnsignedComponents.sha512"), checklist);
    // This list would prove b.fcexe if it were read, so the error reported for b.fcexe below shows
    // that it was not.
    kivtest::writeFile(stage.file("tavUnsignedComponents.sha512"),
                       sha512Line(stage.path(), "b.fcexe"));  // planted

    CSecurityUtilityLinux utility(
        CSecurityUtilityLinux::BuiltIns{QString::fromStdString(builtIns.path()), {}});
    EXPECT_EQ(utility.verifyComponents(QString::fromStdString(stage.path())), 1);
    EXPECT_TRUE(
        log.has("ERROR", "The component [a.fcexe] was not found in the RPM checksig command output."));
    EXPECT_TRUE(
        log.has("ERROR", "The component [b.fcexe] was not found in the RPM checksig command output."));
    EXPECT_TRUE(log.has("INFO",
                        "The verification of the component=[ab.fcexe] succeeded. It has been removed from "
                        "componentList."));
    // Verified names leave the list, here ab.fcexe and d.fcexe. Both unlisted packages and the one
    // reported FAILED remain, joined by ##.
    EXPECT_TRUE(log.has(
        "ERROR", "The verification failed. The components not verified are=[a.fcexe##b.fcexe##c.FCEXE]."));
    EXPECT_TRUE(log.has("ERROR", "SHA512SUM verification of FCEXEs has failed."));
    // The planted list is left as it is, and was not read.
    EXPECT_EQ(kivtest::readFile(stage.file("tavUnsignedComponents.sha512")),
              sha512Line(stage.path(), "b.fcexe"));
    EXPECT_FALSE(kivtest::fileExists(stage.file("outfile.txt")));
    // The staging directory stays the working directory.
    EXPECT_EQ(QDir::currentPath().toStdString(), stage.path());

    // No built-in checklist: a same-named list that would prove every
    // package is not taken instead; the working directory unchanged.
    QDir::setCurrent(QString::fromStdString(start));
    ASSERT_EQ(run("rm " + shellQuote(builtIns.file("tavUnsignedComponents.sha512"))).exitCode, 0);
    // Shell patterns are case-sensitive here, so both spellings are needed to cover all five
    // packages.
    ASSERT_EQ(
        run("cd " + shellQuote(stage.path()) + " && sha512sum *.fcexe *.FCEXE > tavUnsignedComponents.sha512")
            .exitCode,
        0);
    EXPECT_EQ(utility.verifyComponents(QString::fromStdString(stage.path())), 1);
    EXPECT_TRUE(
        log.has("ERROR",
                "The SHA512 file=[tavUnsignedComponents.sha512] is not among the built-in files for the "
                "stagingDirectory=[" +
                    stage.path() + "]. Verification will fail."));
    EXPECT_TRUE(log.has("ERROR", "RPM verification failed to run. Staging will not proceed."));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);
}

}  // namespace

namespace {

// The program's own built-in files: readable through the resource, and the
// known-key table agrees with the key files and the archive (four keys in the
// committed set, one in a development set).
TEST(BuiltInFiles, KeysAgreeWithTheKnownKeyTable)
{
    const CSecurityUtilityLinux utility;
    kivtest::TempDir dir;
    for (const char* name :
         {"NEWZEM5.pem", "ZEM5.rsa", "tavUnsignedComponents.sha512", "ZORVEX-GPG-Public-Keys.tar.gz"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + name)) << name;
    // The table holds one entry per built-in key file, made from the file.
    const QStringList keyFiles = QDir(QStringLiteral(":/")).entryList(QStringList{QStringLiteral("*.pub")});
    // Without this guard an empty table and an empty resource would agree and the test would prove
    // nothing.
    ASSERT_FALSE(keyFiles.isEmpty());
    ASSERT_EQ(CSecurityUtilityLinux::knownKeys.size(), keyFiles.size());
    std::string archived;
    for (const auto& key : CSecurityUtilityLinux::knownKeys) {
        const std::string file = key.id.toUpper().toStdString() + ".pub";
        // gpg cannot read Qt resource paths, so the key is copied to a real file first.
        ASSERT_TRUE(QFile::copy(QStringLiteral(":/") + QString::fromStdString(file),
                                QString::fromStdString(dir.file(file))))
            << file;
        // pub:-:3072:1:<long id>:<creation>:...
        const std::string shown =
            run("mkdir -p -m 700 " + shellQuote(dir.file("gnupg")) + " && gpg --batch --homedir " +
                shellQuote(dir.file("gnupg")) + " --with-colons --show-keys " + shellQuote(dir.file(file)) +
                " 2>/dev/null | awk -F: '/^pub/ {printf \"%s %08x\", tolower(substr($5, 9)), $6}'")
                .output;
        EXPECT_EQ(shown, (key.id + QLatin1Char(' ') + key.stamp).toStdString()) << file;
        archived += file + "\n";
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/ZORVEX-GPG-Public-Keys.tar.gz"),
                            QString::fromStdString(dir.file("k.tgz"))));
    // Both sides are sorted, so the order in the archive does not matter, but a missing or
    // additional member fails the comparison.
    EXPECT_EQ(run("tar -tzf " + shellQuote(dir.file("k.tgz")) + " | sort").output,
              run("printf '" + archived + "' | sort").output);
    // The hash-list keys in their two PEM forms.
    for (const auto& key :
         {std::make_pair("NEWZEM5.pem", "-pubin"), std::make_pair("ZEM5.rsa", "-RSAPublicKey_in")}) {
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(":/") + key.first, QString::fromStdString(dir.file(key.first))));
        // Each file is parsed with the option for its own PEM form; -noout leaves the exit status
        // as the result.
        EXPECT_EQ(run(std::string("openssl rsa ") + key.second + " -in " + shellQuote(dir.file(key.first)) +
                      " -noout 2>/dev/null")
                      .exitCode,
                  0)
            << key.first;
    }
}

}  // namespace
