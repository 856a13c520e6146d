// The staging-directory rule in the sandbox, with the installation's
// directories at their places, links and a mount point of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <string>

#include "commands/stagingdirectoryrule.h"
#include "support/testsupport.h"

namespace {

// Each test hands single paths to the rule through allows() and compares the verdict. The
// directories made once for the suite stay on disk between the tests, so a test that adds links or
// mounts works beside them.
class StagingDirectoryRuleTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed assertion returns from the set-up at once, so outside the sandbox none of the
        // directories below is made.
        ASSERT_TRUE(kivtest::inSandbox());
        for (const char* d :
             {"/opt/kiv/bin", "/opt/kiv/tmp", "/opt/kiv/vital", "/opt/kiv/extra", "/srv/kivtest/real"})
            QDir().mkpath(QString::fromLatin1(d));
    }
    static bool allows(const std::string& path)
    {
        QString reason;
        const bool allowed = CStagingDirectoryRule::allows(QString::fromStdString(path), &reason);
        // The verdict and the reason have to agree on every path: the reason stays empty exactly
        // when the path is allowed.
        EXPECT_EQ(allowed, reason.isEmpty()) << path;
        return allowed;
    }
};

TEST_F(StagingDirectoryRuleTest, PathsAsWritten)
{
    struct Case {
        const char* path;
        bool allowed;
    };
    // A directory of the installation is refused while a path below its tmp is allowed:
    // /opt/kiv/tmp fails, /opt/kiv/tmp/stagingdirectory passes. A trailing slash changes neither
    // verdict, but dot segments and doubled slashes are refused even where the tidied path would
    // pass, as in /opt/kiv/tmp/./staging.
    const Case cases[] = {
        {"/opt/kiv/tmp/stagingdirectory", true},
        {"/opt/kiv/tmp/stagingdirectory/", true},
        {"/opt/kiv/tmp/stagingdirectory/deeper/still", true},
        {"/srv/kivtest/staging", true},
        {"/var/tmp/kivstaging", true},
        {"/tmp/stagingdirectory", true},  // the seed files' default
        {"", false},
        {"relative/staging", false},
        {"/", false},
        {"/etc", false},
        {"/tmp", false},
        {"/tmp/", false},
        {"/opt", false},
        {"/opt/kiv", false},
        {"/opt/kiv/", false},
        {"/opt/kiv/tmp", false},
        {"/opt/kiv/vital", false},
        {"/opt/kiv/config", false},  // a fixed directory, also while missing
        {"/opt/kiv/extra", false},   // any directory present there
        {"/opt/kiv/tmp/../vital/x", false},
        {"/opt/kiv/tmp/./staging", false},
        {"/opt/kiv/tmp//staging", false},
        {"/srv/kivtest/real/..", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allows(c.path), c.allowed) << c.path;
}

TEST_F(StagingDirectoryRuleTest, LinksAnywhereAlongThePathAreRefused)
{
    // Links left by an earlier run would make symlink() fail with EEXIST; unlink's own failure on
    // a missing link does not matter.
    unlink("/srv/kivtest/link");
    unlink("/srv/kivtest/tolib");
    unlink("/srv/kivtest/dangling");
    ASSERT_EQ(symlink("/srv/kivtest/real", "/srv/kivtest/link"), 0);
    ASSERT_EQ(symlink("/opt/kiv", "/srv/kivtest/tolib"), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", "/srv/kivtest/dangling"), 0);

    EXPECT_TRUE(allows("/srv/kivtest/real"));
    EXPECT_TRUE(allows("/srv/kivtest/real/staging"));
    EXPECT_FALSE(allows("/srv/kivtest/link"));
    EXPECT_FALSE(allows("/srv/kivtest/link/staging"));
    EXPECT_FALSE(allows("/srv/kivtest/tolib"));
    // This resolves to /opt/kiv/tmp/stagingdirectory, which is allowed when written directly, so
    // it is the link on the way that gets it refused.
    EXPECT_FALSE(allows("/srv/kivtest/tolib/tmp/stagingdirectory"));
    EXPECT_FALSE(allows("/srv/kivtest/dangling"));
    EXPECT_FALSE(allows("/srv/kivtest/dangling/staging"));
}

TEST_F(StagingDirectoryRuleTest, DirectoriesTheInstallationsResolveToAreProtected)
{
    // A directory of the installation that is a link: where it points is
    // as protected as the link.
    QDir().mkpath(QStringLiteral("/srv/kivtest/data/sub"));
    unlink("/opt/kiv/linked");
    ASSERT_EQ(symlink("/srv/kivtest/data", "/opt/kiv/linked"), 0);
    EXPECT_FALSE(allows("/srv/kivtest/data"));
    // The parent is refused too, since it contains the protected target, while a directory below
    // the target may be used.
    EXPECT_FALSE(allows("/srv/kivtest"));
    EXPECT_TRUE(allows("/srv/kivtest/data/sub"));
    unlink("/opt/kiv/linked");
}

TEST_F(StagingDirectoryRuleTest, MountPointsAreRefused)
{
    QDir().mkpath(QStringLiteral("/srv/kivtest/mounted"));
    ASSERT_EQ(mount("kivrule", "/srv/kivtest/mounted", "tmpfs", 0, "mode=0755"), 0);
    // Made after the mount, so it lies on the tmpfs: only the mount point itself is refused, not
    // what is inside it.
    QDir().mkpath(QStringLiteral("/srv/kivtest/mounted/inside"));
    EXPECT_FALSE(allows("/srv/kivtest/mounted"));
    EXPECT_FALSE(allows("/srv/kivtest/mounted/"));
    EXPECT_TRUE(allows("/srv/kivtest/mounted/inside"));
    umount("/srv/kivtest/mounted");
    // The same path passes once nothing is mounted there.
    EXPECT_TRUE(allows("/srv/kivtest/mounted"));
}

}  // namespace
