// Directory helpers at the product's fixed paths, the version directory and
// the offline log gathering hook.
#include <gtest/gtest.h>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

int sh(const std::string& command)
{
    return kivtest::run(command).exitCode;
}

TEST(FilesInSandbox, MkpathBelowTheInstallationRoot)
{
    ASSERT_TRUE(kivtest::inSandbox());
    QDir::setCurrent("/tmp");
    struct Case {
        const char* base;
        const char* path;
        const char* created;
    };
    const Case cases[] = {
        {"/opt/kiv/tmp/a/b", "/opt/kiv/tmp/a/b", "/opt/kiv/tmp/a/b"},
        {"/opt/kiv/tmp/c", "d/e", "/opt/kiv/tmp/c/d/e"},
        {"/opt/kiv/tmp", "/opt/kiv/tmp/f/g", "/opt/kiv/tmp/f/g"},  // not below base a second time
        {"/tmp/outside", "h/i", "/tmp/outside/h/i"},
        {"/tmp/outside", "/opt/kiv/data/j", "/opt/kiv/data/j"},
        // Only the leading root is the root.
        {"/opt/kiv/tmp/k/opt/kiv/bin", "/opt/kiv/tmp/k/opt/kiv/bin", "/opt/kiv/tmp/k/opt/kiv/bin"},
        {"/opt/kiv/tmp", "/opt/kiv/tmp/l/opt/kiv/m", "/opt/kiv/tmp/l/opt/kiv/m"},
    };
    for (const Case& c : cases) {
        QDir base(c.base);
        QString path = c.path;
        EXPECT_TRUE(CGlobal::mkpath(base, path)) << c.base << " " << c.path;
        EXPECT_TRUE(QFileInfo(c.created).isDir()) << c.created;
        EXPECT_EQ(QDir::currentPath(), "/tmp");
    }
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/tmp"));
    // The arguments keep their forms relative to the root.
    QDir base("/opt/kiv/tmp/a/b");
    QString path = "/opt/kiv/tmp/a/b";
    EXPECT_TRUE(CGlobal::mkpath(base, path));
    EXPECT_EQ(path, ".");
    EXPECT_EQ(base.path(), "tmp/a/b");
    kivtest::writeFile("/tmp/file", "");
    QDir blocked("/tmp/file");
    QString below = "x";
    EXPECT_FALSE(CGlobal::mkpath(blocked, below));
}

TEST(FilesInSandbox, ArchiveCarryingTheInstallPathsExtractsBelowTheInstallationRoot)
{
    // Without directory entries (zip -D) every parent is made for its file.
    ASSERT_TRUE(kivtest::inSandbox());
    kivtest::TempDir dir;
    const std::string src = dir.file("src");
    ASSERT_EQ(sh("mkdir -p " + src + "/payload/opt/kiv/bin && echo self > " + src +
                 "/payload/opt/kiv/bin/kiv && cd " + src + " && zip -q -r -D ../self.zip payload"),
              0);
    ASSERT_EQ(sh("unzip -Z1 " + dir.file("self.zip") + " | grep -qv /$"), 0);
    ASSERT_NE(sh("unzip -Z1 " + dir.file("self.zip") + " | grep -q /$"), 0) << "no directory entries";
    ASSERT_EQ(sh("mkdir -p /opt/kiv/tmp"), 0);
    EXPECT_EQ(CGlobal::unzipFile(QString::fromStdString(dir.file("self.zip")), "/opt/kiv/tmp/dest"), 0);
    EXPECT_EQ(kivtest::readFile("/opt/kiv/tmp/dest/payload/opt/kiv/bin/kiv"), "self\n");
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/dest/payloadbin"));
    // The sandbox installs the built executable there when it exists.
    EXPECT_NE(kivtest::fileExists("/opt/kiv/bin/kiv") ? kivtest::readFile("/opt/kiv/bin/kiv") : "", "self\n")
        << "nothing written to the real install paths";
}

TEST(FilesInSandbox, MkpathBelowAMissingInstallationRootCreatesItThere)
{
    ASSERT_TRUE(kivtest::inSandbox());
    ASSERT_EQ(sh("rm -rf /opt/kiv"), 0);
    QDir::setCurrent("/tmp");
    QDir base("/opt/kiv/tmp/new");
    QString path = "/opt/kiv/tmp/new";
    EXPECT_TRUE(CGlobal::mkpath(base, path));
    EXPECT_TRUE(QFileInfo("/opt/kiv/tmp/new").isDir());
    EXPECT_FALSE(kivtest::fileExists("/tmp/tmp")) << "created below the current directory";
    EXPECT_EQ(QDir::currentPath(), "/tmp");
}

TEST(FilesInSandbox, VersionDirectoryBesideTheProgramDirectory)
{
    kivtest::LogCapture log;
    CGlobal::applicationDirectory.setPath("/opt/kiv/bin");
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    EXPECT_TRUE(QFileInfo("/opt/kiv/2_9_1_0").isDir());
    EXPECT_EQ(CGlobal::createVersionDirectory(), 0);
    EXPECT_EQ(log.count("INFO", "Dir created"), 2);
    kivtest::writeFile("/opt/kiv/blocker", "");
    CGlobal::applicationDirectory.setPath("/opt/kiv/blocker/bin");
    EXPECT_EQ(CGlobal::createVersionDirectory(), 1);
    EXPECT_TRUE(log.has("INFO", "Dir not created"));
}

TEST(FilesInSandbox, UpdateManagerTempDirectory)
{
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    ASSERT_EQ(sh("mkdir -p /tmp/QVLOQ/work && touch /tmp/QVLOQ/a /tmp/QVLOQ/work/b"), 0);
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(false));
    EXPECT_FALSE(kivtest::fileExists("/tmp/QVLOQ"));
    // Found without regard to case, removed by its upper-case name only.
    ASSERT_EQ(sh("mkdir /tmp/qvloq"), 0);
    EXPECT_FALSE(CGlobal::removeUpdateManagerTempDirectory(true));
}

TEST(FilesInSandbox, FailedDeleteLeavesNoWorldWritableFile)
{
    // A file that is a mount point cannot be deleted.
    ASSERT_EQ(
        sh("mkdir -p /opt/kiv/tmp/busy && echo x > /opt/kiv/tmp/busy/f && chmod 0640 /opt/kiv/tmp/busy/f && "
           "/usr/bin/mount --bind /opt/kiv/tmp/busy/f /opt/kiv/tmp/busy/f"),
        0);
    EXPECT_FALSE(CGlobal::removeDirectory("/opt/kiv/tmp/busy"));
    EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/tmp/busy/f").output, "640\n");
    EXPECT_FALSE(CGlobal::recreateDirectory("/opt/kiv/tmp/busy"));
    EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/tmp/busy/f").output, "640\n");
    EXPECT_EQ(sh("/usr/bin/umount /opt/kiv/tmp/busy/f"), 0);
}

TEST(FilesInSandbox, OfflineLogGatheringGoesThroughTheHook)
{
    CGlobal::initDirectories(QString());
    QStringList seen;
    CGlobal::collectOfflineLogs("/opt/kiv/bin", true, true, false);  // no hook yet: nothing happens
    CGlobal::setOfflineLogGatherer([&seen](const QString& application, bool isRedfish, bool miniIso,
                                           const QString& directory, const QString& label) {
        seen << application << QString::number(isRedfish) << QString::number(miniIso) << directory << label;
        return 3;
    });
    CGlobal::collectOfflineLogs("/opt/kiv/bin", false, true, true);
    EXPECT_TRUE(seen.isEmpty());
    CGlobal::collectOfflineLogs("/opt/kiv/bin", true, true, false);
    EXPECT_EQ(seen, (QStringList{"/opt/kiv/bin", "1", "0", "/opt/kiv/tmp/stagingdirectory", "Error"}));
    CGlobal::setOfflineLogGatherer(nullptr);
    CGlobal::collectOfflineLogs("/opt/kiv/bin", true, true, false);
    EXPECT_EQ(seen.size(), 5);
}

}  // namespace
