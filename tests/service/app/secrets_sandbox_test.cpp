// The command line that other users of the host see (/proc/<pid>/cmdline)
// while the installed executable runs: the password and the user information
// of a URL are wiped from it once the program has started. The run is held up
// by a processor that does not answer (the simulator's drop fault). What a
// command leaves on disk is root's only, whatever umask its caller had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/rest/interfacefixture.h"
#include "support/testsupport.h"

namespace {

class Secrets : public resttest::InterfaceTest {};

TEST_F(Secrets, PasswordsLeaveTheVisibleCommandLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string secret;
        std::string shown;  // the visible command line, NULs as blanks
    } cases[] = {
        {{"-set", "zemusername=admin", "zempassword=TopSecret9"},
         "TopSecret9",
         "/opt/kiv/bin/kiv -set zemusername=admin zempassword=********** "},
        {{"-set", "baselineuri=https://user:Hidden7@depot.example/tav.iso"},
         "Hidden7",
         "/opt/kiv/bin/kiv -set baselineuri=https://************@depot.example/tav.iso "},
    };
    fault(R"("kind":"drop","count":0)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        std::vector<std::string> storage = {"/opt/kiv/bin/kiv"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : storage)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::chdir("/opt/kiv/bin");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Once the program runs (its first log file), and for as long as it
        // waits for the processor.
        std::string shown;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shown = kivtest::readFile("/proc/" + std::to_string(child) + "/cmdline");
            for (char& byte : shown)
                byte = byte ? byte : ' ';
            if (i >= 20 && shown.find("/opt/kiv/bin/kiv") == 0)
                break;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        EXPECT_EQ(shown, c.shown);
    }
}

// With the umask 000 of its caller, what a command makes is root's only:
// the log directory (0755 as installed), its logs, the mirror and the
// database. A link planted at the log's place is not written through.
TEST_F(Secrets, UnderAnOpenUmaskWhatACommandMakesIsRootsOnly)
{
    ASSERT_EQ(kivtest::run("rm -rf /opt/kiv/tmp/* /tmp/stagingdirectory && chmod 0755 /opt/kiv/tmp && "
                           "echo untouched > /etc/kiv-victim && chmod 0644 /etc/kiv-victim && "
                           "ln -s /etc/kiv-victim /opt/kiv/tmp/kiv_1.log")
                  .exitCode,
              0);
    const kivtest::CommandResult r = kivtest::run(
        "cd /opt/kiv/bin && umask 000 && faketime -f '+0 x50' /opt/kiv/bin/kiv -status < /dev/null 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(kivtest::readFile("/etc/kiv-victim"), "untouched\n");
    EXPECT_EQ(
        kivtest::run("stat -c '%F %a' /opt/kiv/tmp /opt/kiv/tmp/kiv_1.log /opt/kiv/tmp/database.log").output,
        "directory 700\nregular file 600\nregular file 600\n");
    EXPECT_EQ(
        kivtest::run("find /opt/kiv/tmp /opt/kiv/vital -mindepth 1 -newer /etc/kiv-victim -perm /077").output,
        "")
        << "open to group or others";
    EXPECT_NE(kivtest::readFile("/opt/kiv/tmp/kiv_1.log")
                  .find("A new log file replaced the link or foreign file at /opt/kiv/tmp/kiv_1.log"),
              std::string::npos);
}

}  // namespace
