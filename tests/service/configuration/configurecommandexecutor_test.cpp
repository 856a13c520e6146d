// The configure command's gate and task walk, and the task run against the
// simulator's BLOB store and task pages: a program in pieces joined by their
// numbers, checked by gpg in a keyring of its own against the list of trusted
// signers, run by "python" (the stand-in that hands on to python3), and its
// states written as they change; the exit-code tables, the refused program
// names, a piece that cannot be read, tasks that are not pending.
#include <gtest/gtest.h>

#include "commandline/command.h"
#include "configurefixture.h"
#include "factory/commandexecutorfactory.h"

namespace {

using namespace configuretest;

// ProgramName has the form slash, BLOB namespace, slash, program name. "/tmp/biosActuatorZIP"
// therefore means the program biosActuatorZIP in the namespace "tmp", which pieces() fills by
// default, and not a file under the directory /tmp.
const char kBios[] = "/tmp/biosActuatorZIP";
const char kStorage[] = "/tmp/localStorageActuatorZIP";
// pieces() cuts the program in this order, the first half under the key ending in 1 and the rest
// under the one ending in 2. The signature covers the joined program, not the halves.
const std::vector<std::string> kTwoBiosPieces = {"biosActuatorZIP1", "biosActuatorZIP2"};
// One line as the test program records it: its working directory, a blank, its own path.
// os.getcwd() gives no trailing slash, so the last character of kWork is cut off for the first
// half and kept for the second. kWork must be defined earlier in the same translation unit, as it
// is in the fixture, or this would be built from an unset string.
const std::string kRanBios = kWork.substr(0, kWork.size() - 1) + " " + kWork + "biosActuatorZIP\n";
const std::string kRanStorage = kWork.substr(0, kWork.size() - 1) + " " + kWork + "localStorageActuatorZIP\n";

class Configure : public ConfigureTest {
protected:
    // A later call overwrites the pieces and the signature under the same names, so a test can
    // change the exit code halfway. A negative code makes the program end by that signal. Pieces
    // of the storage program have other keys and stay in place, so both programs can be stored at
    // once.
    void biosProgram(int exitCode) { pieces(program(exitCode), kTwoBiosPieces, "biosActuatorZIP", *trusted); }
    void storageProgram(int exitCode)
    {
        // One piece, under the program's own name.
        pieces(program(exitCode), {"localStorageActuatorZIP"}, "localStorageActuatorZIP", *trusted);
    }
};

TEST_F(Configure, GateOfflineOnlyAndSomethingAsked)
{
    tasks({task("bios", 1, kBios)});
    // The second argument turns offline off and server settings default to off, which is the
    // combination the gate refuses. The task planted above is pending and its type is asked for,
    // so the refusal comes from the mode alone.
    EXPECT_EQ(configure({{"options", "BIOS"}}, false),
              std::make_pair(
                  1, std::string("Configure Command, Mode is recognised as Online. Will not continue\n")));
    // The same refusal with silent set: the result is still 1, but the message is not printed.
    EXPECT_EQ(configure({{"options", "BIOS"}}, false, false, true), std::make_pair(1, std::string()));
    // Offline is the default here, so this call passes the mode gate and fails at the next one:
    // "other" names no known kind of task. The reason goes to the log and nothing to standard
    // output.
    EXPECT_EQ(configure({{"serversettings", ""}, {"options", "other"}}), std::make_pair(1, std::string()));
    EXPECT_TRUE(log->has("INFO", "None of the flags are set. Configure operation will not do anything."));

    // A stage run only, though BIOS was asked as well: no floppy here.
    biosProgram(0);
    EXPECT_EQ(configure({{"options", "bios"}, {"stage", ""}}).first, 1);
    EXPECT_TRUE(log->has("ERROR", "Floppy URI not found in TaskSettings."));
    EXPECT_EQ(runs(), "");
    // "m" is the MessageID that task() plants, so "Pending/m" shows that the entry was never
    // touched, not even set to Running.
    EXPECT_EQ(results(), (std::vector<std::string>{"Pending/m"}));
    EXPECT_EQ(blobCalls(), 0u);
}

TEST_F(Configure, AGoodProgramRunsWithItsStatesWrittenAtOnce)
{
    biosProgram(0);
    tasks({task("bios", 1, kBios)});
    // The mark sets where writtenStates() starts to look. It has to come after tasks(), whose own
    // writes to the pages are no part of the run.
    mark();
    EXPECT_EQ(configure({{"options", "bios"}}), std::make_pair(0, std::string()));
    EXPECT_EQ(runs(), kRanBios);
    const auto calls = kivtest::fakeCalls("python");
    // SetUp() cleared the recorded calls, so the one call is this run's. The assertion must stop
    // the test on a mismatch because calls[0] is used next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 1, calls[0].end()),
              (std::vector<std::string>{kWork + "biosActuatorZIP"}));
    // Running with an empty identifier, then the outcome; the console's copy follows each.
    EXPECT_EQ(writtenStates(0), (std::vector<std::string>{"Running/", "Activated/Success"}));
    EXPECT_EQ(writtenStates(0, true), (std::vector<std::string>{"Running/", "Activated/Success"}));
    EXPECT_EQ(results(true), (std::vector<std::string>{"Activated/Success"}));
    EXPECT_TRUE(log->has("INFO", "Aggregation of files done. File created in staging directory"));
    EXPECT_TRUE(log->has("INFO",
                         "Verification of the file biosActuatorZIP completed successfully. Proceeding to "
                         "configure the device."));
    // The keyring of the check is gone, root's own never saw the key.
    EXPECT_EQ(run("ls -A /opt/kiv/tmp | grep gnupg").output, "");
    EXPECT_NE(run("gpg --batch --list-keys " + trusted->fingerprint + " > /dev/null 2>&1").exitCode, 0);

    // With "serversettings": the console's list, read and written there only.
    tasks({task("bios", 1, kBios)});
    mark();
    EXPECT_EQ(configure({{"options", "bios"}, {"serversettings", ""}}, true, true).first, 0);
    EXPECT_EQ(writtenStates(0, true), (std::vector<std::string>{"Running/", "Activated/Success"}));
    EXPECT_TRUE(writtenStates(0).empty());
}

TEST_F(Configure, TasksRunByOrderAndTheFirstFailureEnds)
{
    biosProgram(0);
    storageProgram(0);
    // Order 2 at index 0 runs after Order 1 at index 1.
    tasks({task("bios", 2, kBios), task("storage", 1, kStorage)});
    EXPECT_EQ(configure({{"options", "bios,localstorage"}}).first, 0);
    // Programs append to the same file, so the concatenation checks the order of the runs: storage
    // first, then BIOS. results() below follows the positions in the list instead and could not
    // show that order.
    EXPECT_EQ(runs(), kRanStorage + kRanBios);
    EXPECT_EQ(results(), (std::vector<std::string>{"Activated/Success", "Activated/Success"}));

    // The later of two entries with one Order; a kind not asked for is passed over.
    run("rm -f " + kRuns);
    // No pieces are stored for "/tmp/other", so the walk would fail if the first entry were run.
    // It stays "Pending/m" while the second entry with Order 1 is activated. The storage entry is
    // left alone because the options name BIOS only.
    tasks({task("bios", 1, "/tmp/other"), task("bios", 1, kBios), task("storage", 2, kStorage)});
    EXPECT_EQ(configure({{"options", "BIOS"}}).first, 0);
    EXPECT_EQ(runs(), kRanBios);
    EXPECT_EQ(results(), (std::vector<std::string>{"Pending/m", "Activated/Success", "Pending/m"}));

    // The first failure ends the walk.
    run("rm -f " + kRuns);
    storageProgram(3);
    tasks({task("bios", 2, kBios), task("storage", 1, kStorage)});
    // Code 3 from the storage program, which has Order 1, ends the walk before the BIOS entry with
    // Order 2. The options are also written in mixed case and parted by a blank here, where the
    // call further up uses a comma.
    EXPECT_EQ(configure({{"options", "LocalStorage BIOS"}}).first, 1);
    EXPECT_EQ(runs(), kRanStorage);
    EXPECT_EQ(results(),
              (std::vector<std::string>{"Pending/m", "Failed/LssFailEstablishReadControllerNode"}));

    // Nothing to walk: no list, or no entry with all four fields.
    tasks({});
    EXPECT_EQ(configure({{"options", "bios"}}).first, 1);
    tasks({R"({"Properties":{"BaselineSettings":{"Type":"bios","ProgramName":"/tmp/biosActuatorZIP"}}})"});
    EXPECT_EQ(configure({{"options", "bios"}}).first, 1);
}

TEST_F(Configure, TasksNotPendingAreSkipped)
{
    biosProgram(0);
    tasks({task("bios", 1, kBios, "Running")});
    mark();
    // A skipped task counts as no failure: the result is 0 with a printed notice, and its state
    // "Running" is not written again.
    EXPECT_EQ(configure({{"options", "bios"}}),
              std::make_pair(
                  0, std::string("No configuration requested for bios; skipping configuration for bios\n")));
    EXPECT_TRUE(writtenStates(0).empty());
    EXPECT_EQ(runs(), "");
}

TEST_F(Configure, OnlyAGoodSignatureByATrustedSignerRuns)
{
    // The primary key of this pair may only certify, and its subkey signs. The fingerprint that
    // made the signature thus differs from the primary one that goes into the signer list. It is
    // made once, ahead of the table, because a case below captures it by reference.
    const Keys::Key subkeyed = keys->make("subkeyed", true);
    // arrange runs after a fresh SetUp() and a correctly signed program, so a case changes just
    // what it is about and the rest stays valid.
    const struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string logged;  // an ERROR record, or empty
        bool runs;
    } cases[] = {
        {"trusted", []() {}, "", true},
        {"tampered",
         [this]() { merge(R"({"blobStore":{"namespaces":{"tmp":{"biosActuatorZIP2":{"hex":"00"}}}}})"); },
         "The GPG verification of the file biosActuatorZIP failed", false},
        {"untrusted signer",
         [this]() {
             // The stranger's public key is staged too, so that gpg can check the signature and
             // find it good. What refuses the program is then the signer list, not a missing key.
             staged({stranger});
             pieces(program(0), kTwoBiosPieces, "biosActuatorZIP", *stranger);
         },
         "The signer " + stranger->fingerprint + " is not a trusted signer", false},
        {"no list", []() { run("rm -f " + kSigners); },
         "No trusted signer for configuration programs in /opt/kiv/vital/configure_signers.txt", false},
        {"empty list", []() { signers("# none yet\n\n"); },
         "No trusted signer for configuration programs in /opt/kiv/vital/configure_signers.txt", false},
        {"list writable by others", []() { signers(trusted->fingerprint + "\n", "666"); },
         "Signer list /opt/kiv/vital/configure_signers.txt refused: not a regular file written by root only",
         false},
        {"list through a link",
         []() {
             // The file behind the link holds the right fingerprint, so the link itself is the
             // reason for the refusal. The next SetUp() removes the link before it writes the
             // list; otherwise the write would go through it into elsewhere.txt.
             kivtest::writeFile("/opt/kiv/vital/elsewhere.txt", trusted->fingerprint + "\n");
             run("rm -f " + kSigners + " && ln -s /opt/kiv/vital/elsewhere.txt " + kSigners);
         },
         "No trusted signer for configuration programs in /opt/kiv/vital/configure_signers.txt", false},
        {"no keys staged", []() { run("rm -f " + kSignatures + "*.pub"); },
         "Unable to import any public key files or unable to read the location", false},
        {"signing subkey of a listed key, blanks and case aside",
         [this, &subkeyed]() {
             staged({&subkeyed});
             std::string grouped;
             // Writes the fingerprint in groups of four, as in "ABCD EF01 ...", and the list then
             // gets it in lower case. The signer must still be recognised, with a comment line
             // standing before it in the file.
             for (size_t i = 0; i < subkeyed.fingerprint.size(); i += 4)
                 grouped += subkeyed.fingerprint.substr(i, 4) + " ";
             signers("# the console's signer\n" + QString::fromStdString(grouped).toLower().toStdString() +
                     "\n");
             pieces(program(0), kTwoBiosPieces, "biosActuatorZIP", subkeyed);
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp() once for the whole test, so the loop calls it again for each
        // case. It puts back the signer list, the staged keys, the namespaces and the task pages
        // that the case before may have changed.
        SetUp();
        biosProgram(0);
        c.arrange();
        tasks({task("bios", 1, kBios)});
        mark();
        const auto [result, out] = configure({{"options", "bios"}});
        EXPECT_EQ(result, c.runs ? 0 : 1);
        EXPECT_EQ(runs(), c.runs ? kRanBios : "");
        // Running is written before the signature is checked, so a refused program shows two
        // states as well. Its MessageID is also what the command prints.
        EXPECT_EQ(writtenStates(0),
                  (std::vector<std::string>{
                      "Running/", c.runs ? "Activated/Success" : "Failed/SignatureValidationFailed"}));
        EXPECT_EQ(out, c.runs ? "" : "SignatureValidationFailed\n");
        if (!c.logged.empty()) {
            EXPECT_TRUE(log->has("ERROR", c.logged)) << log->text();
        }
        // The temporary keyring has to be gone after a refusal just as after a success.
        EXPECT_EQ(run("ls -A /opt/kiv/tmp | grep gnupg").output, "");
    }
}

TEST_F(Configure, ExitCodesByType)
{
    // One code can mean different things by type: 3 is BiosSettingFailApplySettings for BIOS and
    // LssFailEstablishReadControllerNode for storage. A code the type does not know gives
    // IncorrectExitCodeForConfigure, such as 5 for BIOS or the gap at 12 for storage.
    const struct {
        int code;
        const char* bios;
        const char* storage;
    } table[] = {
        {1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
        {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
        {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
        {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, "IncorrectExitCodeForConfigure", "LssReinitializeControllerFailed"},
        {6, "IncorrectExitCodeForConfigure", "LssInternalError"},
        {7, "IncorrectExitCodeForConfigure", "LssMultipleLogicalDrives"},
        {8, "IncorrectExitCodeForConfigure", "LssMismatchGuid"},
        {9, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupported"},
        {10, "IncorrectExitCodeForConfigure", "LssLogicalDriveAddFailed"},
        {11, "IncorrectExitCodeForConfigure", "LssSetPriorityNoneFailed"},
        {12, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
        {13, "IncorrectExitCodeForConfigure", "LssInternalErrorDuringExecution"},
        {14, "IncorrectExitCodeForConfigure", "LssWriteResultToBlobFailed"},
        {15, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupportedMorviDrivetype"},
        {101, "BiosSettingInternalError", "IncorrectExitCodeForConfigure"},
        {111, "IncorrectExitCodeForConfigure", "LssSetPriorityPrimaryFailed"},
        {170, "IncorrectExitCodeForConfigure", "LssNoLogicalDriveResent"},
        {171, "IncorrectExitCodeForConfigure", "LssTesselMismatchGuid"},
        {173, "IncorrectExitCodeForConfigure", "LssUnableDeleteLogicalDrive"},
        {201, "BiosWriteResultToBlobFailed", "IncorrectExitCodeForConfigure"},
        {255, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(CConfigureCommandExecutor::exitCodeToMessageId(row.code, "bios").toStdString(), row.bios);
        // "STORAGE" in capitals against "bios" in small letters: the type is compared without
        // regard to case.
        EXPECT_EQ(CConfigureCommandExecutor::exitCodeToMessageId(row.code, "STORAGE").toStdString(),
                  row.storage);
    }

    // Real runs: 16 is a success of a storage program only.
    const struct {
        const char* type;
        int code;
        const char* result;
    } runsOf[] = {{"bios", 16, "Failed/IncorrectExitCodeForConfigure"},
                  {"storage", 16, "Activated/Success"},
                  {"storage", 12, "Failed/IncorrectExitCodeForConfigure"},
                  {"BIOS", 201, "Failed/BiosWriteResultToBlobFailed"}};
    for (const auto& c : runsOf) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.code));
        // std::string compares case, so both spellings used in the table are listed. A missed one
        // would store the storage program under a BIOS entry.
        const bool bios = std::string(c.type) == "bios" || std::string(c.type) == "BIOS";
        if (bios)
            biosProgram(c.code);
        else
            storageProgram(c.code);
        tasks({task(c.type, 1, bios ? kBios : kStorage)});
        EXPECT_EQ(configure({{"options", "bios,localstorage"}}).first,
                  std::string(c.result) == "Activated/Success" ? 0 : 1);
        EXPECT_EQ(results(), (std::vector<std::string>{c.result}));
        EXPECT_TRUE(log->has("INFO", "The exitCode for the configure process is " + std::to_string(c.code)));
    }
}

// A program ended by a signal reported nothing: its number is no exit code
// of the tables (16 no storage success, 9 no storage mismatch, 1 no BIOS
// failure to load the settings), the task fails as one that did not run to
// its end.
TEST_F(Configure, AProgramEndedByASignalIsNoExitCode)
{
    const struct {
        const char* type;
        // Python leaves the default action of these three signals in place, so each ends the
        // process. A signal that Python handles or ignores, such as SIGINT or SIGPIPE, would not
        // fit this test.
        int signal;
    } runsOf[] = {{"storage", 16}, {"storage", 9}, {"bios", 1}};
    for (const auto& c : runsOf) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.signal));
        const bool bios = std::string(c.type) == "bios";
        if (bios)
            biosProgram(-c.signal);
        else
            storageProgram(-c.signal);
        tasks({task(c.type, 1, bios ? kBios : kStorage)});
        EXPECT_EQ(configure({{"options", "bios,localstorage"}}).first, 1);
        EXPECT_EQ(results(), (std::vector<std::string>{"Failed/UnableToRunScript"}));
        EXPECT_TRUE(
            log->has("INFO", "The configure process was ended by signal " + std::to_string(c.signal)));
        EXPECT_FALSE(log->has("INFO", "The exitCode for the configure process is"));
    }
}

// The program is written into the work directory and run from there: its
// missing levels are made private, and a level another could write, or a
// link, stops the task before anything is read or run.
TEST_F(Configure, TheWorkDirectoryIsRootsOwnAlongItsPath)
{
    const std::string staging = "/opt/kiv/tmp/stagingdirectory";
    // Without the trailing slash, because ln could not create the link under a name that ends in
    // one, and because the expected reasons quote the path this way.
    const std::string work = kWork.substr(0, kWork.size() - 1);
    biosProgram(0);
    run("rm -rf " + staging);
    tasks({task("bios", 1, kBios)});
    EXPECT_EQ(configure({{"options", "bios"}}).first, 0) << log->text();
    EXPECT_EQ(runs(), kRanBios);
    // Both levels were removed above, so the run had to create them itself. 700 must hold for the
    // upper one too, since whoever can write there could exchange the directory below.
    EXPECT_EQ(run("stat -c %a " + staging + " " + work).output, "700\n700\n");

    const struct {
        const char* what;
        std::string setUp;
        std::string reason;
    } refused[] = {
        {"others may write", "chmod 0777 " + work, work + " is writable by group or others"},
        {"a level others may write", "chmod 0777 " + staging, staging + " is writable by group or others"},
        {"a link", "rmdir " + work + " && mkdir -p /opt/elsewhere && ln -s /opt/elsewhere " + work,
         work + " is a link"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // If the case before left a link, rm -rf removes the link and not what it points to, so
        // /opt/elsewhere is named as well.
        run("rm -rf " + staging + " /opt/elsewhere " + kRuns);
        // With -p, the -m mode applies to the last directory only, and the level above gets its
        // mode from the umask. The case's own command then spoils a single point of the path.
        mustRun("mkdir -p -m 0700 " + work + " && " + c.setUp);
        tasks({task("bios", 1, kBios)});
        kivtest::clearFakeCalls();
        // blobCalls() counts requests of earlier runs too, so the check compares with the count
        // before this run rather than with zero.
        const size_t before = blobCalls();
        EXPECT_EQ(configure({{"options", "bios"}}).first, 1);
        EXPECT_EQ(results(), (std::vector<std::string>{"Failed/UnableToRunScript"}));
        EXPECT_TRUE(log->has("ERROR", "The work directory " + kWork + " cannot be used: " + c.reason));
        EXPECT_EQ(runs(), "");
        EXPECT_TRUE(kivtest::fakeCalls("python").empty());
        EXPECT_EQ(blobCalls(), before);
        EXPECT_EQ(run("ls -A /opt/elsewhere 2>/dev/null").output, "");
    }
    run("rm -rf /opt/elsewhere");
}

TEST_F(Configure, ElevenPiecesJoinInTheOrderOfTheirNumbers)
{
    // Eleven keys: the bare name, then 1 to 10. Sorting them as text would put 10 ahead of 2 and
    // join the program wrongly.
    std::vector<std::string> names{"biosActuatorZIP"};
    for (int i = 1; i <= 10; ++i)
        names.push_back("biosActuatorZIP" + std::to_string(i));
    // The filler is stored uncompressed, so the archive is longer than 20000 bytes and each of the
    // eleven pieces carries over 1800 bytes, except that the last may be shorter.
    const std::string whole = program(0, 20000);
    pieces(whole, names, "biosActuatorZIP", *trusted);
    // Listed in another order, and a stale piece of another program in place.
    setState("blobStore.namespaces.tmp", compact(Json::Value(state("blobStore.namespaces.tmp"))));
    mustRun("mkdir -p " + kWork + " && echo stale > " + kWork + "biosActuatorZIP5");
    tasks({task("bios", 1, kBios)});
    EXPECT_EQ(configure({{"options", "bios"}}).first, 0) << log->text();
    EXPECT_EQ(results(), (std::vector<std::string>{"Activated/Success"}));
    // The whole program is compared byte for byte, which would show a wrong order as well as the
    // stale text left in piece 5.
    EXPECT_EQ(kivtest::readFile(kWork + "biosActuatorZIP"), whole);

    // The name without a number comes first, then the numbers by value. x02 and x2 are both 2; x02
    // goes first although x2 stands ahead of it in the input, so the order does not depend on how
    // the pieces were listed.
    EXPECT_EQ(CConfigureCommandExecutor::sortPieces({"d/x10", "d/x2", "d/x", "d/x02", "d/x1"}),
              (QStringList{"d/x", "d/x1", "d/x02", "d/x2", "d/x10"}));
}

TEST_F(Configure, ProgramNamesThatAreNoPlainNamesAreRefusedBeforeAnyBlobCall)
{
    biosProgram(0);
    // These names lack a part or have a blank one, climb with dots, start with dashes like an
    // option, or hold a semicolon or blank. The namespace part is held to the same rule as the
    // program's name.
    for (const char* name :
         {"biosActuatorZIP", "/tmp/", "/tmp/ ", "/ /biosActuatorZIP", "/../biosActuatorZIP", "/tmp/..",
          "/tmp/.", "/tmp/--read", "/--read/biosActuatorZIP", "/tmp/;", "/tmp/biosActuatorZIP;reboot",
          "/tm p/biosActuatorZIP"}) {
        SCOPED_TRACE(name);
        tasks({task("bios", 1, name)});
        const size_t before = blobCalls();
        mark();
        EXPECT_EQ(configure({{"options", "bios"}}),
                  std::make_pair(1, std::string("InvalidConfigureScript\n")));
        EXPECT_EQ(blobCalls(), before);
        EXPECT_EQ(writtenStates(0), (std::vector<std::string>{"Running/", "Failed/InvalidConfigureScript"}));
    }
    // Two parts: nothing is listed, so nothing is read.
    tasks({task("bios", 1, "tmp/biosActuatorZIP")});
    // Without the leading slash the name is not refused as invalid. The task goes one step further
    // and fails with ScriptReadFromBlobFailed, still without a BLOB request.
    const size_t before = blobCalls();
    EXPECT_EQ(configure({{"options", "bios"}}), std::make_pair(1, std::string("ScriptReadFromBlobFailed\n")));
    EXPECT_EQ(blobCalls(), before);
    EXPECT_TRUE(log->has("ERROR", "Copy from Blob failed. No matching file found in staging path"));
    EXPECT_EQ(runs(), "");
}

TEST_F(Configure, APieceThatCannotBeReadFailsTheTask)
{
    // A good run leaves its pieces and program in the work directory.
    biosProgram(0);
    tasks({task("bios", 1, kBios)});
    // The rest of the test depends on what this run leaves behind, so a failure here must stop it.
    ASSERT_EQ(configure({{"options", "bios"}}).first, 0);
    ASSERT_TRUE(kivtest::fileExists(kWork + "biosActuatorZIP2"));

    // The listed namespace names a piece that "tmp" no longer has: the
    // piece of the earlier run does not stand in for it.
    merge(
        R"({"blobStore":{"namespaces":{"perm":{"biosActuatorZIP1":{"hex":"00"},"biosActuatorZIP2":{"hex":"00"}}}}})");
    setState("blobStore.namespaces.tmp.biosActuatorZIP2", "null");
    // Takes the namespace out, drops the key and puts the whole object back, so that the second
    // piece is absent rather than present with a null value.
    Json::Value tmp = state("blobStore.namespaces.tmp");
    tmp.removeMember("biosActuatorZIP2");
    setState("blobStore.namespaces.tmp", compact(tmp));
    run("rm -f " + kRuns);
    tasks({task("bios", 1, "/perm/biosActuatorZIP")});
    // The listing of "perm" gives both names, but the pieces are read from "tmp". The first is
    // still there and the second is not, so the error names biosActuatorZIP2.
    EXPECT_EQ(configure({{"options", "bios"}}), std::make_pair(1, std::string("ScriptReadFromBlobFailed\n")));
    EXPECT_TRUE(log->has("ERROR", "Copying of file biosActuatorZIP2 from Blob failed"));
    EXPECT_EQ(results(), (std::vector<std::string>{"Failed/ScriptReadFromBlobFailed"}));
    EXPECT_EQ(runs(), "");
    // The joined program of the good run must be gone too, or an old program would lie ready under
    // the name of the one that failed.
    EXPECT_FALSE(kivtest::fileExists(kWork + "biosActuatorZIP"));
}

TEST_F(Configure, FactoryRowByTheOfflineAndServerSettingsFlags)
{
    // Four combinations: the offline flag comes from the factory's constructor, the server
    // settings flag from the presence of the parameter, whose value is empty. "ServerSettings" in
    // mixed case must be found as well.
    for (bool offline : {false, true}) {
        for (const char* name : {"stage", "ServerSettings"}) {
            SCOPED_TRACE(std::string(name) + (offline ? " offline" : ""));
            CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), true, offline, false,
                                            false);
            HIntentList list = parameters({{"options", "bios"}, {name, ""}});
            CCommandExecutorSharedPtr made;
            ASSERT_TRUE(factory.createExecutor(CCommand::CMD_CONFIGURE, list, made, false));
            const auto* configure = dynamic_cast<CConfigureCommandExecutor*>(made.data());
            // The cast gives null if the factory made another kind of executor, and the checks
            // below would then read through a null pointer.
            ASSERT_NE(configure, nullptr);
            EXPECT_EQ(configure->offlineEnvironment(), offline);
            EXPECT_EQ(configure->serverSettings(), std::string(name) != "stage");
            EXPECT_TRUE(configure->backgroundRun());
        }
    }
}

}  // namespace
