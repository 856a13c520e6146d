// The update-manager adapter's static operations against the fake update
// manager's trees (sim/loq/maketree): the build check of new file names, and
// the log gathering: the script it chooses, its arguments, the archive name it
// accepts, the rename, the move into the log area and the six kept there. Under
// faketime (50 times faster) for the script's 300 000 ms time-out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"
#include "updatemanager/qvloqadapter.h"

namespace {

const char kManager[] = "/opt/kiv/staging";  // the update manager's directory
const char kApplication[] = "/opt/kiv/app";  // the application's directory
const char kLogArea[] = "/opt/kiv/tmp/logs";

// A failed command is recorded as a fatal failure, but ASSERT_EQ returns only from this function:
// the caller runs on with whatever the command left, so later assertions may fail as a
// consequence.
void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// The options go to the shell unquoted on purpose, so that "--old --build 900" arrives as three
// arguments. The directory is not quoted either, so it must not hold spaces or shell characters.
void makeTree(const std::string& directory, const std::string& options = "")
{
    sh("/usr/bin/python3 " + kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " + directory +
       " " + options);
}

// The plain file names of a directory, sorted.
std::vector<std::string> files(const std::string& directory)
{
    // QDir::Files leaves out subdirectories, so a directory with an archive's name is not counted,
    // and a directory that does not exist gives an empty list. Tests rely on the sorting when they
    // take elements by index or compare whole lists.
    std::vector<std::string> out;
    for (const QString& name : QDir(QString::fromStdString(directory)).entryList(QDir::Files, QDir::Name))
        out.push_back(name.toStdString());
    return out;
}

// The text may stand anywhere in the name, so "LOQ_KIV_Logs_" finds renamed archives as well as
// those still under the script's own name. The order of the names is kept.
std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& part)
{
    std::vector<std::string> out;
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos)
            out.push_back(name);
    }
    return out;
}

// The level of the first record whose message begins with the text.
std::string levelOf(const std::string& log, const std::string& message)
{
    // A record carries its level in brackets at the start of its line and the message after ":: ";
    // searching with that separator keeps the text from matching in the middle of a message.
    const size_t at = log.find(":: " + message);
    if (at == std::string::npos)
        return "";
    // Goes back from the message to the start of its line. For the very first record there is no
    // line break before it: rfind gives npos, and adding 1 wraps to 0, the beginning of the log.
    const size_t begin = log.rfind("\n[", at) + 1;
    return log.substr(begin, log.find(' ', begin) - begin);
}

class Gatherlogs : public ::testing::Test {
protected:
    // A fatal failure here, also one inside sh, makes GoogleTest skip the test body, so no test
    // runs on a half-built tree.
    void SetUp() override
    {
        // Must come first: the next line deletes fixed absolute paths recursively, which may
        // happen only inside the sandbox.
        ASSERT_TRUE(kivtest::inSandbox());
        sh(std::string("rm -rf ") + kManager + " " + kApplication + " " + kLogArea);
        makeTree(kManager);
        makeTree(kApplication);
        CGlobal::applicationDirectory.setPath(QString::fromLatin1(kApplication));
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        CGlobal::workDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        kivtest::clearFakeCalls();
        // An empty scenario, so that a test which sets none gets the fake's default behaviour.
        script("{}");
    }

    // The "gatherlogs" scenario of the fake update manager.
    static void script(const std::string& json)
    {
        // The text is pasted in as it is, so it must be one complete JSON value: "{}" becomes
        // {"loq":{"gatherlogs":{}}}.
        kivtest::setFakeState(R"({"loq":{"gatherlogs":)" + json + "}}");
    }
    // One entry for each run of the script since the last clearFakeCalls: element 0 is the path it
    // was started by, the rest are its arguments in order.
    static std::vector<std::vector<std::string>> calls() { return kivtest::fakeCalls("gatherlogs"); }

    // The directory handed over is kManager whatever "prefer" says; the application's directory
    // reaches the adapter only through CGlobal.
    bool gather(const char* prefix, bool prefer, bool move, bool toolLogs = false,
                bool debugDirectory = false)
    {
        // Without this an archive name left from an earlier call would make the isEmpty checks
        // after a failed call meaningless.
        archive.clear();
        return CQVLOQAdapter::gatherlogs(QString::fromLatin1(prefix), prefer, move,
                                         QString::fromLatin1(kManager), archive, toolLogs, debugDirectory);
    }
    std::string archivePath() const { return archive.toStdString(); }

    // Seven kept archives in the log area, the first the oldest, and two
    // files that are not kept archives.
    static void plantKeptArchives()
    {
        sh(std::string("mkdir -p ") + kLogArea);
        const char* names[] = {"Stage_LOQ_KIV_Logs_1.tar.gz",  "Deploy_LOQ_KIV_Logs_2.zip",
                               "Verify_LOQ_KIV_Logs_3.tar.gz", "Stage_LOQ_KIV_Logs_4.tar.gz",
                               "Deploy_LOQ_KIV_Logs_5.zip",    "Stage_LOQ_KIV_Logs_6.tar.gz",
                               "Stage_LOQ_KIV_Logs_7.tar.gz"};
        // The number in each name tells its age: the times lie one day (86400 s) apart, from
        // 1600000000 for archive 1 to 1600518400 for archive 7. The time is set after the file is
        // written, because writing would change it again.
        for (int i = 0; i < 7; ++i) {
            const std::string path = std::string(kLogArea) + "/" + names[i];
            kivtest::writeFile(path, "archive\n");
            const struct utimbuf times = {1600000000 + i * 86400, 1600000000 + i * 86400};
            ASSERT_EQ(utime(path.c_str(), &times), 0);
        }
        kivtest::writeFile(std::string(kLogArea) + "/notes.txt", "not an archive\n");
        // This name still contains "LOQ_KIV_Logs_", so a count of that text gives eight here: the
        // seven archives and this one. With a leading underscore, "_LOQ_KIV_Logs_", only the seven
        // match.
        kivtest::writeFile(std::string(kLogArea) + "/LOQ_KIV_Logs_bare.tar.gz", "no prefix\n");
    }

    // GoogleTest makes a new fixture object for each test, so the capture starts afresh and is in
    // place before SetUp runs.
    std::unique_ptr<kivtest::LogCapture> log = std::make_unique<kivtest::LogCapture>();
    QString archive;
};

TEST(UpdateManagerBuild, NewNamesFromBuild800On)
{
    kivtest::TempDir dir;
    struct Case {
        const char* options;
        bool newNaming;
    };
    // 800 and 799 lie on the two sides of the limit. An --old tree has old names by itself but new
    // ones with build 900, so the build number decides.
    const Case cases[] = {{"", true},
                          {"--build 800", true},
                          {"--build 799", false},
                          {"--old", false},
                          {"--old --build 900", true}};
    for (const Case& c : cases) {
        // The row's index, giving tree0 to tree4. It works only because c is a reference into the
        // array; with a copy the pointer difference would mean nothing.
        const std::string tree = dir.file(std::string("tree") + std::to_string(&c - cases));
        makeTree(tree, c.options);
        EXPECT_EQ(CQVLOQAdapter::isNewNamingBuild(QString::fromStdString(tree)), c.newNaming) << c.options;
    }
    // The directory itself holds only the trees made above, so no build can be read and the answer
    // is false.
    EXPECT_FALSE(CQVLOQAdapter::isNewNamingBuild(QString::fromStdString(dir.path()))) << "no build file";
}

TEST_F(Gatherlogs, ScriptChoiceAndArgumentOrder)
{
    struct Case {
        bool prefer;
        bool managerScript;
        bool toolLogs;
        bool debugDirectory;
        const char* directory;  // where the chosen script lies and the archive goes
        std::vector<std::string> arguments;
    };
    // The rows share one tree and their order matters: the last one deletes the manager's script
    // for good. The third has that script but does not prefer it, the fourth prefers it but finds
    // it missing; both end at the application's. The debug directory is the work directory plus
    // "/loq" and comes before -kivlogs.
    const Case cases[] = {
        {true, true, true, true, kManager, {"--debuglogdir", "/opt/kiv/tmp/loq", "-kivlogs"}},
        {true, true, false, false, kManager, {}},
        {false, true, true, false, kApplication, {"-kivlogs"}},
        {true, false, false, true, kApplication, {"--debuglogdir", "/opt/kiv/tmp/loq"}},
    };
    for (const Case& c : cases) {
        if (!c.managerScript)
            sh(std::string("rm ") + kManager + "/gatherlogs.sh");
        kivtest::clearFakeCalls();
        ASSERT_TRUE(gather("Deploy", c.prefer, false, c.toolLogs, c.debugDirectory)) << c.directory;
        const auto call = calls();
        ASSERT_EQ(call.size(), 1u);
        EXPECT_EQ(call[0][0], std::string(c.directory) + "/gatherlogs.sh");
        EXPECT_EQ(std::vector<std::string>(call[0].begin() + 1, call[0].end()), c.arguments);
        // The archive under its new name in the script's directory.
        const std::string prefix = std::string(c.directory) + "/Deploy_LOQ_KIV_Logs_";
        EXPECT_EQ(archivePath().rfind(prefix, 0), 0u) << archivePath();
        EXPECT_TRUE(kivtest::fileExists(archivePath()));
        // A copy would leave the script's own name beside the new one and count two.
        EXPECT_EQ(matching(files(c.directory), "LOQ_KIV_Logs_").size(), 1u) << "renamed, not copied";
        // The next row may use the same directory, and its count of one holds only if this archive
        // is gone.
        sh("rm -f " + archivePath());
    }
    // Taken over the four rows: the manager's script was missing in the last one only, the
    // application's was there in all four. The check has to stand before the gatherings below,
    // which add records of their own.
    EXPECT_EQ(log->count("INFO", "file exists 0"), 1);
    EXPECT_EQ(log->count("INFO", "app file exists 1"), 4);

    // No work directory: the debug logs go below the update manager's.
    CGlobal::workDirectory.setPath(QStringLiteral("/opt/kiv/gone"));
    kivtest::clearFakeCalls();
    // Puts back the script that the last row deleted, so that the manager's directory is chosen
    // again.
    sh(std::string("cp ") + kApplication + "/gatherlogs.sh " + kManager + "/");
    ASSERT_TRUE(gather("Stage", true, false, false, true));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], (std::vector<std::string>{std::string(kManager) + "/gatherlogs.sh", "--debuglogdir",
                                                    std::string(kManager) + "/loq"}));
    EXPECT_TRUE(log->has(
        "INFO", std::string("TEMP path is empty passing ") + kManager + " as debuglogdir to gatherlog"));

    // Neither script.
    sh(std::string("rm ") + kManager + "/gatherlogs.sh " + kApplication + "/gatherlogs.sh");
    EXPECT_FALSE(gather("Stage", true, true));
    EXPECT_TRUE(log->has("WARN", "Unable to collect logs ; gatherlogs file doesn't exist"));
}

// A verified script of a directory that is not root's own any more (another
// user's, writable by others, or a link in its place) is not run: the
// application's script gathers the logs.
TEST_F(Gatherlogs, AManagerDirectoryOthersCanChangeIsNotRunFrom)
{
    const std::string moved = std::string(kManager) + ".real";
    // Each command spoils a freshly made tree in one way. In the third, the tree itself stays
    // unchanged under the other name and only the path to it becomes a link.
    const std::string changes[] = {
        std::string("chown 65534 ") + kManager,
        std::string("chmod 0777 ") + kManager,
        "rm -rf " + moved + " && mv " + kManager + " " + moved + " && ln -s " + moved + " " + kManager,
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        // Both names are needed: after the third change kManager is a link, and rm -rf on a link
        // removes the link but not the tree behind it.
        sh(std::string("rm -rf ") + kManager + " " + moved);
        makeTree(kManager);
        sh(change);
        kivtest::clearFakeCalls();
        ASSERT_TRUE(gather("Verify", true, false));
        ASSERT_EQ(calls().size(), 1u);
        // The manager's script is preferred and present here, so only the state of its directory
        // can have turned the choice.
        EXPECT_EQ(calls()[0][0], std::string(kApplication) + "/gatherlogs.sh");
        EXPECT_EQ(archivePath().rfind(std::string(kApplication) + "/Verify_LOQ_KIV_Logs_", 0), 0u);
        sh("rm -f " + archivePath());
    }
    // SetUp does not know the ".real" directory, so it has to be removed here.
    sh(std::string("rm -rf ") + kManager + " " + moved);
}

TEST_F(Gatherlogs, OnlyAPlainNameOfTheArchiveDirectoryIsTaken)
{
    // Two archives named on two lines: the first line's.
    script(R"({"print":"two"})");
    ASSERT_TRUE(gather("Deploy", true, false));
    // In the sorted list "Deploy_..." comes before "LOQ_...", so names[0] is the renamed archive
    // and names[1] the untouched one.
    const std::vector<std::string> names = matching(files(kManager), "LOQ_KIV_Logs_");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(QFileInfo(archive).fileName().toStdString(), names[0]) << "the first one, renamed";
    EXPECT_EQ(names[0].rfind("Deploy_LOQ_KIV_Logs_", 0), 0u);
    EXPECT_EQ(names[1].rfind("LOQ_KIV_Logs_", 0), 0u) << "the second one left alone";
    EXPECT_NE(names[1].find("_2.tar.gz"), std::string::npos);
    // The leading star catches both the renamed and the original name, which leaves the directory
    // clean for the next scenario.
    sh(std::string("rm -f ") + kManager + "/*LOQ_KIV_Logs_*");

    // The script's absolute path names a file of its directory.
    script(R"({"print":"path"})");
    ASSERT_TRUE(gather("Deploy", true, false));
    EXPECT_TRUE(kivtest::fileExists(archivePath()));
    sh("rm -f " + archivePath());

    struct Refused {
        const char* scenario;
        const char* why;
    };
    const Refused refused[] = {
        {R"({"print":"none"})", "no name"},
        {R"({"print":"subdir"})", "the named file is not in the directory"},
        {R"({"archive":"LOQ_KIV_Logs_sub/x.tar.gz"})", "a name with a slash"},
        {R"({"stdout":"Logs are saved in LOQ_KIV_Logs_missing.tar.gz\n"})", "no such file"},
    };
    for (const Refused& r : refused) {
        script(r.scenario);
        // The log grows over all rows and each one writes the same warning, so only the difference
        // shows that this row wrote it exactly once.
        const int before = log->count("WARN", "Error while locating logs file");
        EXPECT_FALSE(gather("Deploy", true, true)) << r.why;
        EXPECT_EQ(log->count("WARN", "Error while locating logs file") - before, 1) << r.why;
        EXPECT_TRUE(archive.isEmpty()) << r.why;
        EXPECT_TRUE(matching(files(kManager), "Deploy_").empty()) << r.why << ": nothing renamed";
    }
    // The file of the third row exists, so that row was refused for the slash in the name and not
    // for a missing file; it also stayed in its place.
    EXPECT_TRUE(kivtest::fileExists(std::string(kManager) + "/LOQ_KIV_Logs_sub/x.tar.gz"));
}

TEST_F(Gatherlogs, AFailedRenameFails)
{
    script(R"({"archive":"LOQ_KIV_Logs_fixed.tar.gz"})");
    // A directory already has the name the archive should get, so the file cannot be renamed to
    // it; "full" keeps that directory from being empty. Taking away permissions would not do,
    // since root is not held back by them.
    sh(std::string("mkdir -p ") + kManager + "/Deploy_LOQ_KIV_Logs_fixed.tar.gz/full");
    plantKeptArchives();
    EXPECT_FALSE(gather("Deploy", true, true));
    EXPECT_TRUE(archive.isEmpty());
    EXPECT_EQ(levelOf(log->text(), "Unable to rename logs file"), "[WARN]");
    EXPECT_TRUE(kivtest::fileExists(std::string(kManager) + "/LOQ_KIV_Logs_fixed.tar.gz"));
    // Seven planted archives and the one without a prefix. A move would make it nine, pruning
    // seven or fewer.
    EXPECT_EQ(matching(files(kLogArea), "LOQ_KIV_Logs_").size(), 8u) << "nothing moved or pruned";
}

TEST_F(Gatherlogs, TheArchiveMovesAndTheNewestSixStay)
{
    plantKeptArchives();
    // An earlier archive of the same operation goes along; another's stays.
    kivtest::writeFile(std::string(kManager) + "/Deploy_LOQ_KIV_Logs_earlier.tar.gz", "earlier\n");
    kivtest::writeFile(std::string(kManager) + "/Stage_LOQ_KIV_Logs_other.tar.gz", "other\n");
    // A mode unlike the 0600 expected of the new archive, so that the two can be told apart after
    // the move.
    ASSERT_EQ(chmod((std::string(kManager) + "/Deploy_LOQ_KIV_Logs_earlier.tar.gz").c_str(), 0640), 0);

    ASSERT_TRUE(gather("Deploy", true, true));
    const std::string name = QFileInfo(archive).fileName().toStdString();
    // The returned path is not changed by the move, so a caller cannot open the archive there
    // afterwards; only its file name is still good, in the log area.
    EXPECT_EQ(archivePath(), std::string(kManager) + "/" + name) << "the path names where it was renamed";
    EXPECT_FALSE(kivtest::fileExists(archivePath())) << "moved from there";
    EXPECT_EQ(matching(files(kManager), "Deploy_"), std::vector<std::string>{});
    EXPECT_EQ(matching(files(kManager), "Stage_"),
              std::vector<std::string>{"Stage_LOQ_KIV_Logs_other.tar.gz"});

    // Two archives arrive beside the seven planted ones, which makes nine. Six stay: the two that
    // were moved and numbers 7, 6, 5 and 4; numbers 1, 2 and 3 go.
    std::vector<std::string> expected = {name,
                                         "Deploy_LOQ_KIV_Logs_earlier.tar.gz",
                                         "Stage_LOQ_KIV_Logs_7.tar.gz",
                                         "Stage_LOQ_KIV_Logs_6.tar.gz",
                                         "Deploy_LOQ_KIV_Logs_5.zip",
                                         "Stage_LOQ_KIV_Logs_4.tar.gz",
                                         "LOQ_KIV_Logs_bare.tar.gz",
                                         "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(kLogArea), expected) << "nine kept archives: the three oldest go, the other files stay";
    struct stat st;
    ASSERT_EQ(stat((std::string(kLogArea) + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "root's only, whatever mode the script gave";
    // Only the archive just gathered is cut down to 0600; the earlier one keeps its 0640 through
    // the move.
    ASSERT_EQ(stat((std::string(kLogArea) + "/Deploy_LOQ_KIV_Logs_earlier.tar.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(
        log->has("INFO", std::string("Gatherlogs copied to ") + kLogArea + " directory successfully"));
}

TEST_F(Gatherlogs, AZipIsRenamedButNotMoved)
{
    plantKeptArchives();
    script(R"({"format":"zip"})");
    ASSERT_TRUE(gather("Deploy", true, true));
    EXPECT_TRUE(kivtest::fileExists(archivePath())) << "renamed in place";
    EXPECT_NE(archivePath().find(".zip"), std::string::npos);
    // The leading underscore leaves out the file without a prefix. Nothing was added to the seven,
    // yet the pruning still ran and took just number 1; number 2 shows that a zip in the log area
    // counts as a kept archive.
    const std::vector<std::string> archives = matching(files(kLogArea), "_LOQ_KIV_Logs_");
    EXPECT_EQ(archives.size(), 6u);
    EXPECT_EQ(std::count(archives.begin(), archives.end(), "Stage_LOQ_KIV_Logs_1.tar.gz"), 0) << "the oldest";
    EXPECT_EQ(std::count(archives.begin(), archives.end(), "Deploy_LOQ_KIV_Logs_2.zip"), 1);
}

TEST_F(Gatherlogs, AFailureBeforeTheMovePrunesNothing)
{
    plantKeptArchives();
    script(R"({"print":"none"})");
    EXPECT_FALSE(gather("Deploy", true, true));
    EXPECT_EQ(matching(files(kLogArea), "LOQ_KIV_Logs_").size(), 8u);

    // A failed copy is logged; the gathering still counts.
    sh(std::string("rm -rf ") + kLogArea + " && touch " + kLogArea);
    script("{}");
    EXPECT_TRUE(gather("Deploy", true, true));
    EXPECT_TRUE(log->has("ERROR", "Gatherlogs copy failed"));
    // Since the copy failed, the archive must still lie where it was renamed, otherwise the logs
    // would be lost.
    EXPECT_TRUE(kivtest::fileExists(archivePath()));
}

TEST_F(Gatherlogs, AScriptThatNeverEndsIsStoppedAfterFiveMinutes)
{
    script(R"({"hang":true})");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(gather("Deploy", true, true));
    // Both limits are in faked milliseconds: at 50 times the speed the 300000 pass in about 6 real
    // seconds, and the 30000 of slack are only 0.6 real seconds.
    EXPECT_GE(timer.elapsed(), 300000);
    EXPECT_LT(timer.elapsed(), 330000);
    EXPECT_TRUE(log->has("WARN", "Error while running gatherlogs process"));
}

}  // namespace
