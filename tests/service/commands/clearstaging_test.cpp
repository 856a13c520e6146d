// CLEARSTAGING in the sandbox: the gate by request state, chain and
// queued-update flag; the tree deleted and the directory made again; a
// missing directory; paths the staging-directory rule refuses, a link
// among them, left untouched; the old product's location moved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <string>

#include "commands/clearstagingdirectorycommandexecutor.h"
#include "lifecyclefixture.h"

namespace {

using namespace lifecycletest;

// Serves both as the directory configured before each test and as the place staging moves to when
// the configured one is given up, so settings, messages and disk checks compare against it.
const char kStaging[] = "/opt/kiv/tmp/stagingdirectory";
const char kCleared[] = "Cleared Staging directory\n";
const char kFailed[] = "Failed to clear staging directory\n";

// Each test starts with the tool settings naming kStaging and a filled tree there, so an empty
// directory afterwards is the work of clear(). A test changes the path or the request state
// through the helpers first, then compares the result, the whole console output and what is left
// on disk.
class ClearStaging : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        staging(kStaging);
        fill(kStaging);
    }
    // The path is pasted between quotes into the filter, so it must hold no quote or backslash
    // itself.
    void staging(const std::string& path) { tool(R"(.StagingDirectory = ")" + path + "\""); }
    // An empty state sets the key to an empty string; it does not remove the key.
    void status(const std::string& state) { settings(R"(.RequestStatus = ")" + state + "\""); }
    // Puts one file at the top and one three levels down, so a clear has to go through nested
    // directories. Both shell commands accept what is already there, so it may be called again on
    // a filled tree; the path goes unquoted and must hold no blanks.
    static void fill(const std::string& path)
    {
        kivtest::run("mkdir -p " + path + "/a/b/c && touch " + path + "/top.zip " + path + "/a/b/c/deep.log");
    }
    // Existence is asked separately because a missing directory has no entries either and would
    // pass as empty. Hidden entries count, so a dot file left behind fails the check.
    static bool emptyDirectory(const std::string& path)
    {
        return QDir(QString::fromStdString(path)).exists() &&
               QDir(QString::fromStdString(path))
                   .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Builds a new executor for each call, so nothing held in the object passes from one clear to
    // the next. The defaults are the typed command: neither chained nor queued.
    Ran clear(bool chained = false, bool queued = false)
    {
        CClearStagingDirectoryCommandExecutor executor(false, false, facade.get(), chained, queued);
        return runExecutor(executor);
    }
};

TEST_F(ClearStaging, GateByStateChainAndQueuedFlag)
{
    struct Case {
        const char* status;
        // Typed stands for both flags false. Staged is the state in which chaining alone opens the
        // gate; the lower-case rows expect the same gate for a state spelled in another case.
        bool typed, chained, queued;  // allowed for each
    } cases[] = {
        {"Staging", false, false, true},
        {"installing", false, false, true},
        {"InstalledPendingReboot", false, false, true},
        {"Activating", false, false, true},
        {"Staged", false, true, true},
        {"staged", false, true, true},
        {"Idle", true, true, true},
        {"StageFailed", true, true, true},
        {"Activated", true, true, true},
        {"", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        status(c.status);
        // The refusal repeats the state as it was stored, so the lower-case row expects "Current
        // deploy status is installing.".
        const std::string refusal = std::string("Current deploy status is ") + c.status +
                                    ". Staging directory cannot be cleared in this state\n";
        const struct {
            // With both flags set the queued column decides: in Staging a chained run is refused,
            // but a chained and queued one goes through.
            bool chained, queued, allowed;
        } runs[] = {{false, false, c.typed},
                    {true, false, c.chained},
                    {false, true, c.queued},
                    {true, true, c.queued}};
        for (const auto& r : runs) {
            // The last run of a row is an allowed one and leaves the directory empty. Without
            // refilling, the refused first run of the next row would find it empty and look like a
            // deletion.
            fill(kStaging);
            const Ran ran = clear(r.chained, r.queued);
            EXPECT_EQ(ran.result, r.allowed ? 0 : 1) << r.chained << r.queued;
            EXPECT_EQ(ran.out, r.allowed ? kCleared : refusal) << r.chained << r.queued;
            // Looks at the disk as well as the message, so a refusal that still deleted files
            // would fail.
            EXPECT_EQ(emptyDirectory(kStaging), r.allowed) << r.chained << r.queued;
        }
    }
}

TEST_F(ClearStaging, TreeGoesAndTheDirectoryStays)
{
    const Ran ran = clear();
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, kCleared);
    EXPECT_TRUE(emptyDirectory(kStaging));
    EXPECT_TRUE(log->has("INFO", std::string("Clearing staging directory ") + kStaging));

    // Removes the directory itself, which the first clear left in place, to reach the case of a
    // missing path.
    kivtest::run(std::string("rm -rf ") + kStaging);
    const Ran missing = clear();
    // Nothing to clear counts as success: the result is 0, but the text differs from the usual
    // one.
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.out, std::string("Clear staging: Staging directory ") + kStaging + " does not exist\n");
    EXPECT_FALSE(kivtest::fileExists(kStaging)) << "nothing created";
}

TEST_F(ClearStaging, PathsTheRuleRefusesAreLeftAlone)
{
    // A link to a directory elsewhere, and the link's target.
    kivtest::run(
        "rm -rf /srv/kivelsewhere /srv/kivlink && mkdir -p /srv/kivelsewhere && "
        "touch /srv/kivelsewhere/keep && ln -s /srv/kivelsewhere /srv/kivlink");
    kivtest::writeFile("/opt/kiv/vital/keep", "x");
    // The last path begins like one under /opt/kiv/tmp but leads to /opt/kiv/vital, so comparing
    // the written prefix alone would let it through. /opt/kiv/tmp is refused although the staging
    // directory lies inside it.
    for (const char* path : {"/", "/opt/kiv", "/opt/kiv/vital", "/opt/kiv/tmp", "/etc", "/srv/kivlink",
                             "/opt/kiv/tmp/../vital"}) {
        SCOPED_TRACE(path);
        staging(path);
        const Ran ran = clear();
        EXPECT_EQ(ran.result, 1);
        EXPECT_EQ(ran.out, kFailed);
    }
    // One survivor for several of the refused paths: this file would be gone if the link had been
    // followed, and top.zip, laid by SetUp, if /opt/kiv/tmp or a directory above it had been
    // emptied.
    EXPECT_TRUE(kivtest::fileExists("/srv/kivelsewhere/keep"));
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/vital/keep"));
    EXPECT_TRUE(kivtest::fileExists("/opt/kiv/bin"));
    EXPECT_TRUE(kivtest::fileExists(std::string(kStaging) + "/top.zip"));
}

TEST_F(ClearStaging, OldLocationMovesToTheWorkDirectory)
{
    // The legacy location is a static shared by the whole process, so it is saved here and put
    // back right after the clear, before the checks, and later tests see the original.
    const QDir legacy = CGlobal::legacyToolDirectory;
    CGlobal::legacyToolDirectory.setPath(QStringLiteral("/opt/qv/qvkiv"));
    staging("/opt/qv/qvkiv/StagingDirectory");
    const Ran ran = clear();
    CGlobal::legacyToolDirectory = legacy;
    EXPECT_TRUE(log->has("INFO", "Updating branded staging directory to debranded one"));
    EXPECT_TRUE(log->has("INFO", std::string("The new staging directory is: ") + kStaging));
    // The value is compared as JSON text, hence the quotes around the path.
    EXPECT_EQ(toolValue("StagingDirectory"), std::string("\"") + kStaging + "\"");
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, kCleared);
    EXPECT_TRUE(emptyDirectory(kStaging));
}

// A staging directory the record does not know, empty (0755) or holding
// files (as /usr/share/doc would): left as it is, neither recorded nor
// re-moded, and staging moves into the tool's own directory. A recorded one
// is emptied.
TEST_F(ClearStaging, OnlyTheToolsOwnDirectoriesAreEmptied)
{
    const std::string record = "/opt/kiv/vital/stagingdirectories";
    // The record is removed first so that neither directory is known. The -m option gives its mode
    // to /srv/kivempty and html only; /srv/kivdocs is made on the way and takes its mode from the
    // umask, so the 755 expected below needs a umask of 022.
    kivtest::run("mkdir -p /opt/kiv/vital && rm -f " + record +
                 " && rm -rf /srv/kivempty /srv/kivdocs /srv/kivmine && mkdir -m 0755 -p /srv/kivempty "
                 "/srv/kivdocs/html && touch /srv/kivdocs/html/index.html /srv/kivdocs/.hidden");
    for (const char* directory : {"/srv/kivempty", "/srv/kivdocs"}) {
        SCOPED_TRACE(directory);
        staging(directory);
        const Ran ran = clear();
        EXPECT_EQ(ran.result, 0);
        // One call gives both lines: it announces the move, then goes on to clear the new
        // directory.
        EXPECT_EQ(ran.out, std::string("Staging directory ") + directory +
                               " was not made by this tool and is not used; the staging directory is now " +
                               kStaging + "\n" + kCleared);
        EXPECT_EQ(kivtest::run(std::string("stat -c %a ") + directory).output, "755\n");
        EXPECT_EQ(toolValue("StagingDirectory"), std::string("\"") + kStaging + "\"");
        EXPECT_TRUE(emptyDirectory(kStaging));
    }
    // Still absent after two moves, so neither the refused directories nor kStaging was entered in
    // it.
    EXPECT_FALSE(kivtest::fileExists(record));
    EXPECT_TRUE(kivtest::fileExists("/srv/kivdocs/html/index.html"));
    EXPECT_TRUE(kivtest::fileExists("/srv/kivdocs/.hidden"));

    // The record holds the path as a plain line; with it there, the same kind of directory is
    // emptied without a notice.
    kivtest::run("mkdir -p /srv/kivmine && touch /srv/kivmine/left && echo /srv/kivmine > " + record);
    staging("/srv/kivmine");
    const Ran ran = clear();
    EXPECT_EQ(ran.out, kCleared);
    EXPECT_TRUE(emptyDirectory("/srv/kivmine"));
    kivtest::run("rm -rf /srv/kivempty /srv/kivdocs /srv/kivmine");
}

// The default directory laid by another user first (after a reboot empties
// /tmp), replaced by a link or left writable by others: left as it is, and
// staging moves into the tool's own directory, said once. Nothing of the
// directory is emptied.
TEST_F(ClearStaging, ADefaultDirectoryAnotherUserLaidMovesStagingToTheToolsOwn)
{
    // The first two run as another user, who then owns the directory or the link. The third is
    // owned by the user running the test, and mkdir -m sets 0777 whatever the umask, so only the
    // mode can rule it out.
    const char* const prepared[] = {
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "
        "'mkdir /tmp/stagingdirectory && touch /tmp/stagingdirectory/mine'",
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "
        "'mkdir /tmp/userdir && touch /tmp/userdir/mine && ln -s /tmp/userdir /tmp/stagingdirectory'",
        "mkdir -m 0777 /tmp/stagingdirectory && touch /tmp/stagingdirectory/mine",
    };
    for (const char* command : prepared) {
        SCOPED_TRACE(command);
        kivtest::run("rm -rf /tmp/stagingdirectory /tmp/userdir && touch " + std::string(kStaging) + "/left");
        kivtest::run(command);
        staging("/tmp/stagingdirectory");
        Ran ran = clear();
        EXPECT_EQ(ran.result, 0);
        // The reason in parentheses is not pinned down, so the start and the end of the output are
        // compared separately.
        const std::string moved = std::string("; the staging directory is now ") + kStaging + "\n" + kCleared;
        EXPECT_EQ(ran.out.rfind("Staging directory /tmp/stagingdirectory cannot be used (", 0), 0u)
            << ran.out;
        // The minimum keeps the start position from wrapping below zero: an output shorter than
        // the expected ending is compared whole and fails, where substr would otherwise throw.
        EXPECT_EQ(ran.out.substr(ran.out.size() - std::min(ran.out.size(), moved.size())), moved);
        // In the link case this path leads to /tmp/userdir/mine, so it also shows the target
        // untouched.
        EXPECT_TRUE(kivtest::fileExists("/tmp/stagingdirectory/mine"));
        EXPECT_EQ(toolValue("StagingDirectory"), std::string("\"") + kStaging + "\"");
        EXPECT_TRUE(emptyDirectory(kStaging));
        // Said once: the next clear empties the tool's own directory.
        ran = clear();
        EXPECT_EQ(ran.result, 0);
        EXPECT_EQ(ran.out, kCleared);
    }
    kivtest::run("rm -rf /tmp/stagingdirectory /tmp/userdir");
}

}  // namespace
