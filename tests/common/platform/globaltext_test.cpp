// Versions, message identifiers, URL masking and the text and console helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "logging/logger.h"
#include "platform/global.h"
#include "platform/messageidtext.h"
#include "support/testsupport.h"

namespace {

TEST(Versions, NewerAndProduct)
{
    struct Case {
        const char* version;
        bool newer;
        bool product;
    };
    const Case cases[] = {
        {"2.9.2", true, false},   {"2.10.0", true, false},   {"3.0.0", true, false},
        {"2.9.1", false, true},   {"2.8.9", false, false},   {"2.9.1-7", false, true},
        {"2.9.1.0", false, true}, {"2.9.10", true, false},   {"2.9.x", false, false},
        {"", false, false},       {"1.99.99", false, false}, {"2.9.2-1", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CGlobal::isNewerVersion(c.version), c.newer) << c.version;
        EXPECT_EQ(CGlobal::isProductVersion(c.version), c.product) << c.version;
    }
}

TEST(MessageCodes, TableAndIdentifiers)
{
    EXPECT_EQ(messageIdText(34), "Success");
    EXPECT_EQ(messageIdText(126), "ComponentUptoDate");
    EXPECT_EQ(messageIdText(7), "ComponentFailedToDeploy");
    EXPECT_EQ(messageIdText(55), "StagingTimeOutOccurred");
    EXPECT_EQ(messageIdText(89), "ZemQueuedUpdateCompleted");
    EXPECT_EQ(messageIdText(92), "ZemQueuedUpdateInterrupted");
    for (int code : {6, 127, 0, -1, -34, 84, 85, 110, 72, 9, 60, 1000})
        EXPECT_EQ(messageIdText(code), QString()) << code;
    int count = 0;
    for (int code = -10; code < 300; ++code)
        count += messageIdText(code).isEmpty() ? 0 : 1;
    EXPECT_EQ(count, 76);

    QString id;
    EXPECT_EQ(CGlobal::messageId(34, id), 0);
    EXPECT_EQ(id, "KIV.2.9.1.Success");
    CGlobal::messageId(55, id);
    EXPECT_EQ(id, "KIV.2.9.1.StagingTimeOutOccurred");
    EXPECT_EQ(CGlobal::messageId(200, id), 0);
    EXPECT_EQ(id, "KIV.2.9.1.");
}

class MaskUriTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CGlobal::globalLogger = new CLogger(QStringLiteral("Global"), true, 3);
        CGlobal::globalLogger->init();
        CGlobal::globalLogFile = QString::fromStdString(dir.file("kiv_1.log"));
        CGlobal::globalLogger->addLogFile(CGlobal::globalLogFile, "KIV Log");
    }
    void TearDown() override { CGlobal::destroyLogger(); }
    std::string log() const { return kivtest::readFile(dir.file("kiv_1.log")); }
    kivtest::TempDir dir;
};

TEST_F(MaskUriTest, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://admin:s3cret@10.0.0.1/path/b.iso", "https://<********>10.0.0.1/path/b.iso"},
        {"https://admin:p@ss@host/x.iso", "https://<********>host/x.iso"},
        {"http://u:p@host/x", "http://<********>host/x"},
        {"HTTPS://user:secret@h/x.iso", "https://<********>h/x.iso"},
        {"Http://user:secret@h/x.iso", "http://<********>h/x.iso"},
        {"see http://u:p@h/x", "http://<********>h/x"},
        {"http://host/x.iso", "http://host/x.iso"},
        {"http://user@host/x.iso", "http://user@host/x.iso"},
        {"ftp://u:p@h/x", "ftp://u:p@h/x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        QString uri = QString::fromUtf8(c.in);
        CGlobal::maskUri(uri);
        EXPECT_EQ(uri.toStdString(), c.out) << c.in;
    }
    const std::string text = log();
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("secret@"), std::string::npos);
    EXPECT_NE(text.find("the masked uri is : https://<********>10.0.0.1/path/b.iso"), std::string::npos);
    EXPECT_EQ(text.find("http://host/x.iso"), std::string::npos) << "nothing is logged without a match";
}

TEST(StripEnclosing, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  [< Mode >]  ", "Mode"},   {"[<>]", ""}, {"[<a>]b>]", "a>]b"}, {"[<[<x>]", "[<x"},
        {"no markers", "no markers"},
    };
    for (const Case& c : cases) {
        QString text = c.in;
        const bool notEmpty = CGlobal::stripEnclosing(text, "[<", ">]");
        EXPECT_EQ(text.toStdString(), c.out) << c.in;
        EXPECT_EQ(notEmpty, !text.isEmpty());
        const QString input = c.in;
        EXPECT_EQ(CGlobal::stripEnclosing(input, "[<", ">]").toStdString(), c.out);
    }
}

// Feeds standard input from bytes and captures standard output.
class ConsoleTest : public ::testing::Test {
protected:
    void feed(const std::string& bytes)
    {
        kivtest::writeFile(dir.file("stdin"), bytes);
        savedStdin = dup(STDIN_FILENO);
        ASSERT_NE(std::freopen(dir.file("stdin").c_str(), "r", stdin), nullptr);
    }
    void TearDown() override
    {
        if (savedStdin >= 0) {
            dup2(savedStdin, STDIN_FILENO);
            close(savedStdin);
            clearerr(stdin);
        }
    }
    kivtest::TempDir dir;
    int savedStdin = -1;
};

TEST_F(ConsoleTest, ReadLineDecodesUtf8AndBackspaceRemovesWholeCharacters)
{
    feed("h\xc3\xa9\x7f\x7f\x7fx\xe2\x82\xac\xc3\xbc\x7fz\nrest");
    testing::internal::CaptureStdout();
    const QString line = CGlobal::readLineNoEcho("Name:", true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line, QString::fromUtf8("x\xe2\x82\xac"
                                      "z"));
    EXPECT_EQ(out,
              "Name:\n"
              "h\xc3\xa9\b \b\b \bx\xe2\x82\xac\xc3\xbc\b \bz\n");
}

TEST_F(ConsoleTest, ReadPasswordTrimsAndStopsAtEndOfInput)
{
    feed("  p\xc3\xa4ss w\xc3\xb6rd  ");
    testing::internal::CaptureStdout();
    const QString password = CGlobal::readPassword(QString());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(password, QString::fromUtf8("p\xc3\xa4ss w\xc3\xb6rd"));
    EXPECT_EQ(out, "Password: \n\n");
}

// A password prompt on a pseudo-terminal: the child reads the line with its
// standard input on the terminal and its standard output on a pipe, and sends
// what it read back on a second pipe.
class TerminalPrompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(result), 0);
    }
    void TearDown() override
    {
        for (int fd : {master, slave, out[0], out[1], result[0], result[1]})
            if (fd >= 0)
                close(fd);
    }
    void start()
    {
        std::fflush(nullptr);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(slave, STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            const QByteArray typed = CGlobal::readPassword("Secret: ").toUtf8();
            (void)!write(result[1], typed.constData(), typed.size());
            _exit(0);
        }
        close(slave);
        close(out[1]);
        close(result[1]);
        slave = out[1] = result[1] = -1;
    }
    bool echoes() const
    {
        struct termios now;
        return tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
    }
    bool echoTurnsOff() const
    {
        for (int i = 0; i < 500 && echoes(); ++i)
            usleep(10000);
        return !echoes();
    }
    // Reads until the end of input or until the text holds stopAt.
    static std::string drain(int fd, const std::string& stopAt = std::string())
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            if (!stopAt.empty() && text.find(stopAt) != std::string::npos)
                break;
        }
        return text;
    }
    int master = -1;
    int slave = -1;
    int out[2] = {-1, -1};
    int result[2] = {-1, -1};
    pid_t child = -1;
};

// The terminal stops echoing before the prompt shows: the child is held while
// writing its prompt (its output pipe is full) and echo must already be off;
// what is typed then is never echoed, and the terminal echoes again afterwards.
TEST_F(TerminalPrompt, NothingTypedAfterThePromptIsEchoed)
{
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'f');
    while (write(out[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(out[1], F_SETFL, 0);
    start();
    EXPECT_TRUE(echoTurnsOff()) << "echo still on while the prompt is written";
    const char typed[] = "  typed-secret \n";
    ASSERT_EQ(write(master, typed, std::strlen(typed)), static_cast<ssize_t>(std::strlen(typed)));
    const std::string shown = drain(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(drain(result[0]), "typed-secret");
    EXPECT_NE(shown.find("Secret: \n"), std::string::npos);
    EXPECT_EQ(shown.find("typed-secret"), std::string::npos);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[256];
    const ssize_t n = read(master, echoed, sizeof echoed);
    EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0).find("typed"), std::string::npos);
    EXPECT_TRUE(echoes()) << "terminal restored";
}

// An interrupt at the prompt ends the program with the terminal echoing again.
TEST_F(TerminalPrompt, AnInterruptAtThePromptRestoresTheTerminal)
{
    start();
    ASSERT_TRUE(echoTurnsOff());
    EXPECT_NE(drain(out[0], "Secret: ").find("Secret: "), std::string::npos);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(echoes());
}

TEST(Console, PrintToConsoleWritesUtf8)
{
    testing::internal::CaptureStdout();
    CGlobal::printToConsole(QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), true);
    CGlobal::printToConsole("no newline", false);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "gr\xc3\xbc\xc3\x9f\nno newline");
}

TEST(Directories, PointAtTheLogDirectoryWithoutCreatingIt)
{
    const bool existed = kivtest::fileExists("/opt/kiv/tmp");
    EXPECT_TRUE(CGlobal::initDirectories(QString()));
    EXPECT_EQ(CGlobal::logDirectory.filePath("a.log"), "/opt/kiv/tmp/a.log");
    EXPECT_EQ(CGlobal::workDirectory.filePath("w"), "/opt/kiv/tmp/w");
    EXPECT_EQ(kivtest::fileExists("/opt/kiv/tmp"), existed);
    QString temp;
    EXPECT_TRUE(CGlobal::tempPath(temp));
    EXPECT_EQ(temp, "/tmp");
    temp.clear();
    EXPECT_TRUE(CGlobal::defaultTempPath(temp));
    EXPECT_EQ(temp, "/tmp");
    EXPECT_TRUE(CGlobal::initLegacyToolDirectory());
    EXPECT_EQ(CGlobal::legacyToolDirectory.path(), "/opt/qv/qvkiv");
    EXPECT_TRUE(isSupportedGeneration);
    EXPECT_FALSE(CGlobal::isServiceProcess());
    CGlobal::serviceProcess = true;
    EXPECT_TRUE(CGlobal::isServiceProcess());
    CGlobal::serviceProcess = false;
}

TEST(Files, TextFilesAndRemoval)
{
    kivtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("t.txt"));
    EXPECT_TRUE(CGlobal::writeTextFile(QString::fromUtf8("\xc3\xa9t\xc3\xa9\nline2"), path));
    EXPECT_EQ(kivtest::readFile(dir.file("t.txt")), "\xc3\xa9t\xc3\xa9\nline2");
    QString content = "unchanged";
    EXPECT_TRUE(CGlobal::readTextFile(content, path));
    EXPECT_EQ(content, QString::fromUtf8("\xc3\xa9t\xc3\xa9\nline2"));
    content = "unchanged";
    EXPECT_FALSE(CGlobal::readTextFile(content, path + ".missing"));
    EXPECT_EQ(content, "unchanged");
    EXPECT_FALSE(CGlobal::writeTextFile("x", QString::fromStdString(dir.file("no/such/dir/f"))));
    // A write that cannot complete is reported.
    if (kivtest::fileExists("/dev/full")) {
        EXPECT_FALSE(CGlobal::writeTextFile(QString(100000, 'x'), "/dev/full"));
    }

    EXPECT_FALSE(CGlobal::removeFile(QString()));
    EXPECT_TRUE(CGlobal::removeFile(path + ".missing"));
    ASSERT_EQ(kivtest::run("chmod 0400 " + dir.file("t.txt")).exitCode, 0);
    EXPECT_TRUE(CGlobal::removeFile(path));
    EXPECT_FALSE(kivtest::fileExists(dir.file("t.txt")));
    // A link is removed itself; its target keeps its content and mode.
    kivtest::writeFile(dir.file("target"), "keep");
    ASSERT_EQ(
        kivtest::run("chmod 0400 " + dir.file("target") + " && ln -s target " + dir.file("link")).exitCode,
        0);
    EXPECT_TRUE(CGlobal::removeFile(QString::fromStdString(dir.file("link"))));
    EXPECT_FALSE(kivtest::fileExists(dir.file("link")));
    EXPECT_EQ(kivtest::run("stat -c %a " + dir.file("target")).output, "400\n");
}

}  // namespace
