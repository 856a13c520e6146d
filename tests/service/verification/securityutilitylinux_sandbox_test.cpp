// The package-signing keys, the component packages and the signer checks,
// with rpm's own key store: packages from rpmbuild signed by rpmsign with keys
// made for the test (one known, one extra, one unknown to the program).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>

#include "platform/global.h"
#include "support/cryptotestutil.h"
#include "verification/securityutilitylinux.h"
#include "verificationfixtures.h"

namespace {

using kivtest::run;
using kivtest::shellQuote;
using verificationtest::sha512Line;
using verificationtest::Signer;
using Argv = std::vector<std::string>;

// The list holds the names of verified key packages, each followed by ";", as in "a;b;". An absent
// list and an empty one are different states: while it is absent not even the built-in key counts
// as verified, so tests that need a trusted signer first write an empty list.
const std::string KEY_LIST = "/opt/kiv/.GPGimportkeys";

// A name that the shell would split, expand and take for an option.
const std::string ODD = "-x $(touch pwned) 'q";

std::string upper(std::string text)
{
    // toupper is defined only for EOF and values that fit an unsigned char, so the cast keeps a
    // negative char from being undefined behaviour.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Fixture for the key store, the verified list and the signer checks. The signer and its three
// keys are costly to make and so are shared by a whole suite, while the built-in directory, the
// log and the utility are new for each test. Commands run here as "/usr/bin/rpm" act on the key
// store without appearing among the recorded "rpm" calls, so a test can count the utility's own
// calls exactly.
class Packages : public ::testing::Test {
protected:
    // Staged inherits this function, so gtest runs it once for that suite too, with the teardown
    // of the other suite in between. The pointers are left dangling by the teardown and are valid
    // again only after this has assigned them.
    static void SetUpTestSuite()
    {
        signer = new Signer;
        known = new Signer::Key(signer->makeKey("known"));
        extra = new Signer::Key(signer->makeKey("extra"));
        unknown = new Signer::Key(signer->makeKey("unknown"));
    }
    static void TearDownTestSuite()
    {
        delete known;
        delete extra;
        delete unknown;
        delete signer;
    }
    void SetUp() override
    {
        // This must come first: the lines below erase every public key rpm knows and delete files
        // under /opt/kiv, which must not happen on a real system. A failed ASSERT returns from
        // SetUp, and gtest then skips the test body.
        ASSERT_TRUE(kivtest::inSandbox());
        CGlobal::initDirectories(QString());
        // A fresh key store, list and work directory (the program may run
        // all tests in one sandbox).
        run("/usr/bin/rpm -e --allmatches gpg-pubkey > /dev/null 2>&1; rm -rf " + KEY_LIST +
            " /opt/kiv/tmp/*");
        // Only the known key has a built-in file by default, matching the single entry that
        // utility is given. A test that names the extra key as built in must add its file itself.
        builtInKey(*known);
        // Cleared last, so a test sees only the calls made after its setup.
        kivtest::clearFakeCalls();
    }
    // verifyComponents leaves the process inside the staging directory. Going back here, before
    // the members are destroyed, keeps the next test from starting in a directory that has been
    // deleted.
    void TearDown() override { QDir::setCurrent(q(start)); }

    static CSecurityUtilityLinux::KnownKey entry(const Signer::Key& key) { return {q(key.id), q(key.stamp)}; }
    // This is the file name by which an imported key is matched to its package: the id in
    // capitals, with a lower-case ending. An id of 0badc0de gives "0BADC0DE.pub".
    static std::string keyFile(const Signer::Key& key) { return upper(key.id) + ".pub"; }
    void builtInKey(const Signer::Key& key) { copy(key.publicFile, builtIns.file(keyFile(key))); }
    // The ASSERT returns only from this helper. A failed copy marks the test as failed, but the
    // calling test carries on with its next line.
    static void copy(const std::string& from, const std::string& to)
    {
        ASSERT_EQ(run("cp -- " + shellQuote(from) + " " + shellQuote(to)).exitCode, 0) << to;
    }
    // One package name per line. With no key installed rpm still prints a sentence containing
    // "gpg-pubkey", so a test for an empty store has to look for "gpg-pubkey-" with the final
    // dash.
    static std::string installedKeys() { return run("/usr/bin/rpm -q gpg-pubkey 2>/dev/null").output; }
    static void install(const Signer::Key& key)
    {
        ASSERT_EQ(run("/usr/bin/rpm --import " + shellQuote(key.publicFile)).exitCode, 0);
    }
    // The calls of rpm with this first argument.
    static std::vector<Argv> rpmCalls(const std::string& option)
    {
        std::vector<Argv> found;
        // Each argv is taken by value because its first element is rewritten below.
        for (Argv argv : kivtest::fakeCalls("rpm")) {
            // The size check keeps a call without arguments from being read past its end.
            if (argv.size() > 1 && argv[1] == option) {
                // The recorded program name is replaced by plain "rpm", so tests can compare whole
                // argument lists without depending on how the program was named.
                argv[0] = "rpm";
                found.push_back(argv);
            }
        }
        return found;
    }

    static Signer* signer;
    static Signer::Key* known;
    static Signer::Key* extra;
    static Signer::Key* unknown;
    cryptotest::LogCapture log;
    kivtest::TempDir builtIns{"/opt/kiv"};
    // Taken while the fixture is constructed, before a test or the utility can change the
    // directory.
    const std::string start = QDir::currentPath().toStdString();
    // Members are initialised in the order of declaration, so builtIns must stay above this line,
    // whose initialiser reads its path. Dereferencing known is valid here because gtest runs
    // SetUpTestSuite before it constructs a fixture.
    CSecurityUtilityLinux utility{CSecurityUtilityLinux::BuiltIns{q(builtIns.path()), {entry(*known)}}};
};

Signer* Packages::signer = nullptr;
Signer::Key* Packages::known = nullptr;
Signer::Key* Packages::extra = nullptr;
Signer::Key* Packages::unknown = nullptr;

TEST_F(Packages, KnownKeysAreImportedInOneCallFromTheBuiltInFiles)
{
    builtInKey(*extra);
    CSecurityUtilityLinux both(
        CSecurityUtilityLinux::BuiltIns{q(builtIns.path()), {entry(*known), entry(*extra)}});
    // A same-named file in the work directory does not stand in for the built-in key.
    copy(unknown->publicFile, "/opt/kiv/tmp/" + keyFile(*known));

    // Both keys are absent from the store, so both are copied from the built-in directory to the
    // work directory and imported together. The copy overwrites the planted file of the same name,
    // which is why the unknown key never reaches the store.
    EXPECT_EQ(both.importKnownKeys(), 0) << log.text();
    EXPECT_TRUE(log.has("INFO", "Keys [" + keyFile(*known) + ", " + keyFile(*extra) +
                                    "] are not installed on the system, will be imported."));
    EXPECT_EQ(rpmCalls("--import"), (std::vector<Argv>{{"rpm", "--import", "/opt/kiv/tmp/" + keyFile(*known),
                                                        "/opt/kiv/tmp/" + keyFile(*extra)}}));
    EXPECT_NE(installedKeys().find(known->package()), std::string::npos);
    EXPECT_NE(installedKeys().find(extra->package()), std::string::npos);
    EXPECT_EQ(installedKeys().find(unknown->id), std::string::npos);
    // The copies are temporary: nothing stays in the work directory after the import, the
    // overwritten file included.
    EXPECT_EQ(run("ls /opt/kiv/tmp").output, "");

    EXPECT_EQ(both.importKnownKeys(), 0);
    EXPECT_TRUE(log.has("INFO", "All needed Keys are installed on the system, import not required."));
    // The calls were not cleared between the two runs, so a total of one import shows that the
    // second run made none.
    EXPECT_EQ(rpmCalls("--import").size(), 1u);
    // Each run asks the store once, which makes two. The queries made by installedKeys use the
    // absolute path and are not among them.
    EXPECT_EQ(rpmCalls("-q"), (std::vector<Argv>(2, Argv{"rpm", "-q", "gpg-pubkey"})));
}

TEST_F(Packages, AMissingBuiltInKeyStopsTheImport)
{
    builtInKey(*extra);
    ASSERT_EQ(run("rm " + shellQuote(builtIns.file(keyFile(*known)))).exitCode, 0);
    // The wanted key's name exists only in the work directory, holding another key. The import
    // must fail rather than fall back on that file.
    copy(unknown->publicFile, "/opt/kiv/tmp/" + keyFile(*known));
    CSecurityUtilityLinux both(
        CSecurityUtilityLinux::BuiltIns{q(builtIns.path()), {entry(*known), entry(*extra)}});
    EXPECT_EQ(both.importKnownKeys(), 1);
    EXPECT_TRUE(log.has("ERROR", "Unable to copy source file [" + builtIns.file(keyFile(*known)) +
                                     "] to destnation [/opt/kiv/tmp/" + keyFile(*known) + "]"));
    // The extra key's built-in file is present, yet it is not imported either: one failed copy
    // ends the whole import before rpm is called.
    EXPECT_TRUE(rpmCalls("--import").empty());
    EXPECT_EQ(run("ls /opt/kiv/tmp").output, "");
    EXPECT_EQ(installedKeys().find("gpg-pubkey-"), std::string::npos);
}

TEST_F(Packages, VerifiedKeyListGrowsOnlyWhenItsFileExists)
{
    // With no list there is nothing to extend: the result is empty, without the built-in key, and
    // reading does not create the file.
    EXPECT_TRUE(utility.readImportedKeys().isEmpty());
    EXPECT_TRUE(log.has("INFO", "Reading Contents from GPG file:.GPGimportkeys failed"));
    EXPECT_FALSE(kivtest::fileExists(KEY_LIST));

    kivtest::writeFile(KEY_LIST, "gpg-pubkey-0badc0de-00000001;");
    // The text ends in ";", so splitting it gives the name and an empty string, and the built-in
    // key is added after those two. The key is written to the list although it is not installed at
    // this point.
    EXPECT_EQ(utility.readImportedKeys(),
              (QStringList{"gpg-pubkey-0badc0de-00000001", "", q(known->package())}));
    EXPECT_EQ(kivtest::readFile(KEY_LIST), "gpg-pubkey-0badc0de-00000001;" + known->package() + ";");
    // The second read finds the built-in key already listed and adds nothing, so the empty string
    // from the final ";" is now last. Callers have to cope with an empty entry at either place.
    EXPECT_EQ(utility.readImportedKeys(),
              (QStringList{"gpg-pubkey-0badc0de-00000001", q(known->package()), ""}));
    EXPECT_TRUE(utility.appendImportedKey("x"));
    EXPECT_EQ(kivtest::readFile(KEY_LIST), "gpg-pubkey-0badc0de-00000001;" + known->package() + ";x;");
}

TEST_F(Packages, VerifiedKeyListIsReplacedWholeNeverWrittenInPlaceOrThroughALink)
{
    // The inode number identifies the file itself and not its name, so it tells a rewritten file
    // from a new one put in its place.
    const auto inode = [] { return run("stat -c %i " + KEY_LIST).output; };
    EXPECT_TRUE(utility.appendImportedKey("a"));
    EXPECT_EQ(kivtest::readFile(KEY_LIST), "a;");
    EXPECT_EQ(run("stat -c %a " + KEY_LIST).output, "644\n");
    const std::string first = inode();
    EXPECT_TRUE(utility.appendImportedKey("b"));
    EXPECT_EQ(kivtest::readFile(KEY_LIST), "a;b;");
    EXPECT_NE(inode(), first) << "written in place";
    // Only the list itself may match: a temporary file left over from the replacement would show
    // up as a second line.
    EXPECT_EQ(run("ls -A /opt/kiv | grep GPGimportkeys").output, ".GPGimportkeys\n");

    // A link in its place is not written through; what it names stays.
    kivtest::TempDir elsewhere("/opt/kiv");
    kivtest::writeFile(elsewhere.file("list"), "kept;");
    ASSERT_EQ(run("rm -f " + KEY_LIST + " && ln -s " + elsewhere.file("list") + " " + KEY_LIST).exitCode, 0);
    // The append reports failure instead of replacing the link, because the old content has to be
    // read first and a link is refused at that step.
    EXPECT_FALSE(utility.appendImportedKey("c"));
    EXPECT_EQ(kivtest::readFile(elsewhere.file("list")), "kept;");
    EXPECT_TRUE(log.has("WARN", "The verified key list cannot be read: " + KEY_LIST + " is a link"));
    run("rm -f " + KEY_LIST);
}

TEST_F(Packages, KeysOfADirectory)
{
    kivtest::TempDir keys("/opt/kiv"), elsewhere("/opt/kiv");
    copy(extra->publicFile, keys.file(keyFile(*extra)));
    copy(unknown->publicFile, keys.file(ODD + ".pub"));
    copy(known->publicFile, keys.file(upper(known->id) + ".PUB"));  // never recognised
    copy(unknown->publicFile, elsewhere.file("linked"));
    // The link leads to a valid key and has the right ending, so being a link is the only reason
    // for it to be left out. It is absent from the imports expected below.
    ASSERT_EQ(symlink(elsewhere.file("linked").c_str(), keys.file("link.pub").c_str()), 0);

    EXPECT_EQ(utility.importKeysFromTar(q(keys.path()), true), 0) << log.text();
    EXPECT_TRUE(log.has("INFO",
                        "No collection of public keys found. Trying to update all individual keys available "
                        "in the location."));
    // In name order, letter case ignored.
    std::vector<std::string> imported{keyFile(*extra), upper(known->id) + ".PUB"};
    // The ids differ from run to run, so the order of these two has to be worked out here.
    // Comparing the capitals makes the different endings irrelevant.
    if (upper(imported[1]) < upper(imported[0]))
        std::swap(imported[0], imported[1]);
    // The odd name starts with "-", which sorts before the digits and letters that begin a key id,
    // so it comes first.
    imported.insert(imported.begin(), ODD + ".pub");
    std::vector<Argv> calls;
    for (const std::string& name : imported)
        calls.push_back({"rpm", "--import", keys.file(name)});
    // A directory of keys gives one rpm call for each file, unlike the built-in keys, which share
    // a single call. Each path is one argument, so the spaces, quote and "$(" of the odd name
    // arrive unchanged.
    EXPECT_EQ(rpmCalls("--import"), calls);
    EXPECT_TRUE(
        log.has("INFO", "Import of public key=[" + keyFile(*extra) +
                            "] has succeeded. Can proceed onto RPM verification using updated public keys."));
    EXPECT_TRUE(log.has("INFO", "Successfully written key=[" + extra->package() + "] into GPG key file"));
    // Only the extra key is found again in the key store by its file's name.
    EXPECT_EQ(kivtest::readFile(KEY_LIST), extra->package() + ";");
    // All three keys are in the store even though only one was listed: being installed does not
    // make a key verified.
    for (const auto* key : {known, extra, unknown})
        EXPECT_NE(installedKeys().find(key->package()), std::string::npos) << key->uid;
    EXPECT_FALSE(kivtest::fileExists(keys.file("pwned")));
    EXPECT_FALSE(kivtest::fileExists("/pwned"));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);

    // Keys already verified are dropped, two in a row, and nothing is imported.
    kivtest::TempDir again("/opt/kiv");
    // The extra key is on the list from the first import. The known key gets there when the list
    // is read, which adds the built-in key. Two neighbours are used because a loop that steps
    // forward after a removal would skip the second.
    copy(extra->publicFile, again.file(keyFile(*extra)));
    copy(known->publicFile, again.file(keyFile(*known)));
    kivtest::clearFakeCalls();
    // Named relative to where the command runs.
    ASSERT_TRUE(QDir::setCurrent("/opt/kiv"));
    // Removing the nine characters of "/opt/kiv/" leaves a path relative to the current directory.
    // The result is 0 although nothing is imported, since every key offered is already verified; a
    // directory that offers no key at all gives 1.
    EXPECT_EQ(utility.importKeysFromTar(q(again.path().substr(std::string("/opt/kiv/").size())), true), 0)
        << log.text();
    EXPECT_EQ(QDir::currentPath().toStdString(), "/opt/kiv");
    EXPECT_TRUE(log.has("INFO", "Removed the key=[" + keyFile(*extra) + "] from the list"));
    EXPECT_TRUE(log.has("INFO", "Removed the key=[" + keyFile(*known) + "] from the list"));
    EXPECT_TRUE(log.has("WARN", "Found no new keys to import from the input set of public keys"));
    EXPECT_TRUE(rpmCalls("--import").empty());
    EXPECT_EQ(kivtest::readFile(KEY_LIST), extra->package() + ";" + known->package() + ";");
}

TEST_F(Packages, KeysOfTheBuiltInArchive)
{
    kivtest::TempDir pack, keys("/opt/kiv"), empty("/opt/kiv");
    copy(extra->publicFile, pack.file(keyFile(*extra)));
    ASSERT_EQ(run("tar -czf " + shellQuote(builtIns.file("ZORVEX-GPG-Public-Keys.tar.gz")) + " -C " +
                  shellQuote(pack.path()) + " " + keyFile(*extra))
                  .exitCode,
              0);
    // A same-named archive of the directory is replaced by the built-in one.
    copy(unknown->publicFile, pack.file("planted.pub"));
    ASSERT_EQ(run("tar -czf " + shellQuote(keys.file("ZORVEX-GPG-Public-Keys.tar.gz")) + " -C " +
                  shellQuote(pack.path()) + " planted.pub")
                  .exitCode,
              0);
    // With false the built-in archive is copied into the directory and used; with true the utility
    // works with what the directory already holds.
    EXPECT_EQ(utility.importKeysFromTar(q(keys.path()), false), 0) << log.text();
    EXPECT_TRUE(log.has("INFO", "Successfully unzipped the ZORVEX-GPG-Public-Keys.tar.gz file"));
    EXPECT_NE(installedKeys().find(extra->package()), std::string::npos);
    EXPECT_EQ(installedKeys().find(unknown->id), std::string::npos);
    EXPECT_EQ(kivtest::readFile(KEY_LIST), extra->package() + ";");

    // An archive without keys; then no built-in archive at all.
    ASSERT_EQ(run("tar -czf " + shellQuote(empty.file("other.tar.gz")) + " -C " + shellQuote(pack.path()) +
                  " --exclude '*.pub' .")
                  .exitCode,
              0);
    // The exclusion leaves the archive with no key file, so unpacking yields nothing to import and
    // the result is 1.
    EXPECT_EQ(utility.importKeysFromTar(q(empty.path()), true), 1);
    EXPECT_TRUE(log.has("WARN", "No Keys to import. Verification of components might have a problem."));
    ASSERT_EQ(run("rm " + shellQuote(builtIns.file("ZORVEX-GPG-Public-Keys.tar.gz"))).exitCode, 0);
    EXPECT_EQ(utility.importKeysFromTar(q(empty.path()), false), 1);
    EXPECT_TRUE(log.has("ERROR", "The TAR file=[" + builtIns.file("ZORVEX-GPG-Public-Keys.tar.gz") +
                                     "] could not be copied to the stagingDirectory=[" + empty.path() +
                                     "]. Verification will fail."));
    EXPECT_EQ(QDir::currentPath().toStdString(), start);
}

// An archive as a crafted one would be: beside a key, a set-user-id copy of a
// program owned by root, a device node, links, a folder, names that climb
// out. Only the top-level regular key files are taken; nothing of the
// archive is left in the directory or in the tool's own.
TEST_F(Packages, AnArchiveGivesOnlyItsRegularTopLevelKeyFiles)
{
    kivtest::TempDir keys("/opt/kiv");
    const std::string archive = keys.file("crafted.tar.gz");
    // The archive is written member by member because names such as "../up.pub" and device nodes
    // are easier to state in headers than to create as files. Only regular members carry data. The
    // 129-character name exceeds the 100 bytes of a tar name field, so it needs GNU's long-name
    // extension.
    const std::string script =
        "import sys, tarfile, io\n"
        "out, key, name, other = sys.argv[1:5]\n"
        "def add(t, name, kind=tarfile.REGTYPE, data=b'', mode=0o644, **kw):\n"
        "    i = tarfile.TarInfo(name); i.type = kind; i.mode = mode; i.uid = i.gid = 0\n"
        "    for k, v in kw.items(): setattr(i, k, v)\n"
        "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
        "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
        "with tarfile.open(out, 'w:gz', format=tarfile.GNU_FORMAT) as t:\n"
        "    add(t, './' + name, data=open(key, 'rb').read())\n"
        "    add(t, 'id', data=open('/usr/bin/id', 'rb').read(), mode=0o4755)\n"
        "    add(t, 'suid.pub', data=open('/usr/bin/id', 'rb').read(), mode=0o4755)\n"
        "    add(t, 'null', tarfile.CHRTYPE, mode=0o666, devmajor=1, devminor=3)\n"
        "    add(t, 'dev.pub', tarfile.CHRTYPE, mode=0o666, devmajor=1, devminor=3)\n"
        "    add(t, 'link.pub', tarfile.SYMTYPE, linkname='/etc/shadow')\n"
        "    add(t, 'hard.pub', tarfile.LNKTYPE, linkname='/etc/shadow')\n"
        "    add(t, 'fifo.pub', tarfile.FIFOTYPE)\n"
        "    add(t, 'sub', tarfile.DIRTYPE, mode=0o777)\n"
        "    add(t, 'sub/inner.pub', data=open(other, 'rb').read())\n"
        "    add(t, '../up.pub', data=open(other, 'rb').read())\n"
        "    add(t, '/abs.pub', data=open(other, 'rb').read())\n"
        "    add(t, 'x' * 120 + '/long.pub', data=open(other, 'rb').read())\n";
    kivtest::writeFile(keys.file("make.py"), script);
    // The arguments follow the order in which the script unpacks them: archive, key, its name,
    // other key. The script is deleted before the import because the directory is later expected
    // to hold the archive alone.
    ASSERT_EQ(run("/usr/bin/python3 " + shellQuote(keys.file("make.py")) + " " + shellQuote(archive) + " " +
                  shellQuote(extra->publicFile) + " " + keyFile(*extra) + " " +
                  shellQuote(unknown->publicFile) + " && rm " + shellQuote(keys.file("make.py")))
                  .exitCode,
              0);
    EXPECT_EQ(utility.importKeysFromTar(q(keys.path()), true), 0) << log.text();
    EXPECT_TRUE(log.has("INFO", "Successfully unzipped the crafted.tar.gz file"));
    // A regular member is taken as a private file whatever its mode; the
    // program named as a key is plainly none and never reaches rpm.
    EXPECT_EQ(rpmCalls("--import"),
              (std::vector<Argv>{{"rpm", "--import", "/opt/kiv/tmp/importedkeys/" + keyFile(*extra)}}));
    EXPECT_NE(installedKeys().find(extra->package()), std::string::npos);
    EXPECT_EQ(installedKeys().find(unknown->package()), std::string::npos);
    // The reasons show the order of the checks. "null" lacks the ending but is refused for its
    // type, so type comes before name; "suid.pub" passes both and is refused for its content. A
    // leading "./" still counts as top level, as the imported key shows.
    for (const char* passed :
         {"id: it is no key file", "null: it is no regular file", "fifo.pub: it is no regular file",
          "dev.pub: it is no regular file", "link.pub: it is no regular file",
          "hard.pub: it is no regular file", "sub/inner.pub: it is no key file",
          "../up.pub: it is no key file", "/abs.pub: it is no key file", "suid.pub: it is no public key"})
        EXPECT_TRUE(log.has("INFO", std::string("Archive crafted.tar.gz: member ") + passed)) << passed;
    // Only the archive stays; the tool's own directory is gone.
    EXPECT_EQ(run("ls -A " + shellQuote(keys.path())).output, "crafted.tar.gz\n");
    EXPECT_EQ(run("ls -A /opt/kiv/tmp").output, "");
    // "/6000" matches a file with either the set-user-id or the set-group-id bit. The search
    // covers all of /opt/kiv, so a member unpacked to any place below it would be found.
    EXPECT_EQ(run("find /opt/kiv \\( -perm /6000 -o -type c -o -type p \\) -print").output, "");
}

// A directory another user could fill or swap is refused before anything
// of it is read; so is a link to a good one.
TEST_F(Packages, ADirectoryOthersCanWriteIsRefused)
{
    // This directory is itself acceptable, so in the last case only the link can be the cause of
    // the refusal.
    kivtest::TempDir good("/opt/kiv");
    copy(extra->publicFile, good.file(keyFile(*extra)));
    const struct {
        std::string setUp;  // on the directory $D
        const char* reason;
    } cases[] = {
        {"chmod 0777 \"$D\"", "is writable by group or others"},
        {"chmod 0730 \"$D\"", "is writable by group or others"},
        {"chown 65534:65534 \"$D\"", "is owned by user 65534"},
        {"rm -r \"$D\" && ln -s " + good.path() + " \"$D\"", "is a link"},
    };
    for (const auto& c : cases) {
        kivtest::TempDir keys("/opt/kiv");
        copy(extra->publicFile, keys.file(keyFile(*extra)));
        ASSERT_EQ(run("D=" + shellQuote(keys.path()) + "; " + c.setUp).exitCode, 0) << c.setUp;
        kivtest::clearFakeCalls();
        EXPECT_EQ(utility.importKeysFromTar(q(keys.path()), true), 1) << c.setUp;
        // The log gathers the messages of all cases, but each message names its own directory, so
        // an earlier case cannot satisfy a later one.
        EXPECT_TRUE(log.has(
            "ERROR", "The key directory " + keys.path() + " is refused: " + keys.path() + " " + c.reason))
            << c.setUp << log.text();
        EXPECT_TRUE(rpmCalls("--import").empty()) << c.setUp;
        // Not even the installed packages are listed: the refusal comes before any work with the
        // key store.
        EXPECT_TRUE(rpmCalls("-qa").empty()) << c.setUp;
    }
    EXPECT_EQ(installedKeys().find(extra->package()), std::string::npos);
}

// The packages of one staging directory, by what proves or fails each.
class Staged : public Packages {
protected:
    void SetUp() override
    {
        // The base setup has to run first, since it empties the key store and would erase the
        // extra key installed next.
        Packages::SetUp();
        install(*extra);  // installed, but on no list
        signer->signedPackage(stage.file("known.rpm"), *known);
        signer->signedPackage(stage.file(ODD + ".rpm"), *known);
        signer->signedPackage(stage.file("unknown.rpm"), *unknown);
        signer->signedPackage(stage.file("unlisted.rpm"), *extra);
        signer->unsignedPackage(stage.file("unsigned.rpm"));
        signer->signedPackage(stage.file("tampered.rpm"), *known);
        signer->signedPackage(stage.file("upper.RPM"), *known);
        kivtest::writeFile(stage.file("tool.fcexe"), "a component");
        std::string checklist;
        // The checklist names what no trusted signature will prove. Of the packages signed by the
        // known key, known.rpm and the oddly named one are left out, so they can pass only through
        // their signer.
        for (const char* name : {"tool.fcexe", "unknown.rpm", "unlisted.rpm", "unsigned.rpm", "upper.RPM"})
            checklist += sha512Line(stage.path(), name);
        // A byte of the payload, near its end.
        const std::string tampered = shellQuote(stage.file("tampered.rpm"));
        // One byte is written 20 bytes before the end: in a file of 6000 bytes, at offset 5980.
        // Without conv=notrunc dd would cut the file off after that byte, and the package would be
        // broken by its length instead.
        ASSERT_EQ(run("printf Z | dd of=" + tampered + " bs=1 seek=$(($(stat -c %s " + tampered +
                      ") - 20)) conv=notrunc 2>/dev/null")
                      .exitCode,
                  0);
        kivtest::writeFile(builtIns.file("tavUnsignedComponents.sha512"), checklist);
        // The bundle's own checklist would prove the tampered package.
        kivtest::writeFile(stage.file("tavUnsignedComponents.sha512"),
                           sha512Line(stage.path(), "tampered.rpm"));
    }
    int verify() { return utility.verifyComponents(q(stage.path())); }

    kivtest::TempDir stage{"/opt/kiv"};
};

TEST_F(Staged, EachPackageIsProvedBySignerOrChecklist)
{
    // Output files planted as links are replaced, not written through.
    kivtest::writeFile("/opt/kiv/victim", "kept");
    for (const char* file : {"outfile.txt", "outfile_rpm_checksig.txt", "outfile_rpm_check_signer.txt",
                             "outfile_rpm_check_grep_signature.txt"})
        ASSERT_EQ(symlink("/opt/kiv/victim", stage.file(file).c_str()), 0);
    // No verified-key list yet: no signer is verified.
    EXPECT_EQ(verify(), 1);
    EXPECT_EQ(kivtest::readFile("/opt/kiv/victim"), "kept");
    EXPECT_TRUE(log.has("ERROR", "GPG key imported list was empty. Verification failed for [known.rpm]"));
    EXPECT_TRUE(log.has("ERROR", "The verification failed. The components not verified are=[" + ODD +
                                     ".rpm##known.rpm##tampered.rpm]."));
    EXPECT_NE(installedKeys().find(known->package()), std::string::npos);  // imported on the way
    // One signature check of every ".rpm" package, by its path.
    std::vector<Argv> checks;
    for (const std::string& name :
         {ODD + ".rpm", std::string("known.rpm"), std::string("tampered.rpm"), std::string("unknown.rpm"),
          std::string("unlisted.rpm"), std::string("unsigned.rpm")})
        checks.push_back({"rpm", "-Kv", stage.file(name)});
    // The odd name sorts first because of its "-". upper.RPM gets no signature check, as the
    // ending is compared with letter case.
    EXPECT_EQ(rpmCalls("-Kv"), checks);

    // An empty list is enough: reading it adds the built-in key, which makes the known signer
    // trusted in the second run.
    kivtest::writeFile(KEY_LIST, "");
    EXPECT_EQ(verify(), 1) << log.text();
    for (const std::string& name : {ODD + ".rpm", std::string("known.rpm")}) {
        EXPECT_TRUE(log.has("INFO", "Signer information for the component=[" + name + "] verified.")) << name;
        EXPECT_TRUE(
            log.has("INFO", "Checksig verification of " + name +
                                " has been completed successfully. Proceeding to Signer verification."));
    }
    EXPECT_TRUE(log.has("ERROR",
                        "Signer information for the component=[unlisted.rpm] not available in the list of "
                        "verified ZORVEX public keys. Verification failed."));
    EXPECT_TRUE(log.has("WARN", "Signer could not be verified for unlisted.rpm"));
    // Neither the unsigned package, nor the unknown signer's, nor the
    // tampered one's report passes.
    EXPECT_FALSE(log.has("INFO",
                         "Checksig verification of unsigned.rpm has been completed successfully. Proceeding "
                         "to Signer verification."));
    EXPECT_FALSE(log.has("INFO",
                         "Checksig verification of unknown.rpm has been completed successfully. Proceeding "
                         "to Signer verification."));
    EXPECT_FALSE(log.has("INFO",
                         "Checksig verification of tampered.rpm has been completed successfully. Proceeding "
                         "to Signer verification."));
    // Two of the six packages given a signature check pass, which leaves four; the fifth is a
    // component that never had such a check. All but tampered.rpm are then proved by the
    // checklist.
    EXPECT_TRUE(log.has(
        "INFO", "5 components could not be verified through signature; verifying them using checksum"));
    EXPECT_TRUE(log.has("ERROR", "The verification failed. The components not verified are=[tampered.rpm]."));
    EXPECT_TRUE(log.has("ERROR", "Checksig verification of RPMs has failed."));
    EXPECT_EQ(QDir::currentPath().toStdString(), stage.path());
    EXPECT_TRUE(QDir(q(stage.file("keys"))).exists());
    for (const char* file : {"outfile.txt", "pwned"})
        EXPECT_FALSE(kivtest::fileExists(stage.file(file))) << file;
    // No scratch file is named relative to the working directory (the
    // staging directory here, wherever the command started elsewhere): a
    // file of that name there is not the tool's and stays as it is.
    EXPECT_EQ(run("test -L " + shellQuote(stage.file("outfile_rpm_check_grep_signature.txt"))).exitCode, 0);

    // With the tampered package gone each component has one proof, signer or checklist, and that
    // is enough for success.
    ASSERT_EQ(run("rm " + shellQuote(stage.file("tampered.rpm"))).exitCode, 0);
    EXPECT_EQ(verify(), 0) << log.text();
    EXPECT_TRUE(
        log.has("INFO", "SHA512SUM verification of FCEXEs has succeeded. Proceeding to RPM verification."));
    EXPECT_TRUE(log.has("INFO", "Checksig verification of RPMs has succeeded."));
}

// The signer's installed key is the package named "gpg-pubkey-ID-STAMP" as a
// whole: another installed package whose release holds the key's digits
// does not hide it.
TEST_F(Staged, APackageNamedWithTheSignersDigitsLeavesTheSignerAsItIs)
{
    kivtest::writeFile(KEY_LIST, "");
    install(*known);
    // The true listing is taken first and one package is added whose release contains the signer's
    // id. A search for the bare digits would match both that line and the key's own.
    std::string listing = run("/usr/bin/rpm -qa").output;
    listing += "kivplugin-1.0-0.git" + known->id + ".noarch\n";
    std::string escaped;
    // Newlines must be written as \n inside a JSON string. Package names contain no quotes or
    // backslashes, so nothing else needs escaping.
    for (const char c : listing)
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    kivtest::setFakeState(R"({"rpm":{"calls":{"-qa":{"stdout":")" + escaped + R"("}}}})");
    EXPECT_EQ(utility.verifySigner(q(stage.file("known.rpm"))), 0) << log.text();
    EXPECT_TRUE(
        log.has("INFO", "Signer information for the component=[" + stage.file("known.rpm") + "] verified."));
    // The prepared answer is cleared so that later tests in the same sandbox get the real listing
    // again. The checks above are EXPECTs, which do not return early, so this line is reached even
    // when they fail.
    kivtest::setFakeState("{}");
}

TEST_F(Staged, SelfUpdateGateWantsGoodSignaturesByATrustedSigner)
{
    kivtest::writeFile(KEY_LIST, "");
    install(*known);
    // The checklist does not help here: unsigned.rpm, unlisted.rpm and upper.RPM are all on it and
    // still fail. upper.RPM even has the known key's signature, so its ending alone makes the
    // difference.
    const struct {
        std::string file;
        int result;
    } cases[] = {
        {"known.rpm", 0},   {ODD + ".rpm", 0},   {"upper.RPM", 1},    {"unsigned.rpm", 1},
        {"unknown.rpm", 1}, {"unlisted.rpm", 1}, {"tampered.rpm", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utility.verifyPackageSignature(q(stage.file(c.file))), c.result) << c.file << log.text();
        // This compares two conditions, so it also fails if the error is logged for a package that
        // passes.
        EXPECT_EQ(log.has("ERROR", "RPM Checksig verification failed for rpm : [" + stage.file(c.file) +
                                       "] with output"),
                  c.result == 1)
            << c.file;
    }
    // A key that the import-keys command put on the list is trusted too.
    utility.appendImportedKey(q(extra->package()));
    EXPECT_EQ(utility.verifyPackageSignature(q(stage.file("unlisted.rpm"))), 0) << log.text();
    EXPECT_FALSE(kivtest::fileExists(stage.file("pwned")));
    // A relative name is no option.
    QDir::setCurrent(q(stage.path()));
    // The name begins with "-x", which rpm would read as an option. The "./" put before it,
    // visible in the logged command, makes it a path.
    EXPECT_EQ(utility.verifyPackageSignature(q(ODD + ".rpm")), 0) << log.text();
    EXPECT_TRUE(log.has("DEBUG", "command : [rpm -Kv ./" + ODD + ".rpm]"));
}

// Packages whose path or description holds what a signature check prints:
// rpm's verdict is read from its own signature lines, never from such text.
TEST_F(Packages, TextOfThePathOrDescriptionProvesNoPackage)
{
    kivtest::TempDir stage("/opt/kiv");
    // Both keys are installed, so rpm accepts both signatures. Only the verified list, which gains
    // the built-in key alone, tells them apart.
    install(*known);
    install(*extra);  // installed, but on no list
    kivtest::writeFile(KEY_LIST, "");
    kivtest::writeFile(builtIns.file("tavUnsignedComponents.sha512"), "");  // lists nothing
    // The text copies rpm's form of a signature line: a 16-digit key id made of eight zeros and
    // the trusted signer's own id. For 0badc0de it would read "Key ID 000000000badc0de".
    const std::string trick = "Its signature: Key ID 00000000" + known->id;
    const struct {
        std::string file;
        const Signer::Key* key;
        int result;
    } cases[] = {
        {"evil.rpm", nullptr, 1},                     // digests alone
        {"kiv-9.9.9 signatures OK.rpm", nullptr, 1},  // and a path that says so
        {"forged.rpm", extra, 1},                     // an installed but untrusted signer
        {"good.rpm", known, 0},
    };
    for (const auto& c : cases) {
        if (c.key)
            signer->signedPackage(stage.file(c.file), *c.key, trick);
        else
            signer->unsignedPackage(stage.file(c.file), trick);
        EXPECT_EQ(utility.verifyPackageSignature(q(stage.file(c.file))), c.result) << c.file << log.text();
    }

    // The same packages go through the other entry point. As the checklist is empty, the three
    // that fail by signature have no second proof, and the whole check fails.
    EXPECT_EQ(utility.verifyComponents(q(stage.path())), 1) << log.text();
    for (const auto& c : cases) {
        EXPECT_EQ(log.has("INFO", "Signer information for the component=[" + c.file + "] verified."),
                  c.result == 0)
            << c.file;
    }
    EXPECT_TRUE(log.has(
        "INFO", "3 components could not be verified through signature; verifying them using checksum"));
    EXPECT_TRUE(log.has("ERROR",
                        "Signer information for the component=[forged.rpm] not available in the list of "
                        "verified ZORVEX public keys. Verification failed."));
    EXPECT_TRUE(log.has("ERROR", "Checksig verification of RPMs has failed."));
}

TEST_F(Staged, KnownKeyCheck)
{
    // No verified list is written in this test and known.rpm still passes, so this check does not
    // depend on that list. unlisted.rpm fails although its key is installed, which shows that
    // installation is not enough either.
    install(*known);
    EXPECT_EQ(utility.checkKnownKey(q(stage.file("known.rpm"))), 0) << log.text();
    EXPECT_TRUE(log.has("DEBUG", "Checking the component for known key"));
    for (const char* file : {"unlisted.rpm", "unsigned.rpm"}) {
        EXPECT_EQ(utility.checkKnownKey(q(stage.file(file))), 1) << file;
        EXPECT_TRUE(log.has("ERROR", "RPM " + stage.file(file) + " key is unknown, rpm query output is ["))
            << file;
    }
}

}  // namespace
