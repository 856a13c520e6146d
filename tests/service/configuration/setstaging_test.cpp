// The staging-directory change: the move in an idle request (the old tree
// removed), in a staged one (copied first), the texts in their order, the
// paths the shared rule and the nesting check refuse, the creation and the
// emptiness test, and a previous directory that is a link or that the rule
// refuses, which is never removed through.
#include <sys/stat.h>

#include "setfixture.h"

namespace {

using namespace settest;

const char kNotAllowed[] = "Failed to set StagingDirectory: Target directory is not allowed\n\n";

class Staging : public SetTest {
protected:
    void SetUp() override
    {
        SetTest::SetUp();
        kivtest::run(
            "rm -rf /tmp/st && mkdir -p /tmp/st/old/sub && echo a > /tmp/st/old/a.zip && "
            "echo b > /tmp/st/old/sub/b.zip");
        previous("/tmp/st/old");
    }
    // The staging directory in use, made by the tool unless told otherwise
    // (as a SET before would have recorded it).
    void previous(const std::string& directory, const std::string& requestStatus = "Idle", bool made = true)
    {
        stored(R"(.StagingDirectory = ")" + directory + "\"", R"(.RequestStatus = ")" + requestStatus + "\"");
        kivtest::run("mkdir -p /opt/kiv/vital && rm -f " + kRecord);
        if (made)
            kivtest::writeFile(kRecord, directory + "\n");
    }
    static inline const std::string kRecord = "/opt/kiv/vital/stagingdirectories";
    static bool exists(const std::string& path) { return kivtest::run("test -e " + path).exitCode == 0; }
    static unsigned mode(const std::string& path)
    {
        struct stat status;
        return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
    }
};

TEST_F(Staging, IdleMoveRemovesThePreviousTree)
{
    const Outcome o = set("STAGINGDIRECTORY=/tmp/st/new");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Set StagingDirectory: /tmp/st/new\n\nPrevious staging directory /tmp/st/old deleted\n");
    EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/new")");
    EXPECT_FALSE(exists("/tmp/st/old"));
    EXPECT_EQ(mode("/tmp/st/new"), 0700u);
    EXPECT_EQ(kivtest::run("ls -A /tmp/st/new").output, "");
    EXPECT_EQ(backup->runs, 1);
}

TEST_F(Staging, StagedComponentsAreCopiedFirst)
{
    previous("/tmp/st/old", "Staged");
    const Outcome o = set("STAGINGDIRECTORY=/tmp/st/new");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out,
              "Staged components moved to /tmp/st/new\nSet StagingDirectory: /tmp/st/new\n\nPrevious staging "
              "directory /tmp/st/old deleted\n");
    EXPECT_EQ(kivtest::readFile("/tmp/st/new/a.zip"), "a\n");
    EXPECT_EQ(kivtest::readFile("/tmp/st/new/sub/b.zip"), "b\n");
    EXPECT_FALSE(exists("/tmp/st/old"));
}

// A directory another user made (or that others can write) is no staging
// directory: staged files would be copied into it and run from it.
TEST_F(Staging, ADirectoryOthersCanWriteIsRefused)
{
    const char* const prepared[] = {
        "mkdir /tmp/st/users && chown 65534:65534 /tmp/st/users",
        "mkdir -m 0777 /tmp/st/users",
    };
    for (const char* command : prepared) {
        SCOPED_TRACE(command);
        previous("/tmp/st/old", "Staged");
        kivtest::run(std::string("rm -rf /tmp/st/users && ") + command);
        const Outcome o = set("STAGINGDIRECTORY=/tmp/st/users");
        EXPECT_EQ(o.result, CSetCommandExecutor::NotApplied);
        EXPECT_EQ(o.out, kNotAllowed);
        EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/old")");
        EXPECT_FALSE(exists("/tmp/st/users/a.zip")) << "nothing staged was copied there";
    }
}

TEST_F(Staging, PathsTheRuleRefuses)
{
    kivtest::run(
        "mkdir -p /tmp/st/real /opt/kiv/vital && ln -s /tmp/st/real /tmp/st/link && "
        "touch /tmp/st/file");
    for (const char* directory : {"/", "/etc", "/tmp", "/opt/kiv", "/opt/kiv/vital", "/opt", "/tmp/st/link",
                                  "/tmp/st/link/sub", "/tmp/st/old/sub/deeper", "/tmp/st/old/new", "/tmp/st",
                                  "rel/dir", "/tmp/st/../st/x", "/tmp/st/file"}) {
        SCOPED_TRACE(directory);
        const Outcome o = run(records({{"STAGINGDIRECTORY", directory}}));
        EXPECT_EQ(o.result, CSetCommandExecutor::NotApplied);
        EXPECT_EQ(o.out, kNotAllowed);
        EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/old")");
        EXPECT_TRUE(since("PUT", resttest::kToolRoot).empty());
        EXPECT_TRUE(exists("/tmp/st/old/sub/b.zip"));
    }
    EXPECT_FALSE(exists("rel"));
}

TEST_F(Staging, RecordsDefaultIsAllowed)
{
    kivtest::run("mkdir -p /opt/kiv/tmp && rm -rf /opt/kiv/tmp/stagingdirectory");
    const Outcome o = set("STAGINGDIRECTORY=/opt/kiv/tmp/stagingdirectory");
    EXPECT_EQ(o.out,
              "Set StagingDirectory: /opt/kiv/tmp/stagingdirectory\n\nPrevious staging directory "
              "/tmp/st/old deleted\n");
    EXPECT_EQ(mode("/opt/kiv/tmp/stagingdirectory"), 0700u);
}

TEST_F(Staging, CreationAndEmptiness)
{
    kivtest::run("mkdir -p /tmp/st/full /tmp/st/hidden && touch /tmp/st/full/x /tmp/st/hidden/.x");
    struct Case {
        const char* directory;
        bool fromImport;
        const char* out;
    } cases[] = {
        {"\\\\server\\share", false,
         "Failed to set StagingDirectory: Target directory cannot be a UNC path\n\n"},
        {"/tmp/st/none/sub", false,
         "Failed to set StagingDirectory: Target directory could not be created\n\n"},
        {"/tmp/st/full", false, "Failed to set StagingDirectory: Target directory is not empty\n\n"},
        // Hidden entries count, and an import is held to the same test: the
        // directory may later be emptied.
        {"/tmp/st/hidden", false, "Failed to set StagingDirectory: Target directory is not empty\n\n"},
        {"/tmp/st/full", true, "Failed to set StagingDirectory: Target directory is not empty\n\n"},
        {"/tmp/st/hidden", true, "Failed to set StagingDirectory: Target directory is not empty\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        kivtest::run("mkdir -p /tmp/st/old");
        previous("/tmp/st/old");
        const Outcome o = run(records({{"STAGINGDIRECTORY", c.directory}}), c.fromImport);
        EXPECT_EQ(o.out.substr(0, std::string(c.out).size()), c.out);
    }
    EXPECT_FALSE(exists("/tmp/st/none"));
}

// Only the same path, as the rule normalises it, is no change; the file
// system tells letter case apart, so another case is another directory.
TEST_F(Staging, OnlyTheSamePathStays)
{
    for (const char* same : {"/tmp/st/old", "/tmp/st/old/", "/tmp/st//old"}) {
        SCOPED_TRACE(same);
        mark();
        const Outcome o = set(std::string("STAGINGDIRECTORY=") + same);
        EXPECT_EQ(o.out, std::string("Set StagingDirectory: ") + same + "\n");
        // Nothing changed: nothing to send, both copies keep the directory.
        for (const char* method : {"PUT", "PATCH"})
            EXPECT_EQ(since(method, resttest::kToolRoot).size(), 0u) << method;
        EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/old")");
        EXPECT_EQ(state("redfish.resources")[resttest::kToolRoot]["StagingDirectory"].asString(),
                  "/tmp/st/old");
        EXPECT_TRUE(exists("/tmp/st/old/a.zip"));
    }

    const Outcome o = set("STAGINGDIRECTORY=/tmp/st/Old");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "Set StagingDirectory: /tmp/st/Old\n\nPrevious staging directory /tmp/st/old deleted\n");
    EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/Old")");
    EXPECT_EQ(mode("/tmp/st/Old"), 0700u);
    EXPECT_FALSE(exists("/tmp/st/old"));
}

TEST_F(Staging, PreviousLinkIsRemovedAsALinkOnly)
{
    kivtest::run(
        "mkdir -p /tmp/st/target && echo keep > /tmp/st/target/k.zip && "
        "ln -s /tmp/st/target /tmp/st/planted");
    previous("/tmp/st/planted");
    Outcome o = set("STAGINGDIRECTORY=/tmp/st/new");
    EXPECT_EQ(o.out,
              "Set StagingDirectory: /tmp/st/new\n\nPrevious staging directory /tmp/st/planted deleted\n");
    EXPECT_FALSE(exists("/tmp/st/planted"));
    EXPECT_EQ(kivtest::readFile("/tmp/st/target/k.zip"), "keep\n");

    // A previous directory the rule refuses is left as it is.
    previous("/opt/kiv/data");
    kivtest::run("mkdir -p /opt/kiv/data && touch /opt/kiv/data/d.json");
    o = set("STAGINGDIRECTORY=/tmp/st/other");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(
        o.out,
        "Set StagingDirectory: /tmp/st/other\n\nFailed to remove previous staging directory /opt/kiv/data\n");
    EXPECT_TRUE(exists("/opt/kiv/data/d.json"));
}

// An import with two entries: the directory the first one set is not "the
// previous one" of the second, and a directory holding files is refused
// from an import as from the command line. Only the directory in use when
// the run began, which the tool made, goes.
TEST_F(Staging, AnImportNeverRemovesWhatItSetAMomentEarlier)
{
    kivtest::run(
        "rm -rf /var/lib/victim /tmp/st/first && mkdir -p /var/lib/victim/db /tmp/st/first && touch "
        "/var/lib/victim/db/data");
    struct Case {
        const char* first;
        const char* out;
    };
    const Case cases[] = {
        {"/var/lib/victim",
         "Failed to set StagingDirectory: Target directory is not empty\nSet StagingDirectory: "
         "/tmp/st/second\n\nPrevious staging directory /tmp/st/old deleted\n"},
        {"/tmp/st/first",
         "Set StagingDirectory: /tmp/st/first\nSet StagingDirectory: /tmp/st/second\n\nPrevious staging "
         "directory /tmp/st/old deleted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        kivtest::run("rm -rf /tmp/st/second && mkdir -p /tmp/st/old && touch /tmp/st/old/a.zip");
        previous("/tmp/st/old");
        const Outcome o =
            run(records({{"STAGINGDIRECTORY", c.first}, {"STAGINGDIRECTORY", "/tmp/st/second"}}), true);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(jq(kTool, ".StagingDirectory"), R"("/tmp/st/second")");
        EXPECT_TRUE(exists("/var/lib/victim/db/data"));
        EXPECT_TRUE(exists("/tmp/st/first"));
        EXPECT_FALSE(exists("/tmp/st/old"));
    }
}

// A previous directory the record does not know (set before the record
// existed, or by hand) keeps its files; a directory the tool set goes, and
// leaves the record with it.
TEST_F(Staging, OnlyADirectoryTheToolMadeIsRemoved)
{
    kivtest::run("rm -rf /srv/kivdocs && mkdir -p /srv/kivdocs && touch /srv/kivdocs/manual.txt");
    previous("/srv/kivdocs", "Idle", false);
    Outcome o = set("STAGINGDIRECTORY=/tmp/st/made");
    EXPECT_EQ(o.out,
              "Set StagingDirectory: /tmp/st/made\n\nPrevious staging directory /srv/kivdocs is kept: it "
              "was not made by this tool\n");
    EXPECT_TRUE(exists("/srv/kivdocs/manual.txt"));
    EXPECT_EQ(kivtest::readFile(kRecord), "/tmp/st/made\n");
    EXPECT_EQ(kivtest::run("stat -c '%U %a' " + kRecord).output, "root 600\n");

    kivtest::run("mkdir -p /tmp/st/adopted");
    o = set("STAGINGDIRECTORY=/tmp/st/adopted");
    EXPECT_EQ(o.out,
              "Set StagingDirectory: /tmp/st/adopted\n\nPrevious staging directory /tmp/st/made deleted\n");
    EXPECT_FALSE(exists("/tmp/st/made"));
    EXPECT_EQ(kivtest::readFile(kRecord), "/tmp/st/adopted\n");
}

}  // namespace
