// ADDCERTIFICATE, CLEARCERTIFICATE and CLEARZEMCREDS against the simulator:
// the version gate, the prompts answered through a terminal (a pty on
// standard input, its own echo off, so that what shows is the program's
// echo alone), the connection test and the store with their outcomes, the
// password never shown or logged; the clear gates and the removals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/addcertificatecommandexecutor.h"
#include "commands/clearzemcredscommandexecutor.h"
#include "commands/deletecertificatecommandexecutor.h"
#include "lifecyclefixture.h"
#include "model/hintent.h"

namespace {

using namespace lifecycletest;

// Tests take the existence of this file as the sign that something was stored, and stored() reads
// the same record by its name.
const char kRecord[] = "/opt/kiv/vital/CKIVZemDetails.json";
const char kCertificate[] = "/opt/kiv/vital/kivclient.pem";
const char kPrivateKey[] = "/opt/kiv/vital/kivclient.key";
const char kKeyPassword[] = "k3y-Pass-phrase";
const char kTooOld[] =
    "Adding certificates is supported only for Zem 5 with version greater than or equal to 2.10\n";
const char kConnected[] =
    "Successfully connected to Zem. Use the command kiv -clearcertificate to clear stored Zem certificate.\n";
const char kPathPrompt[] = "Enter private key path :\n";
const char kAskPassword[] = "Does private key has an associated password(yes/no) :\n";
const char kPasswordPrompt[] = "Enter private key password :\n";

// A test sets the Zem version or state, queues the operator's lines with typed(), then runs add(),
// which reads them from standard input. Screen output, log and record are compared afterwards.
class Certificates : public LifecycleTest {
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
        unlink(kRecord);
        // Certificate and key stay on disk after the test, so the slow key generation is not
        // repeated while they exist. The key is made without a passphrase, so the runs that answer
        // "no" can use it as well.
        if (!kivtest::fileExists(kCertificate)) {
            const kivtest::CommandResult made = kivtest::run(
                std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kiv -keyout ") +
                kPrivateKey + " -out " + kCertificate + " 2>&1");
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        savedStdin_ = dup(STDIN_FILENO);
    }
    void TearDown() override
    {
        // The real input is restored before the master side is closed, so standard input never
        // refers to a terminal that has hung up.
        dup2(savedStdin_, STDIN_FILENO);
        close(savedStdin_);
        if (master_ >= 0)
            close(master_);
        clearerr(stdin);
        // Removes recursively because one test puts a directory at this path; if that test stops
        // early, unlink() could not clear it away.
        kivtest::run(std::string("rm -rf ") + kRecord);
        LifecycleTest::TearDown();
    }
    // Major and minor are set as separate numbers, which is what lets the gate tell 2.9 from 2.10.
    void version(int generation, int major, int minor)
    {
        setState("processor.generationNumber", std::to_string(generation));
        setState("processor.firmware", R"({"major":)" + std::to_string(major) + R"(,"minor":)" +
                                           std::to_string(minor) + R"(,"date":"2024-06-17"})");
    }
    // What the operator types, waiting on a terminal.
    void typed(const std::string& text)
    {
        // One terminal at a time: the master of the previous call is closed, and with it any lines
        // left unread there.
        if (master_ >= 0)
            close(master_);
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The grant and the unlock below must come before the slave side can be opened.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        struct termios mode;
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        // Only the echo is switched off. The terminal stays in line mode, so each read gets at
        // most one line and each prompt meets its own answer. This must precede the write, as
        // echoing happens when the bytes arrive.
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
        // All answers are queued at once and wait in the terminal until the program asks. The
        // master then stays open in the fixture, since closing it would hang up the line under the
        // reader.
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        dup2(slave, STDIN_FILENO);
        close(slave);
        clearerr(stdin);
    }
    // Passes a single name and value pair. Only under the name FILENAME is the value taken as the
    // certificate's path; the last step of the prompts test relies on that by passing another
    // name.
    Ran add(const std::string& name = "FILENAME", const std::string& certificate = kCertificate)
    {
        HIntentList parameters;
        HSharedPtr parameter(new CHIntent());
        parameter->setString(QStringLiteral("parameter_name"), QString::fromStdString(name));
        parameter->setString(QStringLiteral("parameter_value"), QString::fromStdString(certificate));
        parameters << parameter;
        CAddCertificateCommandExecutor executor(false, false, facade.get(), adapter.get(), parameters);
        return runExecutor(executor);
    }
    static std::string stored(const std::string& member)
    {
        return mirrortest::jq("CKIVZemDetails", "." + member);
    }

private:
    int savedStdin_ = -1;
    int master_ = -1;
};

TEST_F(Certificates, VersionGateBeforeAnyPrompt)
{
    // The parts are compared as numbers: 2.9 is too old and 2.10 is enough, though as decimals
    // they would order the other way. Generation 4 fails even with 2.72, and 3.0 passes although
    // its minor is below 10.
    struct Case {
        int generation, major, minor;
        bool allowed;
    } cases[] = {{4, 2, 72, false}, {5, 2, 5, false}, {5, 2, 9, false}, {5, 2, 10, true}, {5, 3, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + " " + std::to_string(c.major) + "." +
                     std::to_string(c.minor));
        version(c.generation, c.major, c.minor);
        // Allowed, the missing certificate ends it before the prompts.
        const Ran ran = add("FILENAME", "/opt/kiv/vital/none.pem");
        // The code tells the two endings apart: 15 comes from the gate, 1 from the missing
        // certificate behind it.
        EXPECT_EQ(ran.result, c.allowed ? 1 : 15);
        EXPECT_EQ(ran.out, c.allowed
                               ? "The file /opt/kiv/vital/none.pem is not present in the provided location\n"
                               : kTooOld);
    }
    // The version unreadable: the communication-failure text.
    unreachable();
    const Ran ran = add();
    EXPECT_EQ(ran.result, 15);
    // Searched for and not compared whole, because the communication failure may print more around
    // this sentence.
    EXPECT_NE(ran.out.find("The configuration changes for the command will be saved once the details are "
                           "provided\n"),
              std::string::npos)
        << ran.out;
    EXPECT_TRUE(log->has("ERROR", "Failed to get Zem version"));
}

TEST_F(Certificates, PromptsConnectionAndStore)
{
    // Blanks around the key path are trimmed; any "yes" asks for the
    // password, which is neither echoed nor logged.
    typed(std::string("  ") + kPrivateKey + "  \n  Yes please \n" + kKeyPassword + "\n");
    Ran ran = add();
    EXPECT_EQ(ran.result, 0);
    // The program echoes the path and the answer as typed, blanks included, while the password
    // prompt is followed by a bare newline.
    EXPECT_EQ(ran.out, std::string(kPathPrompt) + "  " + kPrivateKey + "  \n" + kAskPassword +
                           "  Yes please \n" + kPasswordPrompt + "\n" + kConnected);
    EXPECT_TRUE(log->has("INFO", "Adding the certificate"));
    EXPECT_EQ(stored("certificatepath"), std::string("\"") + kCertificate + "\"");
    EXPECT_EQ(ran.out.find(kKeyPassword), std::string::npos);
    EXPECT_EQ(log->text().find(kKeyPassword), std::string::npos);
    EXPECT_EQ(kivtest::readFile(kRecord).find(kKeyPassword), std::string::npos) << "kept enciphered";

    // No password: "y" and "no" do not ask.
    for (const char* answer : {"y", "no", ""}) {
        SCOPED_TRACE(answer);
        typed(std::string(kPrivateKey) + "\n" + answer + "\n");
        ran = add();
        // The expected text has no password prompt. A "y" is not enough to get one, and an empty
        // line counts as no.
        EXPECT_EQ(ran.out,
                  std::string(kPathPrompt) + kPrivateKey + "\n" + kAskPassword + answer + "\n" + kConnected);
    }

    // The key missing: nothing handed over.
    unlink(kRecord);
    // One line is enough here: the missing key ends the command before the question about a
    // password.
    typed("/opt/kiv/vital/nokey\n");
    ran = add();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kPathPrompt) +
                           "/opt/kiv/vital/nokey\n"
                           "The file /opt/kiv/vital/nokey is not present in the provided location\n");
    EXPECT_FALSE(kivtest::fileExists(kRecord));

    // Another option first: no certificate path at all (the blanks of the
    // message simplified).
    ran = add("OTHER");
    // No terminal input is prepared for this run, and its output holds no prompt: the command ends
    // before it asks anything.
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "The file is not present in the provided location\n");
}

TEST_F(Certificates, FailedConnectionOrStoreEndsWithOne)
{
    // The record cannot be written.
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(kRecord)));
    typed(std::string(kPrivateKey) + "\nno\n");
    Ran ran = add();
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kPathPrompt) + kPrivateKey + "\n" + kAskPassword +
                           "no\nError while saving certificate to database.\n");
    // rmdir() removes only an empty directory, so this also shows that the failed store left
    // nothing inside.
    ASSERT_TRUE(QDir().rmdir(QString::fromLatin1(kRecord)));

    // The connection test gets an error reply: the communication failure,
    // the set-up not blamed; refused by the processor: the hint to the
    // set-up. Nothing stored.
    struct Case {
        int status;
        const char* said;
    } cases[] = {
        {500,
         "The configuration changes for the command will be saved once the details are provided\nZem could "
         "not be reached: the certificate was not checked or saved.\n"},
        {401,
         "Zem connection was unsuccessful. Try again or verify Zem is in CAC mode and that this certificate "
         "has "
         "been imported\n"},
    };
    const std::string prompts = std::string(kPathPrompt) + kPrivateKey + "\n" + kAskPassword + "no\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Makes the simulator answer the manager's GET with the case's status; the empty list at
        // the end of the loop takes the rule away again.
        answers(R"([{"method":"GET","uri":"/redfish/v1/Managers/","status":)" + std::to_string(c.status) +
                R"(,"count":0}])");
        typed(std::string(kPrivateKey) + "\nno\n");
        ran = add();
        EXPECT_EQ(ran.result, 1);
        // The prompts, what the communication failure says, then the case's
        // own end.
        EXPECT_EQ(ran.out.rfind(prompts, 0), 0u) << ran.out;
        // The minimum guards the unsigned subtraction: if 40 characters were printed and 100
        // expected, the result is 0 instead of a huge offset that would make substr() throw, and
        // the comparison fails with the output shown.
        const size_t end = ran.out.size() - std::min(ran.out.size(), std::strlen(c.said));
        EXPECT_EQ(ran.out.substr(end), c.said) << ran.out;
        // Compares two truth values: the hint about the set-up has to be there for 401 and absent
        // for 500.
        EXPECT_EQ(ran.out.find("CAC mode and that") == std::string::npos, c.status != 401) << ran.out;
        EXPECT_FALSE(kivtest::fileExists(kRecord));
        answers("[]");
    }
}

TEST_F(Certificates, ClearGatesAndRemovals)
{
    // The states in which work is under way refuse, those at rest allow. "installing" in small
    // letters is refused too, so the comparison ignores case, while the message repeats the status
    // as stored.
    struct Case {
        const char* status;
        bool allowed;
    } cases[] = {{"Staging", false}, {"installing", false}, {"Activating", false},
                 {"Staged", true},   {"Idle", true},        {"InstalledPendingReboot", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The argument is a jq assignment; the raw string opens the quote around the status and
        // the last piece closes it.
        settings(std::string(R"(.RequestStatus = ")") + c.status + "\"");
        // Written anew in each round, because an allowed case removes the credentials and the next
        // one needs something to clear or to keep.
        ASSERT_EQ(adapter->updateZemCredentials(QStringLiteral("Administrator"),
                                                QStringLiteral("kiv-sim-password")),
                  0);
        CClearZEMCredsCommandExecutor credentials(false, false, facade.get());
        Ran ran = runExecutor(credentials);
        EXPECT_EQ(ran.result, c.allowed ? 0 : 1);
        EXPECT_EQ(ran.out, c.allowed ? std::string("Removed Zem credentials from database.\n")
                                     : std::string("Current deploy status is ") + c.status +
                                           ". Zem credentials cannot be cleared in this state\n");
        EXPECT_EQ(stored("username"), c.allowed ? "\"\"" : "\"Administrator\"");

        // No certificate is added in this test. The removal still succeeds in the allowed states,
        // as the record exists from the credentials stored above.
        CDeleteCertificateCommandExecutor certificate(false, false, facade.get(), adapter.get());
        ran = runExecutor(certificate);
        EXPECT_EQ(ran.result, c.allowed ? 0 : 1);
        EXPECT_EQ(ran.out, c.allowed ? std::string("Removed Zem certificate details from database.\n")
                                     : std::string("Current deploy status is ") + c.status +
                                           ". Zem certificates cannot be cleared in this state\n");
    }
    // No record at all: both removals fail.
    settings(R"(.RequestStatus = "Idle")");
    // Idle lets both commands through their gate, so the failures below come from the missing
    // record and not from the state.
    unlink(kRecord);
    CClearZEMCredsCommandExecutor credentials(false, false, facade.get());
    Ran ran = runExecutor(credentials);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "Unable to remove Zem credentials from database.\n");
    CDeleteCertificateCommandExecutor certificate(false, false, facade.get(), adapter.get());
    ran = runExecutor(certificate);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, "Unable to remove Zem certificate details from database.\n");
}

}  // namespace
