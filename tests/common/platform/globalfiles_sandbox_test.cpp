// Directory helpers at the product's fixed paths, the version directory, the
// offline log gathering hook, the leftovers of killed writes and the private
// files the tool writes for itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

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

// removeFile makes a read-only file owner-writable before it goes. While
// another process swaps the name between such a file and a link to a
// read-only file elsewhere, the link's target never gets the write bit: the
// mode is changed only through a descriptor of the file itself. Plain cases
// first: a link goes itself, a missing name counts as removed, a directory
// is not removed.
TEST(FilesInSandbox, RemoveFileNeverChangesALinksTarget)
{
    kivtest::TempDir dir("/opt/kiv");
    const std::string target = dir.file("target");
    kivtest::writeFile(target, "kept");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const std::string name = dir.file("name");
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    EXPECT_TRUE(CGlobal::removeFile(QString::fromStdString(name)));
    EXPECT_TRUE(kivtest::fileExists(target));
    EXPECT_TRUE(CGlobal::removeFile(QString::fromStdString(name))) << "already gone";
    kivtest::writeFile(name, "mine");
    ASSERT_EQ(::chmod(name.c_str(), 0400), 0);
    EXPECT_TRUE(CGlobal::removeFile(QString::fromStdString(name)));
    EXPECT_FALSE(kivtest::fileExists(name));
    EXPECT_FALSE(CGlobal::removeFile(QString::fromStdString(dir.path())));
    EXPECT_TRUE(kivtest::fileExists(dir.path()));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string file = dir.file("file.tmp");
        const std::string link = dir.file("link.tmp");
        while (!stop) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
            if (fd >= 0)
                ::close(fd);
            ::rename(file.c_str(), name.c_str());
            ::unlink(link.c_str());
            if (::symlink(target.c_str(), link.c_str()) == 0)
                ::rename(link.c_str(), name.c_str());
        }
    });
    struct stat status;
    bool changed = false;
    for (int i = 0; i < 20000 && !changed; ++i) {
        CGlobal::removeFile(QString::fromStdString(name));
        changed = ::stat(target.c_str(), &status) == 0 && (status.st_mode & 0222) != 0;
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(changed) << "the link's target was made writable";
    EXPECT_EQ(kivtest::readFile(target), "kept");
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

namespace {

// A process id that no process has: a child that has already been reaped.
pid_t endedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string listing(const std::string& directory)
{
    return kivtest::run("cd " + directory + " && ls -A | sort").output;
}

}  // namespace

// A writer killed between its write and its rename leaves NAME.PID.XXXXXX
// beside NAME; only such files of ended writers, regular and ours, go.
TEST(FilesInSandbox, LeftoversOfKilledWritesAreRemoved)
{
    ASSERT_TRUE(kivtest::inSandbox());
    kivtest::TempDir dir;
    const std::string ended = std::to_string(endedPid());
    const std::string alive = std::to_string(::getppid());
    struct Case {
        const char* what;
        std::string name;
        std::string make;  // the shell command that makes it, %s the path
        bool removed;
    } cases[] = {
        {"a killed writer's copy", "CKIVZemDetails.json." + ended + ".a1B2c3", "echo '{}' > %s", true},
        {"of an earlier version, beside its file", "CKIVData.json.Xy12Zq",
         "echo '{}' > %s && touch -d '-2 min' %s", true},
        {"a live writer's copy", "CKIVData.json." + alive + ".d4E5f6", "echo '{}' > %s", false},
        {"of an earlier version, just written", "CKIVSettingsData.json.Qw3rty", "echo '{}' > %s", false},
        {"of an earlier version, no file beside it", "gone.json.Zx9vbn",
         "echo x > %s && touch -d '-2 min' %s", false},
        {"a link", "kiv_aes." + ended + ".g7H8i9", "ln -s /etc/passwd %s", false},
        {"a directory", "CKIVData.json." + ended + ".j0K1l2", "mkdir %s", false},
        {"another user's", "CKIVData.json." + ended + ".m3N4o5", "echo x > %s && chown 1000:1000 %s", false},
        {"a second link to a file", "CKIVData.json." + ended + ".p6Q7r8",
         "ln " + dir.file("CKIVData.json") + " %s", false},
        {"not the pattern", "CKIVData.json." + ended + ".toolong7", "echo x > %s", false},
        {"not the pattern", "notes.txt", "echo x > %s", false},
    };
    kivtest::writeFile(dir.file("CKIVData.json"), "{}");
    kivtest::writeFile(dir.file("CKIVSettingsData.json"), "{}");
    for (const Case& c : cases) {
        std::string command = c.make;
        for (size_t at; (at = command.find("%s")) != std::string::npos;)
            command.replace(at, 2, kivtest::shellQuote(dir.file(c.name)));
        ASSERT_EQ(sh(command), 0) << command;
    }
    int expected = 0;
    for (const Case& c : cases)
        expected += c.removed ? 1 : 0;
    EXPECT_EQ(CGlobal::removeReplaceLeftovers(QString::fromStdString(dir.path())), expected);
    for (const Case& c : cases) {
        struct stat info;
        EXPECT_EQ(::lstat(dir.file(c.name).c_str(), &info) != 0, c.removed) << c.what << ": " << c.name;
    }
    EXPECT_EQ(kivtest::readFile("/etc/passwd").empty(), false);
    EXPECT_EQ(CGlobal::removeReplaceLeftovers(QString::fromStdString(dir.file("missing"))), 0);
}

// Writers killed after a number of whole writes, mid-way through the next:
// whatever the kill leaves beside the file goes at the next cleanup, and the
// file holds one whole write.
TEST(FilesInSandbox, KilledWritersLeaveNothingAfterTheCleanup)
{
    ASSERT_TRUE(kivtest::inSandbox());
    kivtest::TempDir dir;
    const QString target = QString::fromStdString(dir.file("CKIVData.json"));
    for (int writes : {1, 3, 8}) {
        SCOPED_TRACE(writes);
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(done[0]);
            // Made beforehand and large: the kill lands in the next write.
            const QByteArray payloads[] = {QByteArray(4 << 20, 'a'), QByteArray(4 << 20, 'b')};
            for (int n = 0;; ++n) {
                const char mark = 'x';
                if (n > 0 && ::write(done[1], &mark, 1) != 1)
                    ::_exit(1);
                QString error;
                CGlobal::replaceFile(target, payloads[n % 2], error);
            }
        }
        ::close(done[1]);
        char fill = 0;
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(::read(done[0], &fill, 1), 1);
        // The next write has begun; its temporary file is there.
        const QDir directory(QString::fromStdString(dir.path()));
        for (int wait = 0; wait < 100000 && directory.entryList(QDir::Files).size() < 2; ++wait)
            ::usleep(10);
        const bool leftover = directory.entryList(QDir::Files).size() == 2;
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::close(done[0]);

        if (!leftover)
            ADD_FAILURE() << "the kill came after the rename: no leftover to remove";
        CGlobal::removeReplaceLeftovers(QString::fromStdString(dir.path()));
        EXPECT_EQ(listing(dir.path()), "CKIVData.json\n");
        const std::string content = kivtest::readFile(dir.file("CKIVData.json"));
        ASSERT_EQ(content.size(), size_t(4 << 20));
        EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos) << "one whole write";
    }
}

// A file the tool writes for itself (a log, a results file): 0600 whatever
// the umask, never written through a link or into a file another user
// holds; such a thing at its place is replaced, anything else refused.
TEST(FilesInSandbox, PrivateFilesAreNeverWrittenThroughALink)
{
    const std::string path = "/var/tmp/pf/F";
    struct Case {
        const char* name;
        const char* setUp;  // run as root in a fresh /var/tmp/pf
        bool append;
        bool opened;
        bool replaced;
        const char* content;  // the file's content after "new\n" was written
    } cases[] = {
        {"missing", "", true, true, false, "new\n"},
        {"its own, wider", "printf 'old\\n' > F && chmod 0644 F", true, true, false, "old\nnew\n"},
        {"its own, emptied", "printf 'old\\n' > F && chmod 0666 F", false, true, false, "new\n"},
        {"a link", "ln -s /var/tmp/pf-victim F", true, true, true, "new\n"},
        {"a dangling link", "ln -s /var/tmp/pf-none F", false, true, true, "new\n"},
        {"a second name", "ln /var/tmp/pf-victim F", true, true, true, "new\n"},
        {"another user's", "printf 'old\\n' > F && chown 65534 F", true, true, true, "new\n"},
        {"a FIFO", "mkfifo F", true, false, false, nullptr},
        {"a directory", "mkdir F", true, false, false, nullptr},
    };
    const mode_t before = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sh(std::string("rm -rf /var/tmp/pf /var/tmp/pf-none && mkdir -p /var/tmp/pf && "
                                 "echo victim > /var/tmp/pf-victim && chmod 0644 /var/tmp/pf-victim && "
                                 "cd /var/tmp/pf && ") +
                     (*c.setUp ? c.setUp : "true")),
                  0);
        QString error;
        bool replaced = !c.replaced;
        const int fd = CGlobal::openPrivateFile(QString::fromStdString(path), c.append, error, &replaced);
        EXPECT_EQ(fd >= 0, c.opened) << error.toStdString();
        if (fd >= 0) {
            EXPECT_TRUE(CGlobal::writeAll(fd, "new\n"));
            ::close(fd);
            EXPECT_EQ(replaced, c.replaced);
            EXPECT_EQ(kivtest::readFile(path), c.content);
            EXPECT_EQ(kivtest::run("stat -c '%F %u %a %h' " + path).output, "regular file 0 600 1\n");
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
        EXPECT_EQ(kivtest::run("stat -c '%a' /var/tmp/pf-victim; cat /var/tmp/pf-victim").output,
                  "644\nvictim\n");
        EXPECT_FALSE(kivtest::fileExists("/var/tmp/pf-none"));
    }
    ::umask(before);
    sh("rm -rf /var/tmp/pf /var/tmp/pf-victim");
}
