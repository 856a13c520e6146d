// ZIP extraction against real zip/unzip and archives built with Python's
// zipfile, hostile ones included.
#include <gtest/gtest.h>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

// Builds archives in a temporary directory, hands them to CGlobal::unzipFile and checks the
// returned code together with what is on disk afterwards. The expected code is 0 when the archive
// was worked through, skipped links included, and 1 when extraction failed or stopped. Most
// archives come from the fixture's archive(), which writes and runs a short Python script; the
// others come from zip itself, so python3, zip and unzip must be installed. Several tests extract
// more than one archive into the same destination, so later checks there see what earlier steps
// left.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class Unzip : public ::testing::Test {
protected:
    // Builds dir/<name> with Python; the code sees z, a ZipFile open for writing.
    std::string archive(const std::string& name, const std::string& code)
    {
        const std::string path = dir.file(name);
        // The script is run before the next call overwrites it, so one file name serves every
        // archive of a test. The code is pasted in at top level and must therefore start without
        // indentation.
        kivtest::writeFile(dir.file("make.py"), "import zipfile\nz = zipfile.ZipFile(" + pyString(path) +
                                                    ", 'w')\n" + code + "\nz.close()\n");
        const kivtest::CommandResult made = kivtest::run("/usr/bin/python3 " + dir.file("make.py") + " 2>&1");
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. A failed build is reported with Python's output, but the test goes on.
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return path;
    }
    // Quotes without escaping: the text must hold no single quote, backslash or line break.
    static std::string pyString(const std::string& text) { return "'" + text + "'"; }

    kivtest::TempDir dir;
    kivtest::LogCapture log;
};

TEST_F(Unzip, TreeMatchesUnzipOutput)
{
    const std::string src = dir.file("src");
    // Covers a nested path, an empty directory, an empty file, random binary data, a blank, a
    // UTF-8 name and two dots inside a name, which are no parent step. zip runs inside src so that
    // the entry names are relative, and writes beside src so that the archive does not take in
    // itself.
    ASSERT_EQ(
        kivtest::run("mkdir -p " + src + "/dir/sub " + src + "/emptydir && cd " + src +
                     " && printf 'deep' > dir/sub/file.txt && : > empty.txt && head -c 200000 /dev/urandom > "
                     "bin.dat && echo b > 'name with blank.txt' && echo c > 'caf\xc3\xa9.txt' && echo z > "
                     "a..b.zip && zip -q -r ../tree.zip .")
            .exitCode,
        0);
    const std::string ours = dir.file("ours");
    const std::string theirs = dir.file("theirs");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("tree.zip")), q(ours)), 0);
    ASSERT_EQ(kivtest::run("unzip -q " + dir.file("tree.zip") + " -d " + theirs).exitCode, 0);
    // diff -r also reports entries found on one side only, so exit code 0 means the same names and
    // the same contents.
    const kivtest::CommandResult diff = kivtest::run("diff -r " + ours + " " + theirs + " 2>&1");
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    // diff shows only that both trees agree; these look at our tree itself.
    EXPECT_TRUE(kivtest::fileExists(ours + "/dir/sub/file.txt"));
    EXPECT_TRUE(kivtest::fileExists(ours + "/emptydir"));
    EXPECT_EQ(kivtest::readFile(ours + "/empty.txt"), "");
}

TEST_F(Unzip, HostileNamesAreRefused)
{
    // From dir/dest1 the first name leads to dir/x.txt. From dir/dest2 the second goes into sub,
    // back to dest2 and on up to dir/y.txt, so a check of the first component alone would miss it.
    const char* const cases[] = {"../x.txt", "sub/../../y.txt", "..", "/ABSOLUTE"};
    int n = 0;
    for (const char* const c : cases) {
        const std::string dest = dir.file("dest" + std::to_string(++n));
        const std::string name = "bad" + std::to_string(n) + ".zip";
        std::string entry = c;
        // The absolute path is known only at run time. It points into the temporary directory, so
        // that a wrong write would land where the test can look for it.
        if (entry == "/ABSOLUTE")
            entry = dir.file("abs.txt");
        archive(name, "z.writestr('first.txt', 'ok')\nz.writestr(zipfile.ZipInfo(" + pyString(entry) +
                          "), 'evil')\nz.writestr('after.txt', 'no')");
        // The bad entry sits between two good ones: first.txt shows that extraction had begun, the
        // absent after.txt that it ended at the bad name.
        EXPECT_EQ(CGlobal::unzipFile(q(dir.file(name)), q(dest)), 1) << entry;
        EXPECT_EQ(kivtest::readFile(dest + "/first.txt"), "ok");
        EXPECT_FALSE(kivtest::fileExists(dest + "/after.txt"));
    }
    EXPECT_FALSE(kivtest::fileExists(dir.file("x.txt")));
    EXPECT_FALSE(kivtest::fileExists(dir.file("y.txt")));
    EXPECT_FALSE(kivtest::fileExists(dir.file("abs.txt")));
    EXPECT_NE(log.text().find("Entry ../x.txt of " + dir.file("bad1.zip") + " would be written outside"),
              std::string::npos);
}

TEST_F(Unzip, LinksAreNeitherCreatedNorFollowed)
{
    // A symbolic-link entry (as zip -y stores it) is skipped.
    archive("link.zip",
            "i = zipfile.ZipInfo('passwd')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\n"
            "z.writestr(i, '/etc/passwd')\nz.writestr('passwd-after.txt', 'x')");
    // The entry above is a link because create_system 3 means Unix and the upper 16 bits of
    // external_attr then hold the file mode, here 0o120777, a symbolic link.
    const std::string dest = dir.file("dest");
    // A skipped link is no failure: the result stays 0 and the entry after it is still written.
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("link.zip")), q(dest)), 0);
    EXPECT_FALSE(kivtest::fileExists(dest + "/passwd"));
    EXPECT_EQ(kivtest::readFile(dest + "/passwd-after.txt"), "x");
    // With -y zip stores the link itself; without it the archive would hold a copy of the file it
    // points to.
    ASSERT_EQ(kivtest::run("cd " + dir.path() +
                           " && mkdir zipped && ln -s /etc/hostname zipped/host && zip -q -y "
                           "-r real-link.zip zipped")
                  .exitCode,
              0);
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("real-link.zip")), q(dest)), 0);
    EXPECT_TRUE(kivtest::fileExists(dest + "/zipped"));
    EXPECT_FALSE(kivtest::fileExists(dest + "/zipped/host"));

    // Links already in the destination are not written through.
    const std::string outside = dir.file("outside");
    // dest already exists from the extractions above, so the links can be placed in it: out leads
    // to a directory, file to a single file.
    ASSERT_EQ(kivtest::run("mkdir " + outside + " && echo keep > " + outside + "/file && ln -s " + outside +
                           " " + dest + "/out && ln -s " + outside + "/file " + dest + "/file")
                  .exitCode,
              0);
    archive("through-dir.zip", "z.writestr('out/new.txt', 'evil')");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("through-dir.zip")), q(dest)), 1);
    archive("through-dir-entry.zip", "z.writestr('out/sub/', '')");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("through-dir-entry.zip")), q(dest)), 1);
    archive("through-file.zip", "z.writestr('file', 'evil')");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("through-file.zip")), q(dest)), 1);
    // Neither new.txt nor the directory sub may have appeared behind the link.
    EXPECT_EQ(kivtest::run("ls -A " + outside).output, "file\n");
    EXPECT_EQ(kivtest::readFile(outside + "/file"), "keep\n");
}

TEST_F(Unzip, DamagedEmptyAndOddArchives)
{
    const std::string dest = dir.file("dest");
    // A CRC that does not match the data: the entry is not written.
    archive("crc.zip", "z.writestr('good.txt', 'fine')\nz.writestr('bad.txt', 'payload-payload')");
    // Flips the lowest bit of the first payload byte, 'p' (0x70) to 'q' (0x71), and leaves the
    // recorded CRC as it was. The text can be found in the archive because zipfile stores data
    // uncompressed by default.
    ASSERT_EQ(
        kivtest::run("/usr/bin/python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
                     "i=d.rfind(b'payload-payload'); d[i]^=1; open(p,'wb').write(d)\" " +
                     dir.file("crc.zip"))
            .exitCode,
        0);
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("crc.zip")), q(dest)), 1);
    EXPECT_EQ(kivtest::readFile(dest + "/good.txt"), "fine");
    EXPECT_FALSE(kivtest::fileExists(dest + "/bad.txt"));
    EXPECT_EQ(kivtest::run("unzip -tq " + dir.file("crc.zip") + " > /dev/null 2>&1").exitCode,
              2);  // the oracle agrees

    // An empty entry is an empty file, not an allocation failure.
    archive("empty-entry.zip", "z.writestr('zero.txt', '')");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("empty-entry.zip")), q(dest)), 0);
    EXPECT_TRUE(kivtest::fileExists(dest + "/zero.txt"));
    EXPECT_EQ(kivtest::readFile(dest + "/zero.txt"), "");
    EXPECT_EQ(log.count("ERROR", "Memory allocation failure"), 0);

    archive("no-entries.zip", "");
    // Closing a ZipFile without entries still writes a valid archive, yet having nothing to
    // extract counts as failure.
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("no-entries.zip")), q(dest)), 1);

    // A name longer than the 255 bytes of the name buffer fails; it is not cut.
    const std::string longName(300, 'n');
    archive("long.zip", "z.writestr('" + longName + "', 'x')");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("long.zip")), q(dest)), 1);
    // Looks for the cut name, since a file with the full 300 characters could not exist on common
    // Linux file systems anyway.
    EXPECT_FALSE(kivtest::fileExists(dest + "/" + longName.substr(0, 255)));

    kivtest::writeFile(dir.file("not.zip"), "this is no archive");
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("not.zip")), q(dest)), 1);
    EXPECT_TRUE(log.has("ERROR", "Unable to open the zip file " + dir.file("not.zip")));
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("missing.zip")), q(dest)), 1);
}

TEST_F(Unzip, EntryThatCannotBeWrittenEndsTheExtraction)
{
    archive("blocked.zip",
            "z.writestr('a.txt', 'first')\nz.writestr('x.txt', 'blocked')\nz.writestr('z.txt', 'last')");
    const std::string dest = dir.file("dest");
    // A directory in the place of x.txt makes the open fail even for root, whom permission bits
    // would not stop.
    ASSERT_EQ(kivtest::run("mkdir -p " + dest + "/x.txt").exitCode, 0);
    EXPECT_EQ(CGlobal::unzipFile(q(dir.file("blocked.zip")), q(dest)), 1);
    EXPECT_TRUE(log.has("ERROR", "Failed to open " + dest + "/x.txt for writing"));
    EXPECT_EQ(kivtest::readFile(dest + "/a.txt"), "first");
    // The entry before the blocked one stays on disk; the one after it is not tried.
    EXPECT_FALSE(kivtest::fileExists(dest + "/z.txt"));
}

}  // namespace
