// Copying, deleting, measuring and reading files and directory trees.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/rerun.h"
#include "support/testsupport.h"

namespace {

// These tests drive the file functions of CGlobal on real trees that shell commands build in a
// temporary directory, then check the return value, what is left on disk and, in many tests, the
// captured log. Tests about long waits are split in two: the FakeClock test does the work but
// skips itself on the normal clock, and a partner test starts it again under a faster clock and
// checks that it passed. The CopyDirectory tests share a fixture that builds a new source tree for
// each of them. Log checks need the LogCapture object to exist before the call that writes the
// message.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

int sh(const std::string& command)
{
    return kivtest::run(command).exitCode;
}

// The output keeps the newline that stat prints, so callers compare with text such as "644\n" or
// look at the first digit only.
std::string mode(const std::string& path)
{
    return kivtest::run("stat -c %a " + kivtest::shellQuote(path)).output;
}

TEST(CopyFile, MissingSourceAndOverwrite)
{
    kivtest::TempDir dir;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(CGlobal::copyFile(q(dir.file("missing")), q(dir.file("t")), true));
    // A missing source has to fail at once. Had it gone through the two-second pauses that an
    // existing target causes, this limit of one second would be exceeded.
    EXPECT_LT(timer.elapsed(), 1000);
    kivtest::writeFile(dir.file("s"), "new");
    kivtest::writeFile(dir.file("t"), "old");
    EXPECT_TRUE(CGlobal::copyFile(q(dir.file("s")), q(dir.file("t")), true));
    EXPECT_EQ(kivtest::readFile(dir.file("t")), "new");
}

TEST(FakeClockFiles, CopyOntoAnExistingTargetRetriesTwiceAfterTwoSeconds)
{
    if (!kivtest::underFaketime())
        GTEST_SKIP() << "run by CopyFile.RetriesUnderFaketime";
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("s"), "new");
    kivtest::writeFile(dir.file("t"), "old");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(CGlobal::copyFile(q(dir.file("s")), q(dir.file("t")), false));
    // Two pauses of 2000 ms give at least 4000 ms. A third would give 6000 ms, which the upper
    // limit of 5500 ms rules out. The clock runs ten times faster here, so the real wait is about
    // 0.4 s.
    EXPECT_GE(timer.elapsed(), 4000);
    EXPECT_LT(timer.elapsed(), 5500);
    EXPECT_EQ(kivtest::readFile(dir.file("t")), "old");
}

TEST(CopyFile, RetriesUnderFaketime)
{
    if (kivtest::underFaketime())
        GTEST_SKIP();
    const kivtest::CommandResult result = kivtest::runUnderFaketime("FakeClockFiles.*", 10);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The exit code is not enough: gtest also exits with 0 when the filter matches nothing or the
    // test skips itself. Only the count of one passed test proves that the timed test really ran.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

class CopyDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = dir.file("src");
        // Only the name is set; the directory is not created. The copy has to make it, and a test
        // that needs an existing target makes it itself.
        dst = dir.file("dst");
        // The names are chosen for the tests: skip.TXT and sub/skip.txt differ in case and depth,
        // .hidden is a hidden entry, and d.log lies two levels down. A fatal failure here keeps
        // the test body from running on a half-built tree.
        ASSERT_EQ(sh("mkdir -p " + src + "/sub/deeper && cd " + src +
                     " && echo a > a.txt && echo b > b.txt && echo c > c.txt && echo x > skip.TXT && echo h "
                     "> .hidden"
                     " && echo s > sub/skip.txt && echo d > sub/deeper/d.log"),
                  0);
    }
    kivtest::TempDir dir;
    kivtest::LogCapture log;
    std::string src;
    std::string dst;
};

TEST_F(CopyDirectory, ExclusionsApplyOnlyAtTheTopLevel)
{
    // The exclusion "SKIP.txt" matches skip.TXT because case is ignored, while sub/skip.txt is
    // still copied. The hidden file is left out without being on the list.
    ASSERT_TRUE(CGlobal::copyDirectory(q(src), q(dst), {}, true, true, false, {"SKIP.txt"}, 0));
    EXPECT_EQ(kivtest::run("cd " + dst + " && find . | sort").output,
              ".\n./a.txt\n./b.txt\n./c.txt\n./sub\n./sub/deeper\n./sub/deeper/d.log\n./sub/skip.txt\n");
    EXPECT_TRUE(log.has("INFO", "File skip.TXT present in exclusion List. Not copying it"));
    EXPECT_TRUE(log.has("INFO", "copying file: " + src + "/a.txt"));
    // The five are a.txt, b.txt, c.txt, sub/skip.txt and sub/deeper/d.log, so files in
    // subdirectories are logged too.
    EXPECT_EQ(log.count("INFO", "file succesfully copied"), 5);
    EXPECT_EQ(mode(dst + "/a.txt").substr(0, 1), "7");    // owner-executable
    EXPECT_EQ(kivtest::readFile(src + "/a.txt"), "a\n");  // sources kept
}

TEST_F(CopyDirectory, FiltersAndRemovingSources)
{
    // Name filters ignore case and, unlike exclusions, apply at every depth: "*.LOG" finds d.log
    // two levels down. With the sixth argument true, each copied source file is deleted
    // afterwards.
    ASSERT_TRUE(CGlobal::copyDirectory(q(src), q(dst), {"*.LOG", "a*"}, true, false, true, {}, 0));
    EXPECT_EQ(kivtest::run("cd " + dst + " && find . -type f | sort").output,
              "./a.txt\n./sub/deeper/d.log\n");
    EXPECT_FALSE(kivtest::fileExists(src + "/a.txt"));
    EXPECT_FALSE(kivtest::fileExists(src + "/sub/deeper/d.log"));
    EXPECT_TRUE(kivtest::fileExists(src + "/sub/deeper"));  // directories stay
    // The fifth argument is false here, so the owner digit is 6 instead of the 7 it gives when
    // true.
    EXPECT_EQ(mode(dst + "/a.txt").substr(0, 1), "6");
    EXPECT_FALSE(CGlobal::copyDirectory(q(dir.file("none")), q(dst), {}, true, false, false, {}, 0));
    // The target's parent "no" does not exist, and the copy fails instead of creating the missing
    // levels above its target.
    EXPECT_FALSE(CGlobal::copyDirectory(q(src), q(dir.file("no/parent")), {}, true, false, false, {}, 0));
}

TEST_F(CopyDirectory, ExistingTargetFileStopsTheCopy)
{
    ASSERT_EQ(sh("mkdir " + dst + " && echo old > " + dst + "/b.txt"), 0);
    EXPECT_FALSE(CGlobal::copyDirectory(q(src), q(dst), {}, true, false, false, {}, 0));
    // One message for each failed attempt: the first try and two retries. This test runs on the
    // normal clock, so the pauses between attempts take real time.
    EXPECT_EQ(log.count("INFO", "File : " + src + "/b.txt copy failed. Retrying the operation"), 3);
    EXPECT_EQ(kivtest::readFile(dst + "/b.txt"), "old\n");
    // A failed copy is not rolled back: a.txt, copied before the conflict, stays, while c.txt and
    // the subdirectory are never reached.
    EXPECT_TRUE(kivtest::fileExists(dst + "/a.txt"));
    EXPECT_FALSE(kivtest::fileExists(dst + "/c.txt"));
    EXPECT_FALSE(kivtest::fileExists(dst + "/sub"));
}

TEST_F(CopyDirectory, ExpiredStageTimeStopsAfterTenFiles)
{
    for (int i = 0; i < 8; ++i)
        kivtest::writeFile(src + "/more" + std::to_string(i) + ".txt", "m");
    // The budget is measured from this shared timer, not from the start of the copy, so it must be
    // started first. After the 20 ms sleep a budget of 5 is already used up when the copy begins.
    CGlobal::stageTimer.start();
    CGlobal::sleepMs(20);
    // Running out of the stage budget still returns true, so the result alone does not tell a
    // caller that the tree is complete. The top level holds twelve visible files, and the copy
    // stops once ten have been visited.
    EXPECT_TRUE(CGlobal::copyDirectory(q(src), q(dst), {}, true, false, false, {"b.txt"}, 5));
    EXPECT_EQ(kivtest::run("ls -A " + dst + " | wc -l").output, "9\n");  // ten visited, one of them excluded
    EXPECT_FALSE(kivtest::fileExists(dst + "/sub"));
    EXPECT_NE(log.text().find(":: Count  =10 Time elapsed = "), std::string::npos);
    EXPECT_NE(log.text().find(", TimeOut = 5\n"), std::string::npos);
}

// A link may name any file or tree of the host (a bundle's, /etc/shadow,
// /): neither a linked file, a linked directory nor a source that is
// itself a link is copied.
TEST_F(CopyDirectory, LinksAreNeverFollowed)
{
    const std::string outside = dir.file("outside");
    ASSERT_EQ(
        sh("mkdir " + outside + " && echo secret > " + outside + "/o.txt && ln -s " + outside + " " + src +
           "/linkdir && ln -s a.txt " + src + "/alias.txt && ln -s " + outside + "/o.txt " + src + "/o.txt"),
        0);
    // Links inside the tree are skipped without making the copy fail, even alias.txt, whose target
    // lies in the same directory.
    ASSERT_TRUE(CGlobal::copyDirectory(q(src), q(dst), {}, true, false, false, {}, 0));
    EXPECT_FALSE(kivtest::fileExists(dst + "/linkdir"));
    EXPECT_FALSE(kivtest::fileExists(dst + "/alias.txt"));
    EXPECT_FALSE(kivtest::fileExists(dst + "/o.txt"));
    EXPECT_EQ(kivtest::readFile(dst + "/a.txt"), "a\n");
    EXPECT_EQ(kivtest::run("find " + dst + " -type l").output, "");

    ASSERT_EQ(sh("ln -s " + outside + " " + dir.file("top")), 0);
    // When the source itself is a link the call fails, and the target directory is not even
    // created.
    EXPECT_FALSE(
        CGlobal::copyDirectory(q(dir.file("top")), q(dir.file("copy")), {}, true, false, false, {}, 0));
    EXPECT_FALSE(kivtest::fileExists(dir.file("copy")));
}

// A copy no stage budget bounds stops after 30 minutes, the time of its
// subdirectories included: thousands of files below one subdirectory under a
// clock 100000 times faster (30 minutes in 18 ms).
TEST(FakeClockCopy, ACopyWithoutABudgetStopsAfterThirtyMinutes)
{
    if (!kivtest::underFaketime())
        GTEST_SKIP() << "run by CopyTimeLimit.RunUnderFaketime";
    kivtest::TempDir dir;
    kivtest::LogCapture log;
    const std::string sub = dir.file("src/sub");
    ASSERT_EQ(sh("mkdir -p " + sub + " && cd " + sub + " && seq 3000 | xargs touch"), 0);
    // Unlike an expired stage budget, this limit makes the copy fail, and the failure passes from
    // the subdirectory up to the outer call.
    EXPECT_FALSE(
        CGlobal::copyDirectory(q(dir.file("src")), q(dir.file("dst")), {}, true, false, false, {}, 0));
    EXPECT_TRUE(log.has("ERROR", "Copy of " + sub + " stopped: it took longer than 30 minutes"));
    // Fewer than 3000 files shows that the copy stopped partway through the subdirectory and not
    // after finishing it.
    EXPECT_LT(std::stoi(kivtest::run("ls " + dir.file("dst/sub") + " | wc -l").output), 3000);
}

TEST(CopyTimeLimit, RunUnderFaketime)
{
    if (kivtest::underFaketime())
        GTEST_SKIP();
    const kivtest::CommandResult result = kivtest::runUnderFaketime("FakeClockCopy.*", 100000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(RemoveDirectory, TreesLinksAndHiddenFiles)
{
    kivtest::TempDir dir;
    const std::string tree = dir.file("tree");
    const std::string outside = dir.file("outside");
    // The tree mixes what a delete may meet: a read-only file, links to a directory and to a file,
    // a broken link and a FIFO. The outside file gets mode 0644 explicitly, so the later check
    // does not depend on the umask.
    ASSERT_EQ(
        sh("mkdir -p " + tree + "/a/b " + outside + " && echo o > " + outside + "/keep && chmod 0644 " +
           outside + "/keep && echo 1 > " + tree + "/f && chmod 0400 " + tree + "/f && echo 2 > " + tree +
           "/a/b/g && ln -s " + outside + " " + tree + "/a/dirlink && ln -s " + outside + "/keep " + tree +
           "/filelink && ln -s /nowhere " + tree + "/broken && mkfifo " + tree + "/a/fifo"),
        0);
    EXPECT_TRUE(CGlobal::removeDirectory(q(tree)));
    EXPECT_FALSE(kivtest::fileExists(tree));
    // Neither followed nor chmodded through the links.
    EXPECT_EQ(kivtest::readFile(outside + "/keep"), "o\n");
    EXPECT_EQ(mode(outside + "/keep"), "644\n");
    EXPECT_EQ(mode(outside), "755\n");

    ASSERT_EQ(
        sh("mkdir -p " + tree + "/sub && echo h > " + tree + "/sub/.hidden && echo v > " + tree + "/sub/v"),
        0);
    // The hidden file is not deleted, so its directory cannot be removed and the call returns
    // false. By then the visible file beside it is already gone, so a failed call can leave a
    // partly emptied tree.
    EXPECT_FALSE(CGlobal::removeDirectory(q(tree)));
    EXPECT_FALSE(kivtest::fileExists(tree + "/sub/v"));
    EXPECT_TRUE(kivtest::fileExists(tree + "/sub/.hidden"));
    EXPECT_FALSE(CGlobal::removeDirectory(q(dir.file("missing"))));

    // A link to a directory given as the tree is removed itself.
    ASSERT_EQ(sh("ln -s " + outside + " " + dir.file("top")), 0);
    EXPECT_TRUE(CGlobal::removeDirectory(q(dir.file("top"))));
    EXPECT_FALSE(kivtest::fileExists(dir.file("top")));
    EXPECT_TRUE(kivtest::fileExists(outside + "/keep"));
}

TEST(RecreateDirectory, EmptiesTheTreeHiddenEntriesIncluded)
{
    kivtest::TempDir dir;
    kivtest::LogCapture log;
    const std::string tree = dir.file("tree");
    const std::string outside = dir.file("outside");
    ASSERT_EQ(sh("mkdir -p " + tree + "/.h/sub " + outside + " && echo x > " + tree +
                 "/.h/sub/f && echo o > " + outside + "/keep && ln -s " + outside + " " + tree + "/link"),
              0);
    // Hidden entries go here, unlike with removeDirectory, and the link is removed without
    // touching its target.
    EXPECT_TRUE(CGlobal::recreateDirectory(q(tree)));
    EXPECT_EQ(kivtest::run("ls -A " + tree).output, "");
    EXPECT_TRUE(kivtest::fileExists(outside + "/keep"));
    EXPECT_TRUE(log.has("INFO", "Directory: " + tree + " exists. Deleting it."));
    EXPECT_TRUE(log.has("INFO", "Directory: " + tree + " does not exists. Recreating it."));

    // A missing directory is an error; it is not created.
    EXPECT_FALSE(CGlobal::recreateDirectory(q(dir.file("missing"))));
    EXPECT_FALSE(kivtest::fileExists(dir.file("missing")));
}

TEST(DirectorySize, AddsMatchingEntriesWithoutFollowingDirectoryLinks)
{
    kivtest::TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(sh("mkdir -p " + tree + "/sub " + dir.file("big") + " && head -c 1000 /dev/zero > " + tree +
                 "/a.bin && head -c 234 /dev/zero > " + tree + "/sub/b.bin && head -c 50 /dev/zero > " +
                 tree + "/c.txt && head -c 99999 /dev/zero > " + dir.file("big") + "/huge.bin && ln -s " +
                 dir.file("big") + " " + tree + "/sub/link"),
              0);
    // Starting at 7 shows that sizes are added to the caller's value: 7 + 1000 + 234 = 1241. The
    // 50 bytes of c.txt do not match the filter, and the 99999 bytes lie behind a link. Callers
    // must set the total to zero themselves.
    quint64 total = 7;
    CGlobal::directorySize(q(tree), {"*.bin"}, &total);
    EXPECT_EQ(total, 7u + 1000u + 234u);
    total = 0;
    CGlobal::directorySize(q(dir.file("missing")), {"*.bin"}, &total);
    EXPECT_EQ(total, 0u);
}

TEST(ReadFileToBuffer, WholeFileWithATerminatingZero)
{
    kivtest::TempDir dir;
    kivtest::LogCapture log;
    const std::string name = dir.file("caf\xc3\xa9.bin");
    // The explicit length keeps the zero byte in the middle; without it the string would end after
    // "ab".
    kivtest::writeFile(name, std::string("ab\0cd", 5));
    char* buffer = nullptr;
    int size = -1;
    ASSERT_EQ(CGlobal::readFileToBuffer(q(name), &buffer, &size), 0);
    EXPECT_EQ(size, 5);
    // Six bytes are compared although size is 5: the buffer holds one extra zero that the size
    // does not count.
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0cd\0", 6));
    // The caller owns the buffer and releases it with free, not delete.
    free(buffer);

    kivtest::writeFile(dir.file("empty"), "");
    buffer = nullptr;
    // An empty file counts as a failure, and the buffer pointer stays null, so there is nothing to
    // free.
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("empty")), &buffer, &size), 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.has("ERROR", "Failed during ftell while determining the length of the file"));
    EXPECT_EQ(CGlobal::readFileToBuffer(q(dir.file("missing")), &buffer, &size), 1);
    EXPECT_TRUE(log.has("ERROR", "Could not open the file " + dir.file("missing")));
}

TEST(PathHelpers, LastComponentVmexeAndUpdateManagerLists)
{
    EXPECT_EQ(CGlobal::lastPathComponent("/a/b/c.zip"), "c.zip");
    EXPECT_EQ(CGlobal::lastPathComponent("/a/b/"), "");
    EXPECT_EQ(CGlobal::lastPathComponent("plain"), "plain");

    kivtest::TempDir dir;
    kivtest::LogCapture log;
    QString found = "unset";
    EXPECT_EQ(CGlobal::findVmexeFile(q(dir.path()), found), 1);
    EXPECT_TRUE(log.has(
        "ERROR", "One vmexe file is expected in path " + dir.path() + ", but 0 number vmexe files found"));
    // Only one.VMEXE counts: case is ignored, but two.vmexe64 has a different ending and dir.vmexe
    // is a directory.
    ASSERT_EQ(sh("cd " + dir.path() + " && touch one.VMEXE two.vmexe64 && mkdir dir.vmexe"), 0);
    EXPECT_EQ(CGlobal::findVmexeFile(q(dir.path()), found), 0);
    EXPECT_EQ(found, "one.VMEXE");
    ASSERT_EQ(sh("touch " + dir.file("three.vmexe")), 0);
    // With one.VMEXE and three.vmexe there are two matches, which fails just as none does.
    EXPECT_EQ(CGlobal::findVmexeFile(q(dir.path()), found), 1);

    // Build files of the update manager: the version between "loq" and "_".
    QStringList versions{"stale"};
    // The stale entry shows that the list is cleared even when no build file is found. The result
    // is 78 for no file or one file, and 77 for the three files below.
    EXPECT_EQ(CGlobal::readLOQVersion(q(dir.path()), versions), 78);
    EXPECT_TRUE(versions.isEmpty());
    ASSERT_EQ(sh("cd " + dir.path() + " && touch qvloq790_b10.txt && mkdir qvloq999_b1.txt"), 0);
    // The directory qvloq999_b1.txt matches by name but is not a file, so only 790 is listed.
    EXPECT_EQ(CGlobal::readLOQVersion(q(dir.path()), versions), 78);
    EXPECT_EQ(versions, QStringList{"790"});
    ASSERT_EQ(sh("cd " + dir.path() + " && touch QVLOQ812_b3.txt loq812_b3.txt"), 0);
    EXPECT_EQ(CGlobal::readLOQVersion(q(dir.path()), versions), 77);
    EXPECT_EQ(versions, (QStringList{"812", "790"}));  // QVLOQ812: no lower-case "loq" to split at
    EXPECT_TRUE(log.has("INFO", "Number of build files available are: 3"));
    EXPECT_TRUE(log.has("INFO", "RetCode from readLOQVersion is: 77"));
}

}  // namespace
