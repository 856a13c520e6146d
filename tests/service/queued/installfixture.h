// What the installer tests share: a staging directory in the sandbox, the fake
// host tools' state and records (with each call's working directory), archives
// made with zip (hostile names with Python's zipfile), the captured log and
// the syslog lines of the audit trail.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/global.h"
#include "queued/install.h"
#include "support/logcapture.h"
#include "support/syslogcatcher.h"
#include "support/testsupport.h"

namespace installtest {

using Words = std::vector<std::string>;

// The helpers put this path and the work path into shell commands without quoting, so neither may
// hold a space or a shell character.
const std::string kStage = "/var/tmp/kivstage";
const std::string kWork = "/var/tmp/kivwork";
const std::string kLogDir = "/opt/kiv/tmp";
const std::string kComponentLog = "/var/dmx/Component.log";
// SetUp deletes this directory and does not make it again, so a test that finds it knows that
// something laid it there during the test.
const std::string kPayloadRoot = "/opt/Fennick_Component";
const std::string kHeader = "\n=============== Braxel Tool Installation Log ===============\n";
// The rule is 66 equals signs with a line break on either side, 68 characters in all, and it is
// compared as exact text.
const std::string kFooter = "\n" + std::string(66, '=') + "\n";

inline std::string staged(const std::string& relative)
{
    return kStage + "/" + relative;
}

using kivtest::SyslogCatcher;

// One recorded call. The argument list keeps word 0, the tool itself, so the first real argument
// is argv[1].
struct Call {
    std::string tool;
    Words argv;
    std::string cwd;
};

// Every call of the fake tools but the version query, oldest first.
inline std::vector<Call> calls()
{
    // An unset variable and an empty one both lead to /run/kivfake.
    const char* dir = std::getenv("KIV_FAKE_DIR");
    std::istringstream lines(
        kivtest::readFile(std::string(dir && *dir ? dir : "/run/kivfake") + "/calls.jsonl"));
    std::vector<Call> out;
    std::string line;
    Json::CharReaderBuilder builder;
    // Each line is parsed as a JSON document of its own, and a line that does not parse is passed
    // over without failing the test, so a count of calls covers the readable records only.
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream in(line);
        if (!Json::parseFromStream(builder, in, &value, &errors))
            continue;
        Call call{value["tool"].asString(), {}, value["cwd"].asString()};
        if (call.tool == "vmware")
            continue;
        for (const Json::Value& word : value["argv"])
            call.argv.push_back(word.asString());
        // The fake's own path, as found through PATH, stands for its name.
        if (!call.argv.empty() && call.argv[0].find("/sim/hosttools/") != std::string::npos)
            call.argv[0] = call.tool;
        out.push_back(call);
    }
    return out;
}

// Reads the record file anew each time, so a list taken before an installation does not grow with
// it. The order among the tool's own calls is kept.
inline std::vector<Call> callsOf(const std::string& tool)
{
    std::vector<Call> out;
    for (const Call& c : calls()) {
        if (c.tool == tool)
            out.push_back(c);
    }
    return out;
}

inline std::string text(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the whole value on one line.
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Console texts shaped like esxcli's.
inline std::string rebootRequired()
{
    return "Installation Result\n   Components Installed: Zorvex-nic_1.2.0-1\n   Components Removed:\n"
           "   Components Skipped:\n   Message: The update completed successfully, but the system needs to "
           "be "
           "rebooted for the changes to be effective.\n   Reboot Required: true\n";
}
inline std::string acceptanceLevel()
{
    return "[DependencyError]\n VIB Zorvex_bootbank_nic_1.2.0 requires a host acceptance level of "
           "CommunitySupported. To change the host acceptance level, use the 'esxcli software acceptance "
           "set' "
           "command.\n Please refer to the log file for more details.\n";
}
inline std::string downgrade(const std::string& components)
{
    return "[ComponentDowngradeError]\n Downgrade of a Component is not supported. Impacted Components in "
           "this "
           "transaction: " +
           components + "\n Please refer to the log file for more details.\n";
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come first: a fatal assertion leaves SetUp at once, so the recursive deletion
        // below, which reaches outside the test's own directories, never runs on a real host.
        ASSERT_TRUE(kivtest::inSandbox());
        // The log directory is only created if absent and keeps its content, while the stage and
        // the work directory start empty and /var/dmx starts absent, and with it the component
        // log.
        ASSERT_EQ(kivtest::run("rm -rf " + kStage + " " + kWork + " " + kPayloadRoot +
                               " /var/dmx && mkdir -p " + kStage + " " + kWork + " " + kLogDir)
                      .exitCode,
                  0);
        CGlobal::logDirectory.setPath(QString::fromStdString(kLogDir));
        CGlobal::componentBundleAllowed = true;
        kivtest::clearFakeCalls();
        // An explicit object is needed because a default Json::Value is null and would be written
        // as "null" instead of "{}".
        state = Json::Value(Json::objectValue);
        applyState();
        syslog = std::make_unique<SyslogCatcher>();
        log = std::make_unique<kivtest::LogCapture>();
    }
    void TearDown() override
    {
        log.reset();
        // The switch is global to the process, so a test that turned it off would otherwise change
        // the tests after it.
        CGlobal::componentBundleAllowed = true;
    }

    // Hands over the whole state, not a difference. A test that edits the state member directly
    // must call this before the fake tools can see the edit.
    void applyState() { kivtest::setFakeState(text(state)); }
    void esxi(const std::string& version)
    {
        state["vmware"]["stdout"] = "VMware ESXi " + version + " build-16324942\n";
        applyState();
    }
    // The console texts of the package's installations, in order; the last repeats.
    void esxcliAnswers(const std::string& package, const std::vector<std::string>& texts)
    {
        Json::Value list(Json::arrayValue);
        // append returns a reference to the element just stored, so the text lands inside the
        // list. Two texts give [{"stdout":first},{"stdout":second}], and a later call for the same
        // package replaces the list.
        for (const std::string& t : texts)
            list.append(Json::Value(Json::objectValue))["stdout"] = t;
        state["esxcli"]["install"][package] = list;
        applyState();
    }
    void exitStatus(const std::string& tool, int rc)
    {
        state[tool]["rc"] = rc;
        applyState();
    }

    // Fatal assertions need a function returning void, hence this wrapper. A failure ends only
    // this function: the caller goes on and still returns its path, though the test is marked as
    // failed.
    static void sh(const std::string& command)
    {
        const kivtest::CommandResult r = kivtest::run(command);
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    // A component bundle (it holds "metadata.zip") made with zip.
    static std::string bundle(const std::string& name)
    {
        const std::string dir = kWork + "/" + name + ".d";
        sh("mkdir -p " + kivtest::shellQuote(dir + "/vib20/nic"));
        kivtest::writeFile(dir + "/vmware.xml", "<vendorIndex/>\n");
        kivtest::writeFile(dir + "/vib20/nic/Zorvex_bootbank_nic_1.2.0-1.vib", "vib payload\n");
        // The path is absolute because zip runs after a change into the ".d" directory. The inner
        // metadata.zip has to be made first, as the second zip packs it.
        const std::string path = kWork + "/" + name;
        sh("cd " + kivtest::shellQuote(dir) + " && zip -q metadata.zip vmware.xml && zip -q -r " +
           kivtest::shellQuote(path) + " metadata.zip vib20");
        return path;
    }
    // An executable package: records its call and appends to the component log.
    static std::string package(const std::string& name)
    {
        const std::string path = kWork + "/" + name;
        // The call is recorded as "vmexe" whatever the file is called, so callsOf("vmexe") finds
        // it, and the file's name shows up only in the component log. A doubled backslash leaves
        // an escape for Python, a single one ends a line of the script.
        kivtest::writeFile(path, "#!/usr/bin/python3\nimport os, sys\nsys.path.insert(0, " +
                                     kivtest::shellQuote(kivtest::sourcePath("sim/hosttools")) +
                                     ")\nimport _fake\n_fake.record('vmexe', sys.argv)\n"
                                     "with open('/var/dmx/Component.log', 'a') as f:\n"
                                     "    f.write('Package %s ran\\n' % os.path.basename(sys.argv[0]))\n"
                                     "_fake.respond(_fake.configured('vmexe', sys.argv) or {}, "
                                     "default_stdout='console of the package\\n')\n");
        // Without an execute bit, and zip stores that mode, so the script cannot be started by its
        // path until the bit is set.
        sh("chmod 0644 " + kivtest::shellQuote(path));
        return path;
    }
    static std::string textFile(const std::string& name)
    {
        kivtest::writeFile(kWork + "/" + name, "read me\n");
        return kWork + "/" + name;
    }
    // An archive of the files, flat, made with zip.
    static std::string zipOf(const std::string& path, const Words& files)
    {
        // The -j option drops the directories, so the files given must differ in their base names.
        std::string command = "zip -q -j " + kivtest::shellQuote(path);
        for (const std::string& f : files)
            command += " " + kivtest::shellQuote(f);
        sh(command);
        return path;
    }
    // An archive whose entries get the given names, made with Python's zipfile.
    static std::string pyZipOf(const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // With -c, argv[0] is "-c" and argv[1] the archive, so the pairs start at 2: file on disk
        // first, entry name second. One pair gives a length of 4 and a single pass with i = 2.
        // Mode "w" replaces an existing archive.
        std::string command =
            "/usr/bin/python3 -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
            "    for i in range(2, len(sys.argv), 2): z.write(sys.argv[i], arcname=sys.argv[i + 1])' " +
            kivtest::shellQuote(path);
        for (const auto& e : entries)
            command += " " + kivtest::shellQuote(e.first) + " " + kivtest::shellQuote(e.second);
        sh(command);
        return path;
    }
    static std::string component(const std::string& name, const Words& files)
    {
        return zipOf(staged(name), files);
    }

    int install(const std::string& name, const QStringList& parameters = {}, qint64 sizeBytes = 1024)
    {
        // Both results are filled with marker texts before each call, so a test can tell an
        // installation that left them alone from one that set them.
        logText = QStringLiteral("caller's log");
        resultName = QStringLiteral("caller's result");
        return installer.installComponent(QString::fromStdString(kStage), QString::fromStdString(name),
                                          parameters, logText, resultName, sizeBytes);
    }
    static Words stageLeft()
    {
        // The -A option lists hidden files too but not "." and "..", so an empty result means that
        // nothing at all is left.
        std::istringstream names(kivtest::run("ls -A " + kStage).output);
        Words out;
        for (std::string n; std::getline(names, n);)
            out.push_back(n);
        return out;
    }
    // Whether the log holds the text, also where a long record was wrapped.
    bool logged(const std::string& text) const
    {
        // A wrap may split a word or swallow a space, so both readings are tried: "compo" and
        // "nent" match when joined directly, "was" and "installed" only when joined with a space.
        // Line breaks between records vanish too, so the text sought must not contain one, and it
        // may match across two records.
        std::string joined = log->unwrapped();
        std::string spaced = log->unwrapped(" ");
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        std::replace(spaced.begin(), spaced.end(), '\n', ' ');
        return joined.find(text) != std::string::npos || spaced.find(text) != std::string::npos;
    }
    bool audited(const std::string& message)
    {
        // The whole message must be equal, whereas the log search above accepts a part.
        for (const std::string& m : syslog->messages()) {
            if (m == message)
                return true;
        }
        return false;
    }

    // One installer serves every install call of a test, so whatever it keeps between calls
    // carries over. Each test gets a new fixture and with it a new installer.
    CInstall installer;
    QString logText;
    QString resultName;
    Json::Value state;
    std::unique_ptr<SyslogCatcher> syslog;
    std::unique_ptr<kivtest::LogCapture> log;
};

}  // namespace installtest
