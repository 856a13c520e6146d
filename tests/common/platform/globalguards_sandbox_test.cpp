// The checked directories the tool writes into and the bounded reads of
// outside files, against directories and files another user (nobody) made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/global.h"
#include "support/testsupport.h"

namespace {

// Drops the command's output and keeps its exit code. The setup strings join their steps with &&,
// so a 0 means that the whole chain succeeded, which is why callers wrap it in ASSERT_EQ.
int sh(const std::string& command)
{
    return kivtest::run(command).exitCode;
}

// As the unprivileged user.
int asNobody(const std::string& command)
{
    // The command is quoted once for the outer shell, so the inner /bin/sh receives it as one
    // argument. Unquoted, the outer shell, which runs as root, would take everything after a &&
    // for itself and make those files as root.
    return sh("setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c " +
              kivtest::shellQuote(command));
}

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a comparison with 0700 also proves those are clear. A path
// that can't be read gives 0.
unsigned mode(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Each test starts with /opt/g/elsewhere holding one file, keep. It stands for a tree outside the
// tool's directories: links in the tests point at it, and a change in it shows that a link was
// followed.
class Guards : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the rm -rf below. A failed ASSERT leaves SetUp at once, and gtest then
        // skips the test body, so nothing is deleted outside the sandbox.
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(
            sh("rm -rf /var/tmp/g /tmp/g /opt/g && mkdir -p /opt/g/elsewhere && touch /opt/g/elsewhere/keep"),
            0);
    }
};

TEST_F(Guards, CheckedDirectoryMakesMissingLevelsPrivateAndRefusesOthersLevels)
{
    QString error;
    // Three levels are missing here: g, a and b. The modes of the first and the last are read
    // back, since a private last level under an open first one would not be enough.
    EXPECT_TRUE(CGlobal::checkedDirectory("/var/tmp/g/a/b", error)) << error.toStdString();
    EXPECT_EQ(mode("/var/tmp/g"), 0700u);
    EXPECT_EQ(mode("/var/tmp/g/a/b"), 0700u);
    EXPECT_TRUE(CGlobal::checkedDirectory("/var/tmp/g/a/b/", error)) << "a checked directory passes again";

    struct Case {
        const char* setUp;  // run as root after a fresh /tmp/g
        const char* path;
        const char* reason;
    };
    // The reason names the level that failed, not the path asked for: /tmp/g/l/x is refused
    // because of /tmp/g/l. Links and foreign owners therefore appear both as the last level and as
    // a parent. The path with ".." is refused although it would resolve to the harmless looking
    // /tmp/g/x.
    const Case cases[] = {
        {"ln -s /opt/g/elsewhere /tmp/g/l", "/tmp/g/l", "/tmp/g/l is a link"},
        {"ln -s /opt/g/elsewhere /tmp/g/l", "/tmp/g/l/x", "/tmp/g/l is a link"},
        {"mkdir /tmp/g/u && chown 65534 /tmp/g/u", "/tmp/g/u", "/tmp/g/u is owned by user 65534"},
        {"mkdir /tmp/g/u && chown 65534 /tmp/g/u", "/tmp/g/u/v", "/tmp/g/u is owned by user 65534"},
        {"mkdir -m 0770 /tmp/g/w", "/tmp/g/w/x", "/tmp/g/w is writable by group or others"},
        {"mkdir -m 1777 /tmp/g/s", "/tmp/g/s", "/tmp/g/s is writable by group or others"},
        {"touch /tmp/g/f", "/tmp/g/f", "/tmp/g/f is not a directory"},
        {"true", "tmp/g/x", "the path \"tmp/g/x\" is not absolute"},
        {"true", "", "the path \"\" is not absolute"},
        {"true", "/tmp/g/../g/x", "the path /tmp/g/../g/x is not normalised"},
    };
    for (const Case& c : cases) {
        // /tmp/g is rebuilt for each row with mode 0700, so the level the row adds is the only one
        // that can cause the refusal.
        ASSERT_EQ(sh(std::string("rm -rf /tmp/g && mkdir -m 0700 /tmp/g && ") + c.setUp), 0);
        EXPECT_FALSE(CGlobal::checkedDirectory(c.path, error)) << c.path;
        EXPECT_EQ(error.toStdString(), c.reason) << c.path;
        // Matters for the row asking for /tmp/g/l/x: had the link been followed, x would have been
        // made in the other tree.
        EXPECT_FALSE(kivtest::fileExists("/opt/g/elsewhere/x")) << c.path;
    }
    // A sticky level open to all may stand above the tool's own levels.
    ASSERT_EQ(sh("rm -rf /tmp/g && mkdir -m 1777 /tmp/g"), 0);
    // The counterpart of the /tmp/g/s row: mode 1777 is refused for the directory asked for, but
    // accepted for a parent such as /tmp itself.
    EXPECT_TRUE(CGlobal::checkedDirectory("/tmp/g/mine", error)) << error.toStdString();
}

TEST_F(Guards, FreshDirectoryEmptiesTheToolsOwnDirectoryWithoutFollowingLinks)
{
    // With -p, the -m 0700 applies only to the last level, .h, while w gets its mode from the
    // umask. The tree mixes hidden names, a nested directory, a link to a directory and a link to
    // a file, so that each kind has to be cleared.
    ASSERT_EQ(
        sh("mkdir -p -m 0700 /var/tmp/g/w/sub/.h && touch /var/tmp/g/w/.x /var/tmp/g/w/sub/.h/y && "
           "ln -s /opt/g/elsewhere /var/tmp/g/w/sub/link && ln -s /opt/g/elsewhere/keep /var/tmp/g/w/f"),
        0);
    QString error;
    EXPECT_TRUE(CGlobal::freshDirectory("/var/tmp/g/w", error)) << error.toStdString();
    // The -A lists hidden names too, so an empty output means .x is gone as well.
    EXPECT_EQ(kivtest::run("ls -A /var/tmp/g/w").output, "");
    EXPECT_EQ(mode("/var/tmp/g/w"), 0700u);
    EXPECT_TRUE(kivtest::fileExists("/opt/g/elsewhere/keep"));

    // Another user's directory is refused, and nothing of it removed.
    ASSERT_EQ(sh("rm -rf /var/tmp/g && mkdir -m 1777 /var/tmp/g"), 0);
    // The parent was just made with mode 1777 so that nobody can create w in it. Such a parent is
    // accepted, which leaves the owner of w as the reason for refusal.
    ASSERT_EQ(asNobody("mkdir -p /var/tmp/g/w/nic && touch /var/tmp/g/w/nic/a.vmexe64"), 0);
    EXPECT_FALSE(CGlobal::freshDirectory("/var/tmp/g/w", error));
    EXPECT_EQ(error.toStdString(), "/var/tmp/g/w is owned by user 65534");
    EXPECT_TRUE(kivtest::fileExists("/var/tmp/g/w/nic/a.vmexe64"));
}

// Before the update manager runs: root's own folder is used as found; any
// other is moved aside as it is (nothing in it followed) and made afresh.
TEST_F(Guards, UpdateManagerTempDirectoryIsRootsOwnBeforeARun)
{
    struct Case {
        const char* setUp;
        // The checks below branch on whether this is null; the text says which rule the row
        // breaks.
        const char* refusal;  // nullptr: used as found (or made)
    };
    const Case cases[] = {
        {"true", nullptr},
        {"mkdir -m 0755 -p /tmp/QVLOQ/localhost && touch /tmp/QVLOQ/localhost/report.xml", nullptr},
        {"setpriv --reuid=65534 --regid=65534 --clear-groups -- mkdir -m 0700 /tmp/QVLOQ",
         "/tmp/QVLOQ is owned by user 65534"},
        {"mkdir -m 0777 /tmp/QVLOQ", "/tmp/QVLOQ is writable by group or others"},
        {"ln -s /opt/g/elsewhere /tmp/QVLOQ", "/tmp/QVLOQ is a link"},
        {"touch /tmp/QVLOQ", "/tmp/QVLOQ is not a directory"},
        {"mkdir -p /tmp/QVLOQ/a && ln -s /opt/g/elsewhere /tmp/QVLOQ/a/localhost",
         "/tmp/QVLOQ/a/localhost is a link"},
        {"mkdir -p /tmp/QVLOQ/a && chown 65534 /tmp/QVLOQ/a", "/tmp/QVLOQ/a is owned by user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setUp);
        // The pattern /tmp/QVLOQ.* also clears what an earlier row had moved aside; otherwise the
        // listing of moved folders would hold more than one name.
        ASSERT_EQ(sh(std::string("rm -rf /tmp/QVLOQ /tmp/QVLOQ.* && ") + c.setUp), 0);
        const auto listing = [](const std::string& top) {
            // Prints path, type and owner of each entry. %P is relative to the starting point, so
            // the same tree gives the same text under its old and its new name, and sort removes
            // the dependence on directory order. By default find does not follow links, so a link
            // at the top is listed as a link.
            return kivtest::run("find " + top + " -printf '%P %y %u\\n' 2>/dev/null | sort").output;
        };
        const std::string before = listing("/tmp/QVLOQ");
        QString path;
        QString error;
        // A refused folder is still a success for the caller: it is replaced, and the path
        // returned is the same in every row.
        EXPECT_TRUE(CGlobal::updateManagerTempDirectory(path, error)) << error.toStdString();
        EXPECT_EQ(path.toStdString(), "/tmp/QVLOQ");
        struct stat status;
        // With lstat a link left in place fails the directory check below, even if its target is a
        // directory owned by root.
        ASSERT_EQ(::lstat("/tmp/QVLOQ", &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_uid, 0u);
        const std::string aside = kivtest::run("ls -d /tmp/QVLOQ.refused.* 2>/dev/null").output;
        if (!c.refusal) {
            EXPECT_EQ(aside, "");
            // The row "true" starts without a folder, so the call has to make one with mode 0700.
            // The other row without a refusal has a folder already, which must come out with the
            // same entries.
            if (std::string(c.setUp) == "true") {
                EXPECT_EQ(mode("/tmp/QVLOQ"), 0700u);
            } else {
                EXPECT_EQ(listing("/tmp/QVLOQ"), before) << "root's own folder changed";
            }
        } else {
            EXPECT_EQ(mode("/tmp/QVLOQ"), 0700u);
            EXPECT_EQ(kivtest::run("ls -A /tmp/QVLOQ").output, "");
            EXPECT_NE(aside, "") << "not moved aside";
            // Moved as it was: nothing in it deleted or followed.
            EXPECT_EQ(listing(kivtest::trimmed(aside)), before);
        }
        EXPECT_TRUE(kivtest::fileExists("/opt/g/elsewhere/keep"));
        EXPECT_EQ(kivtest::run("ls -A /opt/g/elsewhere").output, "keep\n");
    }
    // SetUp does not clear this path, so the test removes it itself.
    sh("rm -rf /tmp/QVLOQ /tmp/QVLOQ.*");
}

TEST_F(Guards, UpdateManagerTempDirectoryGoesOnlyWhenItIsRootsOwn)
{
    // Anyone can make /tmp/QVLOQ first. A tree another user made, or one
    // others can write, is not deleted: while it went, a level of it could be
    // swapped for a link to a tree elsewhere.
    struct Case {
        const char* setUp;
        bool removed;
        const char* kept;  // a file that must still be there
    };
    // The second row has nobody make both levels; in the third, root owns everything but the top
    // is open to all, and that alone is enough to keep it.
    const Case cases[] = {
        {"mkdir -p /tmp/QVLOQ/d && touch /tmp/QVLOQ/d/f", true, nullptr},
        {"setpriv --reuid=65534 --regid=65534 --clear-groups -- mkdir -p /tmp/QVLOQ/d && "
         "setpriv --reuid=65534 --regid=65534 --clear-groups -- touch /tmp/QVLOQ/d/f",
         false, "/tmp/QVLOQ/d/f"},
        {"mkdir -m 0777 /tmp/QVLOQ && mkdir /tmp/QVLOQ/d && touch /tmp/QVLOQ/d/f", false, "/tmp/QVLOQ/d/f"},
        // A link goes itself; the tree it names stays.
        {"ln -s /opt/g/elsewhere /tmp/QVLOQ", true, "/opt/g/elsewhere/keep"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sh(std::string("rm -rf /tmp/QVLOQ && ") + c.setUp), 0) << c.setUp;
        EXPECT_EQ(CGlobal::removeUpdateManagerTempDirectory(true), c.removed) << c.setUp;
        // The return value is checked against the disk, so a false result must also mean that the
        // tree is still there.
        EXPECT_EQ(kivtest::fileExists("/tmp/QVLOQ"), !c.removed) << c.setUp;
        if (c.kept) {
            EXPECT_TRUE(kivtest::fileExists(c.kept)) << c.setUp;
        }
    }
    sh("rm -rf /tmp/QVLOQ");
}

TEST_F(Guards, BoundedReadRefusesLinksOversizeAndOtherKinds)
{
    // The secret is readable by root, so only the link check can keep its bytes out. A plain open
    // of a FIFO for reading blocks until a writer comes, so a reader that didn't guard against
    // that would hang here.
    ASSERT_EQ(sh("mkdir -p /tmp/g && printf 'secret' > /opt/g/secret && chmod 0600 /opt/g/secret && "
                 "ln -s /opt/g/secret /tmp/g/link && mkfifo /tmp/g/fifo && printf '12345' > /tmp/g/five"),
              0);
    struct Case {
        const char* path;
        qint64 limit;
        bool ok;
        const char* expected;  // the bytes, or the reason
    };
    // The limit is inclusive: five bytes pass with a limit of 5. With a limit of 4 the file is
    // refused as a whole, not cut to its first four bytes.
    const Case cases[] = {
        {"/tmp/g/five", 5, true, "12345"},
        {"/tmp/g/five", 4, false, "/tmp/g/five holds more than 4 bytes"},
        {"/tmp/g/link", 100, false, "/tmp/g/link is a link"},
        {"/tmp/g/fifo", 100, false, "/tmp/g/fifo is not a regular file"},
        {"/tmp/g", 100, false, "/tmp/g is not a regular file"},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        QString error;
        EXPECT_EQ(CGlobal::readBoundedFile(c.path, c.limit, bytes, error), c.ok) << c.path;
        EXPECT_EQ(c.ok ? bytes.toStdString() : error.toStdString(), c.expected) << c.path;
        if (!c.ok) {
            // A refusal must leave no partial content behind for a caller that ignores the result.
            EXPECT_TRUE(bytes.isEmpty());
        }
    }
}

TEST(GuardsText, LogExcerptIsShortAndEscaped)
{
    // Seven input bytes become 15 characters: newline and tab take two each, and 0x01 and 0x7f,
    // which have no short form here, take four each.
    EXPECT_EQ(CGlobal::logExcerpt("a\nb\tc\x01\x7f").toStdString(), "a\\nb\\tc\\x01\\x7f");
    const QByteArray long_(1000, 'x');
    // The dots come on top of the 200 characters kept, so 1000 bytes give 203 characters.
    EXPECT_EQ(CGlobal::logExcerpt(long_).toStdString(), std::string(200, 'x') + "...");
    EXPECT_EQ(CGlobal::logExcerpt("").toStdString(), "");
}

}  // namespace
