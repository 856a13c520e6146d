// The key archive reader: which members it takes, the names it gives them,
// and the archives it refuses whole (damaged, cut short, no gzip, past the
// bounds, a link at its place).
#include "verification/keyarchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using kivtest::run;
using kivtest::shellQuote;

// Builds TempDir/a.tar.gz with python's tarfile: the body adds members to
// the open archive t, with add(name, data=b"", kind=tarfile.REGTYPE, ...).
std::string build(const kivtest::TempDir& dir, const std::string& body, const std::string& format = "GNU")
{
    const std::string path = dir.file("a.tar.gz");
    const std::string script =
        "import io, sys, tarfile\n"
        "t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile." +
        format +
        "_FORMAT)\n"
        "def add(name, data=b'', kind=tarfile.REGTYPE, **extra):\n"
        "    i = tarfile.TarInfo(name); i.type = kind\n"
        "    for k, v in extra.items(): setattr(i, k, v)\n"
        "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
        "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n" +
        body + "\nt.close()\n";
    kivtest::writeFile(dir.file("make.py"), script);
    EXPECT_EQ(run("/usr/bin/python3 " + shellQuote(dir.file("make.py")) + " " + shellQuote(path)).exitCode, 0)
        << body;
    return path;
}

std::vector<std::string> names(const QVector<CKeyArchive::Key>& keys)
{
    std::vector<std::string> out;
    for (const CKeyArchive::Key& key : keys)
        out.push_back(key.name.toStdString() + "=" + key.bytes.toStdString());
    return out;
}

TEST(KeyArchive, TakesOnlyRegularTopLevelKeyFiles)
{
    const std::string longName(120, 'k');
    const struct {
        std::string body;
        std::string format;
        std::vector<std::string> keys;
        std::vector<std::string> passed;
    } cases[] = {
        {"add('A.pub', b'a'); add('./B.PUB', b'b'); add('c.Pub', b'c')",
         "GNU",
         {"A.pub=a", "B.PUB=b"},
         {"c.Pub: it is no key file at the archive's top level"}},
        // A later member of the same name replaces the earlier one.
        {"add('A.pub', b'1'); add('B.pub', b'b'); add('A.pub', b'2')", "USTAR", {"B.pub=b", "A.pub=2"}, {}},
        // Long names, by the GNU record and by the pax header.
        {"add('" + longName + ".pub', b'g')", "GNU", {longName + ".pub=g"}, {}},
        {"add('" + longName + ".pub', b'p'); add('" + std::string(110, 'd') + "/x.pub', b'q')",
         "PAX",
         {longName + ".pub=p"},
         {std::string(110, 'd') + "/x.pub: it is no key file at the archive's top level"}},
        {"add('d/x.pub', b'q', ); add('../y.pub', b'y'); add('/z.pub', b'z'); add('.pub', b'h')",
         "USTAR",
         {},
         {"d/x.pub: it is no key file at the archive's top level",
          "../y.pub: it is no key file at the archive's top level",
          "/z.pub: it is no key file at the archive's top level",
          ".pub: it is no key file at the archive's top level"}},
        {"add('s.pub', kind=tarfile.SYMTYPE, linkname='/etc/shadow');"
         "add('h.pub', kind=tarfile.LNKTYPE, linkname='/etc/shadow');"
         "add('c.pub', kind=tarfile.CHRTYPE, devmajor=1, devminor=3);"
         "add('f.pub', kind=tarfile.FIFOTYPE); add('d.pub', kind=tarfile.DIRTYPE); add('k.pub', b'k')",
         "GNU",
         {"k.pub=k"},
         {"s.pub: it is no regular file", "h.pub: it is no regular file", "c.pub: it is no regular file",
          "f.pub: it is no regular file", "d.pub/: it is no regular file"}},
        {"add('big.pub', b'x' * (1024 * 1024 + 1)); add('ok.pub', b'x')",
         "GNU",
         {"ok.pub=x"},
         {"big.pub: it holds more than 1048576 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        kivtest::TempDir dir;
        QVector<CKeyArchive::Key> keys;
        QStringList passed;
        QString error;
        EXPECT_TRUE(
            CKeyArchive::read(QString::fromStdString(build(dir, c.body, c.format)), keys, passed, error))
            << error.toStdString();
        EXPECT_EQ(names(keys), c.keys);
        std::vector<std::string> said;
        for (const QString& text : passed)
            said.push_back(text.toStdString());
        EXPECT_EQ(said, c.passed);
    }
}

TEST(KeyArchive, RefusesWholeWhatIsNoSoundArchiveWithinTheBounds)
{
    kivtest::TempDir dir;
    const std::string good = build(dir, "add('A.pub', b'a' * 2000)");
    const struct {
        std::string setUp;  // on $A, the archive
        std::string error;
    } cases[] = {
        {"printf 'plain text' > \"$A\"", "it is no gzip stream"},
        {"head -c 40 \"$A\" > \"$A.cut\" && mv \"$A.cut\" \"$A\"", "it ends early"},
        // The first header's name changed, its checksum not.
        {"gunzip -c \"$A\" | sed '1s/^A/B/' | gzip > \"$A.new\" && mv \"$A.new\" \"$A\"",
         "a header at byte 0 is damaged"},
        {"gunzip -c \"$A\" | head -c 1024 | gzip > \"$A.new\" && mv \"$A.new\" \"$A\"",
         "a member runs past the archive's end"},
        // A small archive that inflates past the bound.
        {"head -c 70000000 /dev/zero | gzip > \"$A\"", "its content holds more than 67108864 bytes"},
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
}

}  // namespace
