// Shell command lines and child processes, with real programs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/rerun.h"
#include "support/testsupport.h"

namespace {

// Decodes the bytes as UTF-8, so the two bytes c3 a9 become one character. The test helpers give
// std::string paths, while CGlobal takes QString.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Processes whose parent is this one, zombies included, and processes whose
// command line holds the marker.
int childrenOfThisProcess()
{
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read after the last one: "812 (a) b) Z 700" gives state Z and parent 700. A
        // process that ended since readdir leaves the line empty and is skipped here.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state;
        int ppid = 0;
        // The state is read only to step over it. A zombie therefore counts, and a result of 0
        // means that every child has been reaped.
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            ++count;
    }
    closedir(proc);
    return count;
}

// A sleep argument no other process on the machine holds: copies of this
// test run at the same time (other builds) sleep with their own numbers,
// "97", this process's id in seven digits, "." and the suffix.
std::string sleepMarker(const std::string& suffix = "")
{
    char text[32];
    // Process 4321 gives "970004321.", and with suffix "1" the argument is "970004321.1", which
    // sleep reads as some 30 years. The dot closes the id, so the marker without a suffix matches
    // the sleeps of all suffixes of this process.
    std::snprintf(text, sizeof text, "97%07d.", static_cast<int>(getpid()));
    return text + suffix;
}

// Looks for the marker anywhere in a command line, so a shell whose command text holds it counts
// as well as the sleep itself.
bool processWithArgument(const std::string& marker)
{
    bool found = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string cmdline = kivtest::readFile(std::string("/proc/") + entry->d_name + "/cmdline");
        if (cmdline.find(marker) != std::string::npos)
            found = true;
    }
    closedir(proc);
    return found;
}

TEST(SystemCommand, DecodesTheWaitStatus)
{
    kivtest::LogCapture log;
    EXPECT_EQ(CGlobal::runSystemCommand("exit 3", true), 3u);
    // The log shows the raw wait status first, 3 * 256 = 768, and then the decoded code 3.
    EXPECT_TRUE(log.has("INFO", "System command completed with return code (768)"));
    EXPECT_TRUE(log.has("INFO", "The operation return code is : (3)"));
    // $$ is the shell's own id, so the shell itself dies of the signal. Here the result is the
    // bare signal number, 9, unlike the 128 + signal of runProcessWithTimeout.
    EXPECT_EQ(CGlobal::runSystemCommand("kill -9 $$", true), 9u);
    EXPECT_EQ(CGlobal::runSystemCommand("kill -TERM $$", false), 15u);
    // 127 is the shell's own status for a command it cannot find.
    EXPECT_EQ(CGlobal::runSystemCommand("no-such-program-here > /dev/null 2>&1", false), 127u);
    EXPECT_EQ(CGlobal::runSystemCommand("true", false), 0u);
    EXPECT_EQ(log.count("INFO", "The operation return code is : (9)"), 1);
    EXPECT_EQ(log.count("INFO", "The operation return code is : (15)"), 0);  // not logged
}

TEST(SystemCommand, PassesTheCommandAsUtf8)
{
    kivtest::TempDir dir;
    // The euro sign has no Latin-1 form, so a command converted that way would create a file of
    // another name. The space makes the quoting necessary too.
    const QString name = q(dir.file("caf\xc3\xa9 \xe2\x82\xac.txt"));
    EXPECT_EQ(CGlobal::runSystemCommand("echo x > " + CGlobal::shellQuote(name), false), 0u);
    EXPECT_TRUE(kivtest::fileExists(dir.file("caf\xc3\xa9 \xe2\x82\xac.txt")));
}

TEST(ShellQuote, EveryHostileTextArrivesAsOneWord)
{
    EXPECT_EQ(CGlobal::shellQuote("/dev/null"), "/dev/null");
    EXPECT_EQ(CGlobal::shellQuote("a-b_c.d:e,f=g+h@i%j"), "a-b_c.d:e,f=g+h@i%j");
    // Without the quotes an empty argument would vanish from the command line instead of arriving
    // as an empty word.
    EXPECT_EQ(CGlobal::shellQuote(""), "''");
    // A single quote cannot be escaped inside single quotes: the text closes the quotes after
    // "it", adds an escaped quote and opens them again for "s".
    EXPECT_EQ(CGlobal::shellQuote("it's"), "'it'\\''s'");
    kivtest::TempDir dir;
    // Several words below would create this file if the shell ran any part of them, so one check
    // after the loop covers them all.
    const std::string canary = dir.file("ran");
    const std::vector<std::string> words = {
        "a b",
        "it's",
        "x;touch " + canary,
        "$(touch " + canary + ")",
        "`touch " + canary + "`",
        "line\nnext",
        "*",
        "~",
        "-n",
        "caf\xc3\xa9",
        "'",
        "\\",
        "a\"b",
        "${HOME}",
        "x|y&z>w<v",
    };
    for (const std::string& word : words) {
        QByteArray output;
        // printf repeats its format for each further argument, so a split "a b" would print
        // "[a][b]". The brackets also keep blanks at the ends of a word from execCommand's
        // trimming.
        ASSERT_TRUE(CGlobal::execCommand("printf '[%s]' " + CGlobal::shellQuote(q(word)), output)) << word;
        EXPECT_EQ(output.toStdString(), "[" + word + "]");
    }
    EXPECT_FALSE(kivtest::fileExists(canary));
}

TEST(ExecCommand, OutputIsTrimmedAndEmptyOutputFails)
{
    kivtest::LogCapture log;
    QByteArray output = "before";
    EXPECT_TRUE(CGlobal::execCommand("printf '  12345\\n'", output));
    EXPECT_EQ(output, "12345");
    output = "before";
    // Exit status 0 is not enough: a command that prints nothing counts as failed, and the record
    // then shows return code (0).
    EXPECT_FALSE(CGlobal::execCommand("true", output));
    EXPECT_TRUE(log.has("ERROR", "The command true failed with return code (0)"));
    // A failing command still hands back what it printed, without its standard error.
    EXPECT_FALSE(CGlobal::execCommand("echo partial; echo oops >&2; exit 3", output));
    EXPECT_EQ(output, "partial");
    EXPECT_TRUE(
        log.has("ERROR", "The command echo partial; echo oops >&2; exit 3 failed with return code (3)"));

    // Without a shell: the arguments reach the program as they are.
    EXPECT_TRUE(CGlobal::execCommand("printf", {"%s|%s", "a b", "$(x)"}, output));
    // A shell would have tried to run x; here the text arrives unchanged, and "a b" stays one
    // argument.
    EXPECT_EQ(output, "a b|$(x)");
    EXPECT_FALSE(CGlobal::execCommand("/no/such/program", {}, output));
}

TEST(RunToFile, AppendsTheRedirectionAndReadsTheFile)
{
    kivtest::LogCapture log;
    QString command = "echo hello";
    QByteArray output = "kept";
    EXPECT_TRUE(CGlobal::runToFile(command, output, "/dev/null", true));
    // The caller's string itself is extended, which is why command is set anew before each further
    // call; otherwise a second redirection would follow the first.
    EXPECT_EQ(command, "echo hello > /dev/null");
    EXPECT_EQ(output, "");
    // The last argument asks for the file to be removed after reading, but the device must stay: a
    // run as root could really delete it.
    EXPECT_TRUE(kivtest::fileExists("/dev/null"));

    kivtest::TempDir dir;
    // The space, the quote and the semicolon would break the redirection if the file name were not
    // quoted.
    const std::string file = dir.file("out put's;.txt");
    kivtest::writeFile(file, "stale");
    command = "printf 'a\\nb\\n'";
    EXPECT_TRUE(CGlobal::runToFile(command, output, q(file), false));
    // The final newline stays, whereas execCommand would trim it.
    EXPECT_EQ(output, "a\nb\n");
    EXPECT_EQ(kivtest::readFile(file), "a\nb\n");
    command = "echo again";
    EXPECT_TRUE(CGlobal::runToFile(command, output, q(file), true));
    EXPECT_EQ(output, "again\n");
    EXPECT_FALSE(kivtest::fileExists(file));

    output = "kept";
    command = "echo x";
    // The shell cannot create a file in a missing directory, so there is nothing to read and
    // output keeps its value.
    EXPECT_FALSE(CGlobal::runToFile(command, output, q(dir.file("no/dir/f")), true));
    EXPECT_EQ(output, "kept");
    EXPECT_TRUE(log.has("ERROR", "Could not open the file : " + dir.file("no/dir/f")));
}

TEST(ChildProcess, ResultsWhateverTheExitCode)
{
    kivtest::TempDir dir;
    QByteArray output;
    QByteArray errors = "junk";
    // No exit status can be -7, so a value left untouched is told from one that was set.
    int exitCode = -7;
    // True means that the child ran to its end, not that it succeeded: the 3 comes back in
    // exitCode. Both texts are trimmed.
    EXPECT_TRUE(CGlobal::runProcessWithTimeout(q(dir.path()), "sh", {"-c", "pwd; echo ' err ' >&2; exit 3"},
                                               output, errors, exitCode, 300000));
    EXPECT_EQ(output.toStdString(), dir.path());
    EXPECT_EQ(errors, "err");
    EXPECT_EQ(exitCode, 3);
    // A child ended by a signal: 128 + the signal, never the signal's number
    // as if the program had exited with it; signalled tells it from an exit.
    bool signalled = false;
    EXPECT_TRUE(CGlobal::runProcessWithTimeout("", "sh", {"-c", "exit 137"}, output, errors, exitCode, 300000,
                                               &signalled));
    EXPECT_EQ(exitCode, 137);
    EXPECT_FALSE(signalled);
    for (int signal : {9, 16, 1}) {
        SCOPED_TRACE(signal);
        EXPECT_TRUE(CGlobal::runProcessWithTimeout("", "sh",
                                                   {"-c", q("kill -" + std::to_string(signal) + " $$")},
                                                   output, errors, exitCode, 300000, &signalled));
        EXPECT_EQ(exitCode, 128 + signal);
        EXPECT_TRUE(signalled);
        // The same run without the optional last argument must give the same code.
        EXPECT_TRUE(CGlobal::runProcessWithTimeout("", "sh",
                                                   {"-c", q("kill -" + std::to_string(signal) + " $$")},
                                                   output, errors, exitCode, 300000));
        EXPECT_EQ(exitCode, 128 + signal);
    }

    // runProcess hands back no exit code: status 1 still gives true, and the error text does not
    // get into output.
    EXPECT_TRUE(CGlobal::runProcess("", "sh", {"-c", "echo out; echo err >&2; exit 1"}, output, 300000));
    EXPECT_EQ(output, "out");

    // Standard error merged into the output; the error text handed back empty.
    errors = "junk";
    EXPECT_TRUE(
        CGlobal::runProcessWithOutput("", "sh", {"-c", "echo only-errors >&2"}, output, errors, 300000));
    EXPECT_EQ(output, "only-errors");
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(childrenOfThisProcess(), 0);
}

TEST(ChildProcess, ProgramThatCannotStartFailsAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray output = "kept";
    QByteArray errors = "kept";
    int exitCode = -7;
    EXPECT_FALSE(CGlobal::runProcess("", "/no/such/program", {}, output, 300000));
    EXPECT_FALSE(
        CGlobal::runProcessWithTimeout("", "/no/such/program", {}, output, errors, exitCode, 300000));
    EXPECT_FALSE(CGlobal::runProcess("/no/such/directory", "true", {}, output, 300000));
    EXPECT_FALSE(CGlobal::runProcessWithTerminal("", "/no/such/program", {}, 300000));
    // Each call allows 300 s, so four failures within 10 s show that none of them waited for its
    // limit.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(output, "kept");
    EXPECT_EQ(exitCode, -7);
}

TEST(ChildProcess, UpdateManagerGetsItsRootVariableAndInputLine)
{
    // The child reports its root variables, the first input line and whether
    // its standard input is still open after that line.
    const QString script = QStringLiteral(
        "import os, select, sys\n"
        "line = sys.stdin.readline()\n"
        "ready = select.select([sys.stdin], [], [], 0.3)[0]\n"
        "print('LOQ_ROOT=%s' % os.environ.get('LOQ_ROOT', '-'))\n"
        "print('QVLOQ_ROOT=%s' % os.environ.get('QVLOQ_ROOT', '-'))\n"
        "print('MARK=%s' % os.environ.get('KIVTEST_MARK', '-'))\n"
        "print('line=[%s]' % line.rstrip('\\n'))\n"
        "print('stdin=%s' % ('closed' if ready and sys.stdin.read() == '' else 'open'))\n"
        "sys.stderr.write('progress\\n')\n"
        "sys.exit(4)\n");
    // Set in this process to show that the child's environment is the inherited one with the root
    // variable added, not a new one.
    setenv("KIVTEST_MARK", "inherited", 1);
    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    ASSERT_TRUE(CGlobal::runUpdateManager("", "/usr/bin/python3", {"-c", script}, "y", output, errors,
                                          exitCode, 300000, "/opt/root dir", true));
    // The last argument chose LOQ_ROOT; false chooses QVLOQ_ROOT. "open" means that nothing
    // arrived within 0.3 s: a closed input would be ready at once and read as empty.
    EXPECT_EQ(output, "LOQ_ROOT=/opt/root dir\nQVLOQ_ROOT=-\nMARK=inherited\nline=[y]\nstdin=open");
    EXPECT_EQ(errors, "progress");
    EXPECT_EQ(exitCode, 4);

    ASSERT_TRUE(CGlobal::runUpdateManager("", "/usr/bin/python3", {"-c", script}, "-s 1", output, errors,
                                          exitCode, 300000, "/r", false));
    EXPECT_EQ(output, "LOQ_ROOT=-\nQVLOQ_ROOT=/r\nMARK=inherited\nline=[-s 1]\nstdin=open");

    ASSERT_TRUE(CGlobal::runUpdateManager("", "/usr/bin/python3", {"-c", script}, "", output, errors,
                                          exitCode, 300000, "", true));
    // An empty root sets neither variable. The empty input is still sent as a line, because
    // readline returned while the input stayed open.
    EXPECT_EQ(output, "LOQ_ROOT=-\nQVLOQ_ROOT=-\nMARK=inherited\nline=[]\nstdin=open");
    unsetenv("KIVTEST_MARK");

    // A signal's death is 128 + the signal, in both runs: SIGHUP must not
    // read as exit status 1, nor SIGQUIT as 3.
    struct {
        const char* signal;
        int exitCode;
    } deaths[] = {{"HUP", 129}, {"QUIT", 131}, {"KILL", 137}};
    for (const auto& d : deaths) {
        const QStringList arguments = {"-c", QString("kill -%1 $$").arg(d.signal)};
        ASSERT_TRUE(
            CGlobal::runUpdateManager("", "sh", arguments, "", output, errors, exitCode, 300000, "", true));
        EXPECT_EQ(exitCode, d.exitCode) << d.signal;
        ASSERT_TRUE(CGlobal::runProcessWithTimeout("", "sh", arguments, output, errors, exitCode, 300000));
        EXPECT_EQ(exitCode, d.exitCode) << d.signal << ", runProcessWithTimeout";
    }
    ASSERT_TRUE(CGlobal::runUpdateManager("", "sh", {"-c", "exit 129"}, "", output, errors, exitCode, 300000,
                                          "", true));
    // A plain exit with 129 gives the same number as a death by SIGHUP, so exitCode alone does not
    // tell them apart.
    EXPECT_EQ(exitCode, 129);
    EXPECT_EQ(childrenOfThisProcess(), 0);
}

TEST(ChildProcess, TerminalVariableAndDetachedStart)
{
    kivtest::TempDir dir;
    EXPECT_TRUE(CGlobal::runProcessWithTerminal(q(dir.path()), "sh",
                                                {"-c", "echo \"$TERM\" > term.txt; exit 2"}, 300000));
    EXPECT_EQ(kivtest::readFile(dir.file("term.txt")), "vt100\n");

    qint64 pid = 0;
    // The rename makes pid.txt appear complete, so the wait below, at most 500 * 10 ms, cannot
    // read a half-written number. The match shows that pid is the program's own id, not that of a
    // process in between.
    ASSERT_TRUE(CGlobal::startDetached(
        q(dir.path()), "sh", {"-c", "echo $$ > pid.tmp; mv pid.tmp pid.txt; echo out; echo err >&2"}, &pid));
    for (int i = 0; i < 500 && !kivtest::fileExists(dir.file("pid.txt")); ++i)
        CGlobal::sleepMs(10);
    EXPECT_EQ(kivtest::readFile(dir.file("pid.txt")), std::to_string(pid) + "\n");
    EXPECT_FALSE(CGlobal::startDetached("", "/no/such/program", {}, &pid));
    // Not a child of this process: nothing to reap.
    EXPECT_EQ(childrenOfThisProcess(), 0);
}

TEST(ProcessAlive, SignalZeroProbe)
{
    EXPECT_TRUE(CGlobal::isProcessAlive(getpid()));
    // For kill, 0 means the caller's process group and -1 every process it may signal. Both probes
    // could succeed, so such numbers must be refused beforehand.
    EXPECT_FALSE(CGlobal::isProcessAlive(0));
    EXPECT_FALSE(CGlobal::isProcessAlive(-1));
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Reaping comes first, since a zombie still answers signal 0 and would count as alive.
    waitpid(child, &status, 0);
    EXPECT_FALSE(CGlobal::isProcessAlive(child));

    // A process that may not be signalled (EPERM) counts as alive.
    if (getuid() != 0)
        return;
    // Giving up root cannot be undone, so a child does it. Its exit status 2 marks a failed
    // setuid, 1 a wrong answer, and _exit keeps it from running the test program's exit handlers.
    const pid_t probe = fork();
    if (probe == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        _exit(CGlobal::isProcessAlive(1) ? 0 : 1);
    }
    waitpid(probe, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LogHexBytes, LowerCaseWithoutLeadingZeros)
{
    kivtest::LogCapture log;
    const unsigned char bytes[] = {0x1f, 0x0a, 0x00, 0xff};
    CGlobal::logHexBytes(bytes, 4);
    // A length of 0 still writes a record, with nothing after the colons.
    CGlobal::logHexBytes(bytes, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find(":: 1f a 0 ff\n"), std::string::npos);
    EXPECT_NE(text.find(":: \n\n"), std::string::npos);
}

// The long waits, run by the test below with the clock sped up.
TEST(FakeClockProcess, FinishTimeOutKillsTheChild)
{
    // At normal speed the limits below would add up to more than 20 minutes.
    if (!kivtest::underFaketime())
        GTEST_SKIP() << "run by ChildProcess.TimeOutsUnderFaketime";
    kivtest::LogCapture log;
    QByteArray output = "kept";
    QByteArray errors = "kept";
    int exitCode = -7;
    EXPECT_FALSE(
        CGlobal::runProcessWithTimeout("", "sleep", {q(sleepMarker("1"))}, output, errors, exitCode, 600000));
    EXPECT_TRUE(log.has("INFO", "Timeout occurred = 600000"));
    EXPECT_EQ(output, "kept");
    EXPECT_EQ(errors, "kept");
    EXPECT_EQ(exitCode, -7);
    EXPECT_FALSE(processWithArgument(sleepMarker("1")));

    EXPECT_FALSE(CGlobal::runUpdateManager("", "sleep", {q(sleepMarker("2"))}, "x", output, errors, exitCode,
                                           300000, "/r", true));
    // The 600000 record above has another text, so this one is runUpdateManager's, and the count
    // must still be 1 after runProcess times out.
    EXPECT_EQ(log.count("INFO", "Timeout occurred = 300000"), 1);
    EXPECT_FALSE(CGlobal::runProcess("", "sleep", {q(sleepMarker("3"))}, output, 300000));
    EXPECT_EQ(log.count("INFO", "Timeout occurred = 300000"), 1);  // runProcess logs none

    // execCommand: 30 s from the start, then false without a record.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(CGlobal::execCommand(q("sleep " + sleepMarker("4")), output));
    EXPECT_GE(timer.elapsed(), 30000);
    EXPECT_EQ(log.count("ERROR", "The command sleep " + sleepMarker("4") + " failed with return code (9)"),
              0);
    // Without a suffix the marker finds any of the four sleeps, including one that outlived the
    // shell execCommand started.
    EXPECT_FALSE(processWithArgument(sleepMarker()));
    EXPECT_EQ(childrenOfThisProcess(), 0);
}

TEST(ChildProcess, TimeOutsUnderFaketime)
{
    if (kivtest::underFaketime())
        GTEST_SKIP();
    const kivtest::CommandResult result = kivtest::runUnderFaketime("FakeClockProcess.*", 1000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The exit code is also 0 when the test is skipped or the filter matches nothing, so the count
    // is checked. A second FakeClockProcess test would change this line to "2 tests".
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
