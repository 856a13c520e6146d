// The deployment of one queue entry's component against the simulator's
// repository and the fake esxcli: the refusals in their order (hostile file
// names before any transfer), a download that breaks off half-way, the
// tool's own package against the running build, the execution parameters,
// and the component's configuration file with its path rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "queuefixture.h"

namespace {

using namespace queuetest;
using Strings = std::vector<std::string>;

class Deploy : public QueueTest {
protected:
    // The offsets of the repository transfers of a file (names are not
    // used twice in these tests).
    static std::vector<unsigned> transfers(const std::string& name)
    {
        std::vector<unsigned> out;
        for (const Json::Value& r : requestsOf(0x0129)) {
            if (!name.empty() && r["name"].asString() == name)
                out.push_back(r["offset"].asUInt());
        }
        return out;
    }
    size_t installs() const
    {
        size_t n = 0;
        for (const Strings& call : kivtest::fakeCalls("esxcli"))
            n += call.size() > 3 && call[1] == "software" && call[2] == "component" && call[3] == "apply";
        return n;
    }
    size_t buildQueries() const
    {
        size_t n = 0;
        for (const Strings& call : kivtest::fakeCalls("esxcli"))
            n += call.size() > 4 && call[1] == "software" && call[2] == "sources" && call[3] == "vib";
        return n;
    }
    static std::string base64(const std::string& bytes)
    {
        return QByteArray(bytes.data(), static_cast<int>(bytes.size())).toBase64().toStdString();
    }
    std::string read(const std::string& path) const { return kivtest::readFile(path); }
    // The permission bits of a path, -1 when it is missing.
    static int mode(const std::string& path)
    {
        struct stat status;
        return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    }
    // The log as one line: records wrapped at 100 characters joined again.
    std::string unwrappedLog() const
    {
        std::string text = log->unwrapped();
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    }
};

// Every refusal patches "Exception" with its result name and stops the walk;
// a name that is no plain file name never reaches the repository.
TEST_F(Deploy, Refusals)
{
    struct Case {
        const char* name;
        std::string component;  // the component's resource, or empty: none named
        const char* filename;
        Strings patched;
        bool transferred;
    } cases[] = {
        {"no component", "", "", {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"}, false},
        {"another agent's component",
         R"({"UpdatableBy":["Bmc"],"Filename":"nic.zip"})",
         "nic.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"a parent directory",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"../nic.zip"})",
         "../nic.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"a folder",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"sub/nic.zip"})",
         "sub/nic.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"a backslash",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"sub\\nic.zip"})",
         "sub\\nic.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"a control character",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"nic\u0007.zip"})",
         "nic\a.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"a stem of ..",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"...zip"})",
         "...zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"an empty stem",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":".zip"})",
         ".zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"no name",
         R"({"UpdatableBy":["RuntimeAgent"],"Name":"x"})",
         "",
         {"InProgress !KIV!", "Exception !KIV! UpdateBadParameter"},
         false},
        {"not in the repository",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"absent.zip"})",
         "absent.zip",
         {"InProgress !KIV!", "Exception !KIV! UpdateRepositoryUnavailable"},
         true},
        {"\".ZIP\" in capitals",
         R"({"UpdatableBy":["RuntimeAgent"],"Filename":"NIC.ZIP"})",
         "NIC.ZIP",
         {"InProgress !KIV!", "Exception !KIV! UpdateInvalidOS"},
         true},
    };
    file("NIC.ZIP", archive("NIC.ZIP"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string entry = R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate"})";
        if (!c.component.empty()) {
            component("c", c.component);
            entry = applyEntry("c");
        }
        queue({entry, applyEntry("c")});
        EXPECT_EQ(run(), 96);
        EXPECT_EQ(patches(1), c.patched);
        EXPECT_EQ(gets(2), 0) << "the walk stops";
        EXPECT_EQ(!transfers(c.filename).empty(), c.transferred);
        EXPECT_EQ(installs(), 0u);
        EXPECT_TRUE(executor->cumulativeFailure());
        EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    }
    EXPECT_TRUE(log->has("ERROR", "The component is not a VMWARE component : NIC.ZIP"));
    EXPECT_TRUE(log->has("ERROR", "component entry is NULL"));
    EXPECT_TRUE(
        log->has("INFO", "Component state is set to Exception, Component not to be updated by Agent"));
    EXPECT_TRUE(kivtest::run("ls -A " + kStage + " | grep -v '^NIC.ZIP$'").output.empty())
        << kivtest::run("ls -A " + kStage).output;
}

// A transfer that breaks off after its first piece leaves no file behind.
TEST_F(Deploy, DownloadBreakingOffHalfWay)
{
    component("big", R"({"UpdatableBy":["RuntimeAgent"],"Filename":"big.zip","SizeBytes":5000})");
    merge(R"({"repository":{"files":{"big.zip":{"size":5000,"failAt":2048}}}})");
    queue({applyEntry("big")});
    EXPECT_EQ(run(), 96);
    EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Exception !KIV! UpdateRepositoryUnavailable"}));
    const std::vector<unsigned> offsets = transfers("big.zip");
    EXPECT_NE(std::find(offsets.begin(), offsets.end(), 2048u), offsets.end())
        << "the second piece was asked for";
    EXPECT_FALSE(kivtest::fileExists(kStage + "/big.zip"));
    EXPECT_TRUE(log->has("ERROR", "Downloading component big.zip to staging directory failed"));
}

// The tool's own package is installed only when it is newer than the running
// build: its version first, then, for the same version, the build number the
// host reads from the package.
TEST_F(Deploy, OwnPackageAgainstTheRunningBuild)
{
    struct Case {
        const char* version;
        const char* hostVersion;  // the package's "Version:" line as esxcli reads it
        bool installed;
        size_t buildQueries;
    } cases[] = {
        {"2021.11.30", "2021.11.30-9", false, 0}, {"2021.12.01", "2021.12.01-0", false, 1},
        {"2021.12.01", "2021.12.01-5", true, 1},  {"2021.12.01", "2021.12.01-beta", false, 1},
        {"2021.12", "2021.12.01-5", false, 0},    {"2022.1.1", "2021.12.01-0", true, 0},
    };
    file("kiv.zip", archive("kiv.zip", "kivbundle.zip"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.hostVersion);
        component("kiv",
                  std::string(R"({"Name":"  Braxel Tools for ESXi ","UpdatableBy":["RuntimeAgent"],)") +
                      R"("Filename":"kiv.zip","Version":")" + c.version + "\"}");
        fake["esxcli"]["vibVersions"]["kivbundle.zip"] = c.hostVersion;
        applyFake();
        kivtest::clearFakeCalls();
        tool("IsSelfUpdate", "false");
        queue({applyEntry("kiv")});
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", c.installed ? "Complete log Success"
                                                                       : "Complete log AlreadyUpToDate"}));
        EXPECT_EQ(installs(), c.installed ? 1u : 0u);
        EXPECT_EQ(buildQueries(), c.buildQueries);
        EXPECT_EQ(mirrortest::jq(kTool, ".IsSelfUpdate"), c.installed ? "true" : "false");
        if (!c.installed) {
            const Json::Value last = since("PATCH", entryUri(1)).back()["body"];
            EXPECT_EQ(last["ResultLog"].asString(),
                      "Component (kiv.zip) is already up to date. skipping the update");
        }
    }
    EXPECT_TRUE(log->has("INFO", "Available build number is 5 and current build number is 0"));
    EXPECT_TRUE(log->has("INFO", "Available version is 2021.12.01 and Installed version is 2021.12.01."));

    // A newer own package whose installation fails clears the flag again.
    setState("repository.files", R"({"kiv.zip":{"text":"no archive"}})");
    component("kiv", R"({"Name":"Braxel Tools","UpdatableBy":["RuntimeAgent"],"Filename":"kiv.zip",
        "Version":"2030.1.1"})");
    queue({applyEntry("kiv")});
    EXPECT_EQ(run(), 96);
    EXPECT_EQ(patches(1).back().rfind("Exception", 0), 0u);
    EXPECT_EQ(mirrortest::jq(kTool, ".IsSelfUpdate"), "false");
    EXPECT_TRUE(
        log->has("INFO", "Setting isselfupdate flag to false as KIV component went into exception state"));
}

// The package's build comes from its own "Version" line: a vendor name
// (printed before it) that carries "Version: ..." decides nothing.
TEST_F(Deploy, OwnPackageBuildIsReadFromItsVersionLineOnly)
{
    struct Case {
        const char* hostVersion;
        const char* vendor;
        bool installed;
    } cases[] = {
        {"2021.12.01-0", "Acme Version: 2021.12.01-77", false},
        {"2021.12.01-5", "Acme Version: 2021.12.01-0", true},
    };
    file("kiv.zip", archive("kiv.zip", "kivbundle.zip"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hostVersion) + " by " + c.vendor);
        component("kiv", R"({"Name":"Braxel Tools","UpdatableBy":["RuntimeAgent"],"Filename":"kiv.zip",)"
                         R"("Version":"2021.12.01"})");
        fake["esxcli"]["vibVersions"]["kivbundle.zip"] = c.hostVersion;
        fake["esxcli"]["vibFields"]["kivbundle.zip"]["Vendor"] = c.vendor;
        applyFake();
        kivtest::clearFakeCalls();
        tool("IsSelfUpdate", "false");
        queue({applyEntry("kiv")});
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(installs(), c.installed ? 1u : 0u);
        EXPECT_EQ(buildQueries(), 1u);
        EXPECT_EQ(mirrortest::jq(kTool, ".IsSelfUpdate"), c.installed ? "true" : "false");
    }
}

// An installation the installer evaluated as failed ends "Exception" whatever
// its code, the run fails, and the walk goes on as long as the code is not 96.
TEST_F(Deploy, FailedInstallationsEndInException)
{
    const std::string dependency =
        "[DependencyError]\n VIB Zorvex_bootbank_nic_1.2.0 requires a host acceptance level of "
        "CommunitySupported. To change the host acceptance level, use the 'esxcli software acceptance set' "
        "command.\n Please refer to the log file for more details.\n";
    struct Case {
        const char* name;
        std::string output;  // esxcli's answer to both installations
        const char* patched;
    } cases[] = {
        {"a dependency error", dependency, "Exception log UpdateDependencyFailure"},
        {"output not recognised", "Something else happened\n", "Exception log UpdateFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installable("nic");
        installable("hba");
        fake["esxcli"]["install"]["Comp.zip"] = Json::Value(Json::arrayValue);
        for (int attempt = 0; attempt < 2; ++attempt)
            fake["esxcli"]["install"]["Comp.zip"].append(Json::Value(Json::objectValue))["stdout"] = c.output;
        applyFake();
        queue({applyEntry("nic"), applyEntry("hba")});
        const int result = run();
        EXPECT_NE(result, 0);
        EXPECT_NE(result, 34);
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", c.patched}));
        ASSERT_FALSE(patches(2).empty()) << "the walk goes on";
        EXPECT_EQ(patches(2).front(), "InProgress !KIV!");
        EXPECT_TRUE(executor->cumulativeFailure());
        EXPECT_EQ(messageId(), "ZemQueuedUpdateCompleted");
    }
}

// The run that completes the tool's own update takes for its result log only
// a section of the component log that was written after the own package's
// installation began, else the marker alone.
TEST_F(Deploy, OwnUpdateTakesOnlyItsOwnLogSection)
{
    const std::string header = INSTALL_LOG_HEADER.toStdString();
    file("kiv.zip", archive("kiv.zip", "kivbundle.zip"));
    component("kiv", R"({"Name":"Braxel Tools","UpdatableBy":["RuntimeAgent"],"Filename":"kiv.zip",
        "Version":"2022.1.1"})");
    for (bool appended : {false, true}) {
        SCOPED_TRACE(appended);
        kivtest::run("mkdir -p /var/dmx");
        kivtest::writeFile("/var/dmx/Component.log", header + "firmware bios section\n");
        tool("IsSelfUpdate", "false");
        queue({applyEntry("kiv")});
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(mirrortest::jq(kTool, ".IsSelfUpdate"), "true");
        if (appended)
            kivtest::run("printf '%s' " + kivtest::shellQuote(header + "own package section\n") +
                         " >> /var/dmx/Component.log");
        // The new build completes the entry the installation left in progress.
        queue({applyEntry("kiv", R"({"State":"InProgress","ResultLog":"!KIV!"})")});
        EXPECT_EQ(run(false, "0"), 0);
        const std::vector<Json::Value> sent = since("PATCH", entryUri(1));
        ASSERT_EQ(sent.size(), 1u);
        const std::string resultLog = sent[0]["body"]["ResultLog"].asString();
        EXPECT_EQ(resultLog.find("firmware bios section"), std::string::npos) << resultLog;
        if (appended) {
            EXPECT_NE(resultLog.find("own package section"), std::string::npos) << resultLog;
        } else {
            EXPECT_EQ(resultLog, "!KIV!");
        }
        EXPECT_EQ(sent[0]["body"]["State"].asString(), "Complete");
        EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/selfupdate.logsections"));
    }
}

// The parameters are split at single blanks; the size stays 64-bit.
TEST_F(Deploy, ExecutionParametersAndSize)
{
    for (const char* parameters : {"", "--no-sig-check  --maintenance-mode"}) {
        SCOPED_TRACE(parameters);
        installable("nic",
                    std::string(R"({"SizeBytes":3221225472,"ExecutionParameters":")") + parameters + "\"}");
        queue({applyEntry("nic")});
        kivtest::clearFakeCalls();
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(log->has(
            "INFO", std::string("Deploying component (nic.zip) with parameters (") + parameters + ")"));
        Strings apply;
        for (const Strings& call : kivtest::fakeCalls("esxcli"))
            if (call.size() > 3 && call[3] == "apply")
                apply = Strings(call.begin() + 4, call.end());
        EXPECT_EQ(apply, *parameters ? (Strings{"--no-sig-check", "--maintenance-mode", "-d",
                                                kStage + "/nic/Comp.zip"})
                                     : (Strings{"-d", kStage + "/nic/Comp.zip"}));
    }
    EXPECT_TRUE(log->has("INFO", "Execution Parameters is empty"));
    EXPECT_TRUE(log->has("INFO", "Execution Parameters is [--no-sig-check  --maintenance-mode]"));
    EXPECT_TRUE(log->has("INFO", "component size is [3221225472]"));
}

// The configuration is decoded up to its first NUL; a configuration that
// is no JSON or of another type is logged and the component installed, a
// file that cannot be written fails the component. The file is made 0644
// and its new folders 0755 (the component may read it as another user),
// whatever the umask; the configuration itself never reaches the log.
TEST_F(Deploy, ConfigurationDecoding)
{
    const mode_t umaskBefore = ::umask(0077);
    struct Case {
        const char* name;
        std::string configuration;  // before Base64
        const char* written;        // the file's content afterwards, or null: none
        const char* logged;         // an error record, or null
        bool installed = true;
    } cases[] = {
        {"a file", R"({"Type":"File","FileName":"/etc/kivcfg/a/b.conf","Content":"a=1\nb=2\n"})",
         "a=1\nb=2\n", nullptr},
        {"the type in lower case", R"({"Type":"file","FileName":"/etc/kivcfg/a/b.conf","Content":"x"})", "x",
         nullptr},
        {"up to the first NUL",
         std::string(R"({"Type":"File","FileName":"/etc/kivcfg/a/b.conf","Content":"y"})") + '\0' +
             "trailing",
         "y", nullptr},
        {"no JSON", "Type=File", nullptr, "Component configuration data can not be converted to JSON data"},
        {"another type", R"({"Type":"Registry","FileName":"/etc/kivcfg/a/b.conf","Content":"z"})", nullptr,
         "Only file variable type is supported for component configuration"},
        {"a refused path", R"({"Type":"File","FileName":"/opt/kiv/bin/planted.conf","Content":"z"})", nullptr,
         "Component Configuration file generation failed.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::run("rm -rf /etc/kivcfg");
        installable("nic", R"({"Configuration":")" + base64(c.configuration) + "\"}");
        queue({applyEntry("nic")});
        EXPECT_EQ(run(), c.installed ? 0 : 96);
        // A refused path gives its reason as the result log.
        EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", c.installed ? "Complete log Success"
                                                                       : "Exception log UpdateFailed"}));
        if (c.written) {
            EXPECT_EQ(read("/etc/kivcfg/a/b.conf"), c.written);
            EXPECT_EQ(mode("/etc/kivcfg/a/b.conf"), 0644);
            EXPECT_EQ(mode("/etc/kivcfg/a"), 0755);
            EXPECT_EQ(mode("/etc/kivcfg"), 0755);
        } else {
            EXPECT_FALSE(kivtest::fileExists("/etc/kivcfg/a/b.conf"));
        }
        if (c.logged) {
            EXPECT_TRUE(log->has("ERROR", c.logged));
        }
        const std::string logged = unwrappedLog();
        EXPECT_EQ(logged.find(base64(c.configuration)), std::string::npos);
        EXPECT_NE(logged.find("Component Content  : "), std::string::npos);
        EXPECT_NE(logged.find(R"("configuration":"****")"), std::string::npos);
    }
    ::umask(umaskBefore);
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/bin/planted.conf"));
}

// A configuration file that does not fit the file system: the old file
// stays as it was, nothing is left beside it, and the component fails
// before it is installed.
TEST_F(Deploy, ConfigurationFileOnAFullFileSystem)
{
    const std::string folder = "/var/tmp/cfgfull";
    kivtest::run("umount " + folder + " > /dev/null 2>&1; rm -rf " + folder + " && mkdir -p " + folder);
    ASSERT_EQ(kivtest::run("mount -t tmpfs -o size=64k kivfull " + folder).exitCode, 0);
    kivtest::writeFile(folder + "/app.conf", "old=1\n");
    const std::string content(200 * 1024, 'x');
    HSharedPtr configuration(new CHIntent());
    configuration->setString(QStringLiteral("FileName"), QString::fromStdString(folder + "/app.conf"));
    configuration->setString(QStringLiteral("Content"), QString::fromStdString(content));
    EXPECT_FALSE(make()->writeConfigurationFile(configuration));
    EXPECT_TRUE(read(folder + "/app.conf") == "old=1\n") << read(folder + "/app.conf").size() << " bytes";
    EXPECT_EQ(kivtest::run("ls -A " + folder).output, "app.conf\n");

    installable("nic", R"({"Configuration":")" +
                           base64(R"({"Type":"File","FileName":")" + folder + R"(/app.conf","Content":")" +
                                  content + "\"}") +
                           "\"}");
    queue({applyEntry("nic")});
    kivtest::clearFakeCalls();
    EXPECT_EQ(run(), 96);
    EXPECT_EQ(patches(1), (Strings{"InProgress !KIV!", "Exception !KIV! UpdateFailed"}));
    EXPECT_EQ(installs(), 0u);
    EXPECT_TRUE(log->has("ERROR", "Component Configuration file generation failed."));
    EXPECT_TRUE(read(folder + "/app.conf") == "old=1\n") << read(folder + "/app.conf").size() << " bytes";
    EXPECT_EQ(kivtest::run("ls -A " + folder).output, "app.conf\n");
    kivtest::run("umount " + folder);
}

// The path of a configuration file: absolute, normalised, outside the tool's
// own tree, no link on its way; an existing file is replaced.
TEST_F(Deploy, ConfigurationFilePaths)
{
    kivtest::run(
        "rm -rf /var/tmp/cfg /opt/kivother && mkdir -p /var/tmp/cfg /opt/kiv/vital && "
        "ln -s /opt/kiv /var/tmp/cfg/link && ln -s /opt/kiv/vital/planted /var/tmp/cfg/leaf && "
        "echo old > /var/tmp/cfg/exists.conf && chown 65534:65534 /var/tmp/cfg/exists.conf && "
        "chmod 0640 /var/tmp/cfg/exists.conf && mkdir /var/tmp/cfg/dir && mkdir -m 0711 /var/tmp/cfg/new");
    struct Case {
        const char* path;
        bool written;
    } cases[] = {
        {"/var/tmp/cfg/new/deeper/x.conf", true},
        {"/var/tmp/cfg/exists.conf", true},
        {"/opt/kivother/x.conf", true},
        {"var/tmp/cfg/relative.conf", false},
        {"/var/tmp/cfg/../cfg/dots.conf", false},
        {"/var/tmp/cfg/./dot.conf", false},
        {"/var/tmp/cfg//empty.conf", false},
        {"/var/tmp/cfg/", false},
        {"/opt/kiv/vital/x.json", false},
        {"/opt/kiv", false},
        {"/var/tmp/cfg/link/vital/x.json", false},
        {"/var/tmp/cfg/leaf", false},
        {"/var/tmp/cfg/dir", false},
        {"", false},
    };
    const std::unique_ptr<CZEMQueuedUpdateExecutor> deployer = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HSharedPtr configuration(new CHIntent());
        configuration->setString(QStringLiteral("FileName"), QString::fromUtf8(c.path));
        configuration->setString(QStringLiteral("Content"), QStringLiteral("new content\n"));
        EXPECT_EQ(deployer->writeConfigurationFile(configuration), c.written);
        if (c.written) {
            EXPECT_EQ(read(c.path), "new content\n");
        } else {
            EXPECT_TRUE(log->has(
                "ERROR",
                std::string("Unable to open component configuration file for edit ") + c.path + "."));
        }
    }
    // The existing file keeps its owner and mode, an existing folder its mode;
    // the folder made on the way is 0755, the new file 0644.
    EXPECT_EQ(kivtest::run("stat -c '%u:%g %a' /var/tmp/cfg/exists.conf").output, "65534:65534 640\n");
    EXPECT_EQ(
        kivtest::run("stat -c '%a' /var/tmp/cfg/new /var/tmp/cfg/new/deeper /var/tmp/cfg/new/deeper/x.conf")
            .output,
        "711\n755\n644\n");
    EXPECT_EQ(kivtest::run("ls -A /opt/kiv/vital | grep -c -e planted -e x.json").output, "0\n");
    EXPECT_EQ(kivtest::run("test -L /var/tmp/cfg/leaf && test -d /var/tmp/cfg/dir").exitCode, 0);
}

}  // namespace
