// The key archive reader: which members it takes, the names it gives them
// and the lines it gives for the rest, the archive forms tar reads, damage
// that ends an archive early, and the archives it refuses whole.
#include "verification/keyarchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using kivtest::run;
using kivtest::shellQuote;

// What every key file of these archives begins with; names() leaves it out.
const std::string kKeyHead = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n";

// Builds TempDir/a.tar.gz with python's tarfile: the body adds members to
// the open archive t, with add(name, data=b"", kind=tarfile.REGTYPE, ...);
// K is the key head. mode "w:" writes it uncompressed.
std::string build(const kivtest::TempDir& dir, const std::string& body, const std::string& format = "GNU",
                  const std::string& mode = "w:gz")
{
    const std::string path = dir.file("a.tar.gz");
    const std::string script =
        "import io, sys, tarfile\n"
        "K = b'" +
        std::string("-----BEGIN PGP PUBLIC KEY BLOCK-----\\n") +
        "'\n"
        "t = tarfile.open(sys.argv[1], '" +
        mode + "', format=tarfile." + format +
        "_FORMAT)\n"
        "def add(name, data=b'', kind=tarfile.REGTYPE, **extra):\n"
        "    i = tarfile.TarInfo(name); i.type = kind\n"
        "    for k, v in extra.items(): setattr(i, k, v)\n"
        "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
        "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
        // Blocks written as they are, for what tarfile does not write:
        // member() gives a member's blocks (fix() sets a changed header's
        // checksum), ext() an extended header of a kind with its body,
        // rec() one pax record.
        "def raw(data): t.fileobj.write(data); t.offset += len(data)\n"
        "def pad(d): return d + bytes(-len(d) % 512)\n"
        "def fix(h):\n"
        "    h = bytearray(h); h[148:156] = b' ' * 8\n"
        "    h[148:156] = b'%06o\\0 ' % sum(h); return bytes(h)\n"
        "def member(name, data=b'', kind=tarfile.REGTYPE, form=tarfile.GNU_FORMAT, size=None, **extra):\n"
        "    i = tarfile.TarInfo(name); i.type = kind; i.size = len(data) if size is None else size\n"
        "    for k, v in extra.items(): setattr(i, k, v)\n"
        "    return i.tobuf(form) + pad(data)\n"
        "def ext(kind, body): return fix(member('././@PaxHeader', size=len(body), kind=kind,"
        " form=tarfile.USTAR_FORMAT)[:512]) + pad(body)\n"
        "def rec(k, v):\n"
        "    r = b' %s=%s\\n' % (k, v); n = len(r) + 1\n"
        "    while len(b'%d%s' % (n, r)) != n: n += 1\n"
        "    return b'%d%s' % (n, r)\n" +
        body + "\nt.close()\n";
    kivtest::writeFile(dir.file("make.py"), script);
    EXPECT_EQ(run("/usr/bin/python3 " + shellQuote(dir.file("make.py")) + " " + shellQuote(path)).exitCode, 0)
        << body;
    return path;
}

std::vector<std::string> names(const QVector<CKeyArchive::Key>& keys)
{
    std::vector<std::string> out;
    for (const CKeyArchive::Key& key : keys) {
        std::string bytes = key.bytes.toStdString();
        if (bytes.compare(0, kKeyHead.size(), kKeyHead) == 0)
            bytes.erase(0, kKeyHead.size());
        out.push_back(key.name.toStdString() + "=" + bytes);
    }
    return out;
}

std::vector<std::string> texts(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& text : list)
        out.push_back(text.toStdString());
    return out;
}

TEST(KeyArchive, TakesOnlyRegularTopLevelKeyFiles)
{
    const std::string longName(120, 'k');
    const std::string name255(251, 'n');
    const struct {
        std::string body;
        std::string format;
        std::vector<std::string> keys;
        std::vector<std::string> passed;
    } cases[] = {
        {"add('A.pub', K + b'a'); add('./B.PUB', K + b'b'); add('c.Pub', K + b'c')",
         "GNU",
         {"A.pub=a", "B.PUB=b"},
         {"c.Pub: it is no key file at the archive's top level"}},
        // A later member of the same name replaces the earlier one.
        {"add('A.pub', K + b'1'); add('B.pub', K + b'b'); add('A.pub', K + b'2')",
         "USTAR",
         {"B.pub=b", "A.pub=2"},
         {}},
        // Long names, by the GNU record and by the pax header.
        {"add('" + longName + ".pub', K + b'g')", "GNU", {longName + ".pub=g"}, {}},
        {"add('" + longName + ".pub', K + b'p'); add('" + std::string(110, 'd') + "/x.pub', K + b'q')",
         "PAX",
         {longName + ".pub=p"},
         {std::string(110, 'd') + "/x.pub: it is no key file at the archive's top level"}},
        {"add('d/x.pub', K, ); add('../y.pub', K); add('/z.pub', K); add('.pub', K)",
         "USTAR",
         {},
         {"d/x.pub: it is no key file at the archive's top level",
          "../y.pub: it is no key file at the archive's top level",
          "/z.pub: it is no key file at the archive's top level",
          ".pub: it is no key file at the archive's top level"}},
        {"add('s.pub', kind=tarfile.SYMTYPE, linkname='/etc/shadow');"
         "add('h.pub', kind=tarfile.LNKTYPE, linkname='/etc/shadow');"
         "add('c.pub', kind=tarfile.CHRTYPE, devmajor=1, devminor=3);"
         "add('f.pub', kind=tarfile.FIFOTYPE); add('d.pub', kind=tarfile.DIRTYPE); add('k.pub', K + b'k')",
         "GNU",
         {"k.pub=k"},
         {"s.pub: it is no regular file", "h.pub: it is no regular file", "c.pub: it is no regular file",
          "f.pub: it is no regular file", "d.pub/: it is no regular file"}},
        {"add('big.pub', K + b'x' * (1024 * 1024)); add('ok.pub', K + b'x')",
         "GNU",
         {"ok.pub=x"},
         {"big.pub: it holds more than 1048576 bytes"}},
        // Names no file could have, beside a good key: each passed over with
        // one line, its name cut to 256 characters and escaped.
        {"add('" + name255 + ".pub', K + b'm'); add('" + std::string(296, 'o') +
             ".pub', K);"
             "add('" +
             std::string(4996, 'f') + ".pub', K); add('ok.pub', K + b'o')",
         "GNU",
         {name255 + ".pub=m", "ok.pub=o"},
         {std::string(256, 'o') + "...: its name is longer than 255 bytes",
          std::string(256, 'f') + "...: its name is longer than 255 bytes"}},
        {"add('a\\nb.pub', K); add('tab\\t.pub', K); add('esc\\x1b[2J.pub', K);"
         "add('c1\\x85.pub', K); add('bad\\udcff.pub', K); add('ok.pub', K + b'o')",
         "PAX",
         {"ok.pub=o"},
         {"a\\nb.pub: its name holds a control character", "tab\\t.pub: its name holds a control character",
          "esc\\x1b[2J.pub: its name holds a control character",
          "c1\\x85.pub: its name holds a control character",
          "bad\xef\xbf\xbd.pub: its name is no UTF-8 text"}},
        // Plainly no key: never handed to rpm. A key packet counts.
        {"add('text.pub', b'hello'); add('empty.pub'); add('packet.pub', b'\\x99\\x01\\x0d')",
         "GNU",
         {"packet.pub=\x99\x01\x0d"},
         {"text.pub: it is no public key", "empty.pub: it is no public key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 200));
        kivtest::TempDir dir;
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(
            CKeyArchive::read(QString::fromStdString(build(dir, c.body, c.format)), keys, passed, error))
            << error.toStdString();
        EXPECT_EQ(error.toStdString(), "");
        EXPECT_EQ(names(keys), c.keys);
        EXPECT_EQ(texts(passed), c.passed);
    }
}

// What tar makes of an archive: the members it lists and the top-level
// files it extracts (name=content as names() gives them).
struct TarView {
    std::string listed;
    std::vector<std::string> extracted;
};

TarView tarView(const std::string& archive)
{
    TarView view;
    view.listed = run("tar -tf " + shellQuote(archive) + " 2> /dev/null").output;
    kivtest::TempDir out;
    run("tar -xf " + shellQuote(archive) + " -C " + shellQuote(out.path()) + " > /dev/null 2>&1");
    const std::string files =
        run("cd " + shellQuote(out.path()) + " && find . -maxdepth 1 -type f -name '*.pub' | sort").output;
    size_t at = 0;
    while (at < files.size()) {
        const size_t end = files.find('\n', at);
        const std::string name = files.substr(at + 2, end - at - 2);
        std::string bytes = kivtest::readFile(out.file(name));
        if (bytes.compare(0, kKeyHead.size(), kKeyHead) == 0)
            bytes.erase(0, kKeyHead.size());
        view.extracted.push_back(name + "=" + bytes);
        at = end + 1;
    }
    return view;
}

// Every key taken is one that tar lists and extracts with that content.
void expectTarShowsEveryKey(const std::string& archive, const QVector<CKeyArchive::Key>& keys)
{
    const TarView tar = tarView(archive);
    for (const std::string& key : names(keys)) {
        const std::string name = key.substr(0, key.find('='));
        EXPECT_TRUE(("\n" + tar.listed).find("\n" + name + "\n") != std::string::npos ||
                    ("\n" + tar.listed).find("\n./" + name + "\n") != std::string::npos)
            << name << " is not in tar's list:\n"
            << tar.listed;
        EXPECT_NE(std::find(tar.extracted.begin(), tar.extracted.end(), key), tar.extracted.end())
            << key << " is not what tar extracts";
    }
}

// Extended headers decide the member that follows as tar reads them: the
// member's pax records, then the last global header's, then a GNU
// long-name record, then the header itself. Where tar's listing and its
// extraction part (a link or a device with data blocks) or the reader
// cannot follow a header (damaged records, an old sparse map), the archive
// ends there with the keys before it taken. tar is the oracle: every key
// taken is one that tar lists and extracts alike.
TEST(KeyArchive, ExtendedHeadersDecideTheMemberThatFollowsAsTarReadsThem)
{
    const std::string hidden = "inner = member('hidden.pub', K + b'h'); ";
    const struct {
        std::string what;
        std::string body;
        std::vector<std::string> keys;
        std::string error;
        std::vector<std::string> passed;
    } cases[] = {
        {"a key hidden behind the pax size of an empty readme.txt",
         hidden +
             "add('readme.txt', pax_headers={'size': str(len(inner))}); raw(inner); add('ok.pub', K + b'o')",
         {"ok.pub=o"},
         "",
         {"readme.txt: it is no key file at the archive's top level"}},
        {"a global path names every member after it",
         "raw(ext(b'g', rec(b'path', b'readme.txt'))); add('a.pub', K); add('b.pub', K)",
         {},
         "",
         {"readme.txt: it is no key file at the archive's top level",
          "readme.txt: it is no key file at the archive's top level"}},
        {"the member's pax path before the global one; a later global header replaces the first",
         "raw(ext(b'g', rec(b'path', b'readme.txt'))); raw(ext(b'x', rec(b'path', b'k.pub')));"
         "add('a.pub', K + b'k'); add('b.pub', K); raw(ext(b'g', rec(b'mtime', b'1'))); add('c.pub', K + "
         "b'c')",
         {"k.pub=k", "c.pub=c"},
         "",
         {"readme.txt: it is no key file at the archive's top level"}},
        {"a global size frames every member after it",
         "raw(ext(b'g', rec(b'size', b'0'))); add('a.pub', K)",
         {},
         "a header at byte 1536 is damaged",
         {"a.pub: it is no public key"}},
        {"a long-name record, and a pax path over it",
         "raw(ext(b'L', b'readme.txt\\0')); raw(ext(b'x', rec(b'mtime', b'1'))); add('a.pub', K);"
         "raw(ext(b'x', rec(b'path', b'readme.txt'))); raw(ext(b'L', b'b.pub\\0')); add('c.pub', K);"
         "raw(ext(b'L', b'readme.txt\\0')); raw(ext(b'L', b'd.pub\\0')); add('e.pub', K + b'd')",
         {"d.pub=d"},
         "",
         {"readme.txt: it is no key file at the archive's top level",
          "readme.txt: it is no key file at the archive's top level"}},
        {"only the last pax header before a member counts; the Solaris kind is one",
         "raw(ext(b'x', rec(b'path', b'readme.txt'))); raw(ext(b'x', rec(b'mtime', b'1'))); add('a.pub', K + "
         "b'a');"
         "raw(ext(b'X', rec(b'path', b'readme.txt'))); add('b.pub', K)",
         {"a.pub=a"},
         "",
         {"readme.txt: it is no key file at the archive's top level"}},
        {"an empty pax path, a value up to its NUL, records ended by a NUL",
         "raw(ext(b'x', rec(b'path', b''))); add('a.pub', K); raw(ext(b'x', rec(b'path', b'b.pub\\0c')));"
         "add('x.pub', K + b'b'); raw(ext(b'x', b'\\0' + rec(b'path', b'readme.txt'))); add('d.pub', K + "
         "b'd')",
         {"b.pub=b", "d.pub=d"},
         "",
         {": it is no key file at the archive's top level"}},
        {"a sparse file's records",
         "raw(ext(b'x', rec(b'GNU.sparse.name', b'a.pub'))); add('a.pub', K)",
         {},
         "",
         {"a.pub: it is a sparse file"}},
        {"the prefix field counts only in a POSIX header",
         "raw(fix(member('a.pub', K + b'a')[:345] + b'dir' + bytes(164)) + pad(K + b'a'));"
         "raw(fix(member('b.pub', K, form=tarfile.USTAR_FORMAT)[:345] + b'dir' + bytes(164)) + pad(K))",
         {"a.pub=a"},
         "",
         {"dir/b.pub: it is no key file at the archive's top level"}},
        {"a folder's size frames nothing, nor a link's whose pax size is 0",
         "add('d', kind=tarfile.DIRTYPE, pax_headers={'size': '512'}); add('a.pub', K + b'a');"
         "raw(ext(b'x', rec(b'size', b'0'))); raw(member('h', kind=tarfile.SYMTYPE, size=1024, "
         "linkname='x')[:512]);"
         "add('b.pub', K + b'b')",
         {"a.pub=a", "b.pub=b"},
         "",
         {"d/: it is no regular file", "h: it is no regular file"}},
        {"a key hidden behind a link's size",
         hidden + "add('a.pub', K + b'a'); raw(member('s', kind=tarfile.SYMTYPE, size=len(inner), "
                  "linkname='x')[:512]);"
                  "raw(inner)",
         {"a.pub=a"},
         "a link, device or pipe at byte 1024 has a size of 1024 bytes",
         {}},
        {"a key hidden behind a hard link's pax size",
         hidden + "add('a.pub', K + b'a'); add('h', kind=tarfile.LNKTYPE, linkname='a.pub',"
                  " pax_headers={'size': str(len(inner))}); raw(inner)",
         {"a.pub=a"},
         "a link, device or pipe at byte 2048 has a size of 1024 bytes",
         {}},
        {"pax records tar would read otherwise",
         "add('a.pub', K + b'a'); raw(ext(b'x', b'12 path=b.pub\\n')); add('c.pub', K)",
         {"a.pub=a"},
         "the extended header at byte 1024 is damaged",
         {}},
        {"a pax size that is no number",
         "add('a.pub', K + b'a'); raw(ext(b'x', rec(b'size', b'12x'))); add('c.pub', K)",
         {"a.pub=a"},
         "the extended header at byte 1024 is damaged",
         {}},
        {"blanks before the keyword",
         "add('a.pub', K + b'a'); raw(ext(b'x', b'20  path=readme.txt\\n')); add('c.pub', K)",
         {"a.pub=a"},
         "the extended header at byte 1024 is damaged",
         {}},
        {"an old GNU sparse map",
         "add('a.pub', K + b'a'); raw(member('s', K, kind=tarfile.GNUTYPE_SPARSE)); add('c.pub', K)",
         {"a.pub=a"},
         "the sparse file at byte 1024 is of a form this reader does not follow",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::TempDir dir;
        const std::string archive = build(dir, c.body, "PAX");
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(CKeyArchive::read(QString::fromStdString(archive), keys, passed, error))
            << error.toStdString();
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_EQ(names(keys), c.keys);
        EXPECT_EQ(texts(passed), c.passed);
        expectTarShowsEveryKey(archive, keys);
    }
    // The hidden key: tar neither lists nor extracts it.
    kivtest::TempDir dir;
    const TarView tar = tarView(
        build(dir, hidden + "add('readme.txt', pax_headers={'size': str(len(inner))}); raw(inner)", "PAX"));
    EXPECT_EQ(tar.listed, "readme.txt\n");
    EXPECT_TRUE(tar.extracted.empty());
}

// Archives GNU tar writes with extended headers: long names by pax
// records and by GNU records, a global path given as a pax option, a
// sparse file in both forms. The reader takes what tar extracts.
TEST(KeyArchive, ReadsWhatGnuTarWritesWithExtendedHeaders)
{
    const std::string longName = std::string(150, 'k') + ".pub";
    const struct {
        std::string options;  // tar's, to write the archive of the folder
        std::vector<std::string> keys;
        std::string error;
    } cases[] = {
        {"--format=pax", {"a.pub=a", longName + "=l"}, ""},
        {"--format=gnu", {"a.pub=a", longName + "=l"}, ""},
        // The long name's own pax path counts before the global one.
        {"--format=pax --pax-option=path=readme.txt", {longName + "=l"}, ""},
        {"--format=pax --sparse", {"a.pub=a", longName + "=l"}, ""},
        {"--format=gnu --sparse", {"a.pub=a", longName + "=l"}, "is of a form this reader does not follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        kivtest::TempDir dir;
        const std::string folder = dir.file("in");
        const std::string archive = dir.file("a.tar.gz");
        // The sparse file comes last: a folder's members are written in
        // the order given.
        ASSERT_EQ(run("mkdir " + folder + " && cd " + folder + " && printf '%s' '" + kKeyHead +
                      "a' > a.pub && printf '%s' '" + kKeyHead + "l' > " + longName + " && printf '%s' '" +
                      kKeyHead + "s' > s.pub && truncate -s 4M s.pub && tar " + c.options + " -czf " +
                      archive + " a.pub " + longName + " s.pub")
                      .exitCode,
                  0);
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(CKeyArchive::read(QString::fromStdString(archive), keys, passed, error))
            << error.toStdString();
        if (c.error.empty()) {
            EXPECT_EQ(error.toStdString(), "");
        } else {
            EXPECT_NE(error.toStdString().find(c.error), std::string::npos) << error.toStdString();
        }
        EXPECT_EQ(names(keys), c.keys);
        expectTarShowsEveryKey(archive, keys);
    }
}

// Members past the count are taken no further and named no further: one
// line each says how many.
TEST(KeyArchive, TakesAtMost256KeysAndNamesAtMost256MembersPassedOver)
{
    kivtest::TempDir dir;
    QVector<CKeyArchive::Key> keys;
    QStringList passed;
    QString error;
    const std::string archive = build(dir,
                                      "for i in range(300): add('k%03d.pub' % i, K)\n"
                                      "for i in range(300): add('junk%03d.pub' % i, b'junk')\n"
                                      "add('k000.pub', K + b'again')");
    ASSERT_TRUE(CKeyArchive::read(QString::fromStdString(archive), keys, passed, error))
        << error.toStdString();
    ASSERT_EQ(keys.size(), 256);
    EXPECT_EQ(keys.first().name.toStdString(), "k001.pub");
    EXPECT_EQ(names(keys).back(), "k000.pub=again");  // a replacement is no new key
    ASSERT_EQ(passed.size(), 258);
    EXPECT_EQ(passed.first().toStdString(), "junk000.pub: it is no public key");
    EXPECT_EQ(passed.at(255).toStdString(), "junk255.pub: it is no public key");
    EXPECT_EQ(passed.at(256).toStdString(), "44 more key files: at most 256 are taken from an archive");
    EXPECT_EQ(passed.at(257).toStdString(), "44 more members, not named one by one");
}

// tar -xvf reads a plain tar whatever its name, and zero bytes after the
// gzip stream; so does the reader, and tar is the oracle that each form is
// sound.
TEST(KeyArchive, ReadsTheFormsTarReads)
{
    kivtest::TempDir dir;
    const std::string body = "add('A.pub', K + b'a'); add('B.pub', K + b'b')";
    const struct {
        std::string what;
        std::string setUp;  // on $A, the archive
    } cases[] = {
        {"an uncompressed tar named .gz", ""},
        {"zero padding after the gzip stream",
         "gzip < \"$A\" > \"$A.z\" && head -c 4096 /dev/zero >> \"$A.z\""},
        {"two gzip members in a row",
         "head -c 1024 \"$A\" | gzip > \"$A.z\" && tail -c +1025 \"$A\" | gzip >> \"$A.z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = build(dir, body, "GNU", "w:");
        std::string archive = plain;
        if (!c.setUp.empty()) {
            ASSERT_EQ(run("A=" + shellQuote(plain) + " && " + c.setUp).exitCode, 0);
            archive = plain + ".z";
        }
        kivtest::TempDir out;
        EXPECT_EQ(run("tar -xf " + shellQuote(archive) + " -C " + shellQuote(out.path())).exitCode, 0);
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(CKeyArchive::read(QString::fromStdString(archive), keys, passed, error))
            << error.toStdString();
        EXPECT_EQ(error.toStdString(), "");
        EXPECT_EQ(names(keys), (std::vector<std::string>{"A.pub=a", "B.pub=b"}));
        run("rm -f " + shellQuote(archive));
    }
}

// Damage after a member ends the archive there: the keys before it are
// taken, as tar extracts them before it fails, and the damage is said.
TEST(KeyArchive, DamageEndsTheArchiveButKeepsTheKeysBeforeIt)
{
    kivtest::TempDir dir;
    // A.pub's header and data are bytes 0 to 1023 of the content, B.pub's
    // header starts at 1024.
    const std::string good = build(dir, "add('A.pub', K + b'a'); add('B.pub', K + b'b' * 2000)", "GNU", "w:");
    const std::string flip =
        "/usr/bin/python3 -c \"import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[1030] ^= 1; "
        "open(sys.argv[1], 'wb').write(d)\" \"$T\"";
    const struct {
        std::string setUp;  // from $T, the content, make $A, the archive
        std::string error;
        std::vector<std::string> keys;
    } cases[] = {
        {flip + " && gzip -c \"$T\" > \"$A\"", "a header at byte 1024 is damaged", {"A.pub=a"}},
        {flip + " && cp \"$T\" \"$A\"", "a header at byte 1024 is damaged", {"A.pub=a"}},
        {"head -c 2048 \"$T\" | gzip > \"$A\"",
         "a member at byte 1024 runs past the archive's end",
         {"A.pub=a"}},
        {"head -c 2048 \"$T\" > \"$A\"", "a member at byte 1024 runs past the archive's end", {"A.pub=a"}},
        // A second gzip member cut short, or no gzip stream after its magic.
        {"head -c 1024 \"$T\" | gzip > \"$A\" && tail -c +1025 \"$T\" | gzip | head -c 40 >> \"$A\"",
         "its gzip stream ends early",
         {"A.pub=a"}},
        {"head -c 1024 \"$T\" | gzip > \"$A\" && printf '\\037\\213\\010\\000\\000\\000\\000\\000"
         "\\000\\003\\377\\377\\377\\377' >> \"$A\"",
         "its gzip stream is damaged",
         {"A.pub=a"}},
        // The whole archive, then something that is no gzip stream.
        {"gzip -c \"$T\" > \"$A\" && printf 'trailing garbage' >> \"$A\"",
         "what follows its gzip stream is no gzip stream",
         {"A.pub=a", "B.pub=" + std::string(2000, 'b')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        const std::string archive = dir.file("b.tar.gz");
        ASSERT_EQ(run("cp " + shellQuote(good) + " " + dir.file("t") + " && T=" + dir.file("t") +
                      " && A=" + archive + " && " + c.setUp)
                      .exitCode,
                  0);
        kivtest::TempDir out;
        const auto tar = run("tar -xf " + archive + " -C " + shellQuote(out.path()) + " 2>&1");
        EXPECT_NE(tar.exitCode, 0) << "tar read it whole";
        EXPECT_TRUE(kivtest::fileExists(out.file("A.pub"))) << "tar did not extract the first key";
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(CKeyArchive::read(QString::fromStdString(archive), keys, passed, error));
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_EQ(names(keys), c.keys);
        run("rm -f " + archive + " " + dir.file("t"));
    }
}

TEST(KeyArchive, RefusesWholeWhatIsNoArchiveOrPastTheBounds)
{
    kivtest::TempDir dir;
    const std::string good = build(dir, "add('A.pub', K + b'a' * 2000)");
    const struct {
        std::string setUp;  // on $A, the archive
        std::string error;
    } cases[] = {
        {"printf 'plain text' > \"$A\"", "it is neither a gzip stream nor a tar archive"},
        {"head -c 4000 /dev/urandom | tr -d '\\037' > \"$A\"",
         "it is neither a gzip stream nor a tar archive"},
        {"printf 'plain text' | gzip > \"$A\"", "it is no tar archive"},
        {"head -c 12 \"$A\" > \"$A.cut\" && mv \"$A.cut\" \"$A\"", "its gzip stream ends early"},
        // The first header's name changed, its checksum not.
        {"gunzip -c \"$A\" | sed '1s/^A/B/' | gzip > \"$A.new\" && mv \"$A.new\" \"$A\"",
         "it is no tar archive"},
        {"head -c 17000000 /dev/zero > \"$A\"", "holds more than 16777216 bytes"},
        {"mv \"$A\" \"$A.real\" && ln -s \"$A.real\" \"$A\"", "is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        ASSERT_EQ(run("cp " + shellQuote(good) + " " + dir.file("b.tar.gz") + " && rm -f " +
                      dir.file("b.tar.gz.real") + " && A=" + dir.file("b.tar.gz") + " && " + c.setUp)
                      .exitCode,
                  0);
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_FALSE(CKeyArchive::read(QString::fromStdString(dir.file("b.tar.gz")), keys, passed, error));
        EXPECT_NE(error.toStdString().find(c.error), std::string::npos) << error.toStdString();
        EXPECT_TRUE(keys.isEmpty());
        run("rm -f " + dir.file("b.tar.gz"));
    }
    // A small archive that inflates past the content bound: what lies
    // beyond is not read, the members within it are.
    kivtest::TempDir other;
    const std::string big = build(other, "add('A.pub', K + b'a'); add('big.dat', b'x' * 70000000)");
    QVector<CKeyArchive::Key> keys;
    QStringList passed;
    QString error;
    EXPECT_TRUE(CKeyArchive::read(QString::fromStdString(big), keys, passed, error));
    EXPECT_EQ(error.toStdString(), "its content holds more than 67108864 bytes");
    EXPECT_EQ(names(keys), std::vector<std::string>{"A.pub=a"});
}

}  // namespace
