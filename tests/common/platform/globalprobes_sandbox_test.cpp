// Host probes against the fake host tools, the pid file and the locks.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/global.h"
#include "platform/updatemanagerprocess.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

using Argv = std::vector<std::string>;

// The recorded calls of a fake, each with the program's base name first.
std::vector<Argv> calls(const std::string& tool)
{
    std::vector<Argv> found = kivtest::fakeCalls(tool);
    for (Argv& argv : found)
        argv[0] = argv[0].substr(argv[0].rfind('/') + 1);
    return found;
}

class Probes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        CGlobal::initDirectories(QString());
        kivtest::clearFakeCalls();
    }
    kivtest::LogCapture log;
};

TEST_F(Probes, ManagementProcessorGeneration)
{
    CGlobal::detectManagementProcessor();
    EXPECT_TRUE(isSupportedGeneration);
    EXPECT_EQ(calls("lspci"), std::vector<Argv>{Argv({"lspci", "-p"})});
    EXPECT_EQ(log.text().find("System command"), std::string::npos);  // probed without logging

    const struct {
        const char* state;
        bool supported;
    } cases[] = {
        {R"({"lspci": {"stdout": "0000:00:00.0          1ab0:0401 1ab0:0001               V\n"}})", false},
        // Another generation.
        {R"({"lspci": {"stdout": "0000:01:00.2          1ff8:4305 1ff9:00e4 11/   /0x83 A V zem\n"}})",
         false},
        // Another device whose driver's module and name carry the ids.
        {R"({"lspci": {"stdout":
            "0000:02:00.0          8086:1533 8086:0000               V 1ff8:2305   1ff9:00e4 clone\n"}})",
         false},
        {R"({"lspci": {"stdout": ""}})", false},
        // The device list decides, not lspci's exit status.
        {R"({"lspci": {"rc": 1}})", true},
        {R"({"lspci": {"rc": 1, "stdout": ""}})", false},
        // The pattern's last class may match anywhere after the subsystem vendor.
        {R"({"lspci": {"stdout": "0000:01:00.2          1ff8:2305 1ff9:0153 11/   /0x83 A V zem\n"}})", true},
        {R"({"lspci": {"stdout": "0000:01:00.2          1ff8:2305 1ff9:1153 11/   /0x83 A V zem\n"}})",
         false},
    };
    for (const auto& c : cases) {
        kivtest::setFakeState(c.state);
        isSupportedGeneration = !c.supported;
        CGlobal::detectManagementProcessor();
        EXPECT_EQ(isSupportedGeneration, c.supported) << c.state;
    }
    isSupportedGeneration = true;
}

TEST_F(Probes, DriverPackageAndHostVersion)
{
    EXPECT_TRUE(CGlobal::isZemVibInstalled());
    EXPECT_EQ(calls("esxcli"), std::vector<Argv>{Argv({"esxcli", "software", "vib", "get", "-n", "zem"})});
    EXPECT_TRUE(log.has("INFO", "The operation return code is : (0)"));

    // A link planted at the old fixed output name is left alone.
    kivtest::writeFile("/etc/kiv-victim", "untouched");
    ASSERT_EQ(kivtest::run("ln -s /etc/kiv-victim /tmp/output.txt").exitCode, 0);
    QString name;
    QString version = "unset";
    EXPECT_TRUE(CGlobal::getOsVersion(name, version));
    EXPECT_EQ(name, "VMware ESXi");
    EXPECT_EQ(version, "7.0.0");
    EXPECT_EQ(kivtest::readFile("/etc/kiv-victim"), "untouched");
    EXPECT_EQ(kivtest::run("ls -A /tmp | grep -c '^output.txt.'").output, "0\n");  // the unique file is gone

    kivtest::setFakeState(R"({"esxcli": {"rc": 1}, "vmware": {"stdout": "VMware ESXi\n"}})");
    EXPECT_FALSE(CGlobal::isZemVibInstalled());
    name.clear();
    version = "unset";
    EXPECT_FALSE(CGlobal::getOsVersion(name, version));
    EXPECT_EQ(name, "VMware ESXi");
    EXPECT_EQ(version, "unset");
    kivtest::setFakeState(R"({"vmware": {"stdout": "VMware ESXi 6.7.0 build-1 extra\n"}})");
    EXPECT_TRUE(CGlobal::getOsVersion(name, version));
    EXPECT_EQ(version, "6.7.0");
}

TEST_F(Probes, BootTimeFromTheUptime)
{
    QDateTime boot;
    // A link laid at the file is replaced, never written through.
    kivtest::writeFile("/opt/kiv/uptime-victim", "kept");
    kivtest::run("rm -f /opt/kiv/tmp/uptime.txt && ln -s /opt/kiv/uptime-victim /opt/kiv/tmp/uptime.txt");
    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_TRUE(CGlobal::systemUptime(boot));
    EXPECT_EQ(kivtest::readFile("/opt/kiv/uptime-victim"), "kept");
    EXPECT_LE(qAbs(boot.secsTo(before.addSecs(-3600))), 5);
    EXPECT_EQ(calls("esxcli"), std::vector<Argv>{Argv({"esxcli", "system", "stats", "uptime", "get"})});
    EXPECT_EQ(kivtest::readFile("/opt/kiv/tmp/uptime.txt"), "3600000000\n");
    const std::string command = "esxcli system stats uptime get > /opt/kiv/tmp/uptime.txt";
    EXPECT_TRUE(log.has("INFO", "Executing the command " + command));

    kivtest::setFakeState(R"({"esxcli": {"stdout": " 999999 \n"}})");
    EXPECT_FALSE(CGlobal::systemUptime(boot));
    EXPECT_LE(qAbs(boot.secsTo(QDateTime::currentDateTime())), 5);

    kivtest::setFakeState(R"({"esxcli": {"rc": 1, "stderr": "down\n"}})");
    const QDateTime kept = boot;
    EXPECT_FALSE(CGlobal::systemUptime(boot));
    EXPECT_EQ(boot, kept);
    EXPECT_NE(log.text().find("system call failed to execute " + command), std::string::npos);
}

// Process lists count only root's processes whose executable is the named
// program, read from /proc by fields: any user may start a program of any
// name, with any arguments. No ps runs, and nothing is written.
// The update manager's check reads no file of a process that runs none of
// its names (its exe link tells): the read calls the check makes stay below
// the number of processes, with the sandbox's few and with 200 more.
TEST_F(Probes, UpdateManagerCheckReadsNoFileOfOtherProcesses)
{
    auto readCalls = [] {
        QByteArray io;
        QString error;
        EXPECT_TRUE(CGlobal::readBoundedFile(QStringLiteral("/proc/self/io"), 4096, io, error));
        for (const QByteArray& line : io.split('\n')) {
            if (line.startsWith("syscr:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return -1LL;
    };
    auto processes = [] {
        return QDir(QStringLiteral("/proc"))
            .entryList(QStringList{QStringLiteral("[1-9]*")}, QDir::Dirs)
            .size();
    };
    std::vector<std::unique_ptr<kivtest::NamedProgram>> others;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            for (int i = 0; i < 200; ++i)
                others.emplace_back(new kivtest::NamedProgram("other" + std::to_string(i % 5), {}));
        }
        // The reading of /proc/self/io itself, measured first.
        const long long idle = readCalls();
        const long long before = readCalls();
        EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
        const long long made = readCalls() - before - (before - idle);
        EXPECT_LT(made, processes()) << "read calls for " << processes() << " processes";
        EXPECT_LE(made, 4) << "read calls for " << processes() << " processes";
    }
}

TEST_F(Probes, ProcessLists)
{
    using kivtest::NamedProgram;
    EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
    int services = -1;
    int commands = -1;
    EXPECT_TRUE(CGlobal::findServiceProcesses(services, commands));
    EXPECT_EQ(services + commands, 0);
    {
        // Another user's, a longer name, a name as an argument: none counts.
        NamedProgram nobodys("loq_service_x64", {}, true);
        NamedProgram longer("loq_service_x64d", {});
        NamedProgram argument("sleeper", {"loq_service_x64", "/opt/kiv/bin/kiv", "/svc"});
        NamedProgram nobodysKiv("kiv", {"/svc"}, true);
        NamedProgram nobodysCommand("kiv", {"-deploy"}, true);
        EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());
        EXPECT_FALSE(CGlobal::isProcessRunning("service_x64d"));
        EXPECT_FALSE(CGlobal::isProcessRunning("loq_service_x6."));
        EXPECT_TRUE(CGlobal::isProcessRunning("loq_service_x64d"));
        EXPECT_TRUE(CGlobal::findServiceProcesses(services, commands));
        EXPECT_EQ(services + commands, 0);
        EXPECT_FALSE(CGlobal::isServiceRunning());
    }
    {
        // Root's, under a name longer than a command name's 15 characters.
        NamedProgram manager("qvloq_service_x64", {});
        EXPECT_TRUE(CGlobal::isProcessRunning("qvloq_service_x64"));
        EXPECT_TRUE(CGlobal::isUpdateManagerServiceRunning());
    }
    EXPECT_FALSE(CGlobal::isUpdateManagerServiceRunning());

    // One service, one one-shot command, and kivservice that is neither.
    NamedProgram service("kiv", {"/svc"});
    NamedProgram command("kiv", {"-deploy"});
    NamedProgram other("kivservice", {});
    EXPECT_TRUE(CGlobal::findServiceProcesses(services, commands));
    EXPECT_EQ(services, 1);
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(calls("ps").size(), 0u);
}

// A number recorded for the update manager counts while its process runs
// the update manager: the simulator's (a launcher that hands over to
// python3 in the update manager's folder) as a binary of its name; with the
// tool's own record of the number only while the process is the one
// recorded, whatever it runs.
TEST_F(Probes, TheUpdateManagerOfARecordedNumber)
{
    using kivtest::NamedProgram;
    kivtest::TempDir tree;
    ASSERT_EQ(kivtest::run("/usr/bin/python3 -B " +
                           kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " + tree.path())
                  .exitCode,
              0);
    kivtest::setFakeState(R"({"loq":{"version":{"hang":true}}})");
    const int simulator =
        std::stoi(kivtest::run("(cd " + tree.path() +
                               "/x64 && exec ./loq_bin_x64 -v < /dev/null > /dev/null 2>&1) & "
                               "p=$!; for i in $(seq 200); do readlink /proc/$p/exe | grep -q "
                               "python && break; sleep 0.05; done; echo $p")
                      .output);
    const NamedProgram binary("loq_bin_x64", {});
    const NamedProgram nobodys("loq_bin_x64", {}, true);
    const NamedProgram unrelated("backupd", {});
    kivtest::run("rm -f /opt/kiv/tmp/updatemanager.run");
    const struct {
        const char* named;
        int pid;
        bool counts;
    } bare[] = {
        {"the simulator's update manager", simulator, true},
        {"root's binary of its name", binary.pid(), true},
        {"another user's binary of its name", nobodys.pid(), false},
        {"an unrelated process", unrelated.pid(), false},
        {"process 1", 1, false},
    };
    for (const auto& c : bare)
        EXPECT_EQ(CGlobal::isUpdateManagerProcess(c.pid), c.counts) << c.named;
    EXPECT_FALSE(CUpdateManagerProcess::recordedRunAlive());

    // The tool's record: the process it started, whatever it runs.
    ASSERT_TRUE(CUpdateManagerProcess::record(unrelated.pid(), QStringLiteral("Deploy")));
    EXPECT_TRUE(CGlobal::isUpdateManagerProcess(unrelated.pid()));
    CUpdateManagerProcess::Record found;
    EXPECT_TRUE(CUpdateManagerProcess::recordedRunAlive(&found));
    EXPECT_EQ(found.pid, unrelated.pid());
    EXPECT_EQ(found.run, QStringLiteral("Deploy"));
    EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/tmp/updatemanager.run").output, "600\n");
    // The number since given to another process (another start time): the
    // record decides, though that process runs in the update manager's
    // folder.
    const std::string record = kivtest::readFile("/opt/kiv/tmp/updatemanager.run");
    std::istringstream fields(record);
    std::string pid, start, boot, run;
    fields >> pid >> start >> boot >> run;
    kivtest::writeFile(
        "/opt/kiv/tmp/updatemanager.run",
        std::to_string(simulator) + " " + std::to_string(std::stoull(start) + 1) + " " + boot + " Deploy\n");
    EXPECT_FALSE(CGlobal::isUpdateManagerProcess(simulator));
    EXPECT_FALSE(CUpdateManagerProcess::recordedRunAlive());
    // Another boot's record likewise.
    kivtest::writeFile("/opt/kiv/tmp/updatemanager.run", pid + " " + start + " 00000000-0000 Deploy\n");
    EXPECT_FALSE(CGlobal::isUpdateManagerProcess(unrelated.pid()));
    CUpdateManagerProcess::clearEnded();
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/tmp/updatemanager.run"));
    kivtest::run("kill " + std::to_string(simulator));
}

// The service is the process the pid file names, when that is root's, runs
// the program and was started as the service (with /svc or without any
// argument).
TEST_F(Probes, TheServiceIsThePidFilesRootProcess)
{
    using kivtest::NamedProgram;
    const std::string pidFile = "/var/run/vmware/daemon-kiv-kiv.pid";
    NamedProgram nobodys("kiv", {"/svc"}, true);
    NamedProgram command("kiv", {"-status"});
    NamedProgram service("kiv", {"/svc"});
    NamedProgram plain("kiv", {});
    NamedProgram other("sleeper", {"/svc"});
    kivtest::run("rm -f " + pidFile);
    EXPECT_FALSE(CGlobal::isServiceRunning()) << "no pid file";
    const struct {
        const char* named;
        int pid;
        bool running;
    } cases[] = {
        {"another user's kiv /svc", nobodys.pid(), false},
        {"root's kiv -status", command.pid(), false},
        {"root's kiv /svc", service.pid(), true},
        {"root's kiv without arguments", plain.pid(), true},
        {"another program", other.pid(), false},
        {"no process", 999999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        kivtest::writeFile(pidFile, std::to_string(c.pid));
        EXPECT_EQ(CGlobal::isServiceRunning(), c.running);
    }
    kivtest::run("rm -f " + pidFile);
}

TEST_F(Probes, FreeDiskSpace)
{
    quint64 bytes = 0;
    EXPECT_TRUE(CGlobal::freeDiskSpace("/opt/kiv/tmp", bytes));  // the real df
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(calls("df").back(), Argv({"df", "-P", "--", "/opt/kiv/tmp"}));

    kivtest::setFakeState(R"({"df": {"calls": {"-P -- /data": {"stdout":
        "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 9000000000 1 5000000000 1% /data\n"}}}})");
    EXPECT_TRUE(CGlobal::freeDiskSpace("/data", bytes));
    EXPECT_EQ(bytes, 5000000000ull * 1024);
    EXPECT_TRUE(log.has("INFO", "space available in bytes  is 5120000000000"));

    bytes = 42;
    kivtest::setFakeState(R"({"df": {"rc": 1, "stderr": "df: no such file\n"}})");
    EXPECT_FALSE(CGlobal::freeDiskSpace("/data", bytes));
    EXPECT_EQ(bytes, 42u);
}

TEST_F(Probes, ComponentBuildAgainstTheInstalledPackage)
{
    kivtest::setFakeState(R"({"rpm": {"packages": {"kiv": {"VERSION": "2.9.1", "RELEASE": "5.el8"}}}})");
    EXPECT_TRUE(CGlobal::isNewerComponentBuild("/stage/kiv-2.9.1-7.linux.x86_64.rpm"));
    EXPECT_EQ(calls("rpm"),
              std::vector<Argv>{Argv({"rpm", "-q", "--qf", "%{VERSION}\n%{RELEASE}\n", "kiv"})});
    EXPECT_TRUE(log.has("INFO", "Component version is 2.9.1-7 and available Build is 7"));
    EXPECT_TRUE(log.has("INFO", "Current Component version is 2.9.1 and current Build is 5"));
    EXPECT_TRUE(CGlobal::isNewerComponentBuild("anything else"));  // the stored answer
    EXPECT_EQ(calls("rpm").size(), 1u);

    const struct {
        const char* file;
        bool newer;
    } cases[] = {
        {"kiv-2.9.2-9.linux.x86_64.rpm", false},  // another version
        {"kiv-2.9.1-5.linux.x86_64.rpm", false},  // the same build
        {"kiv-2.9.1-6.linux.x86_64.rpm", true},
    };
    for (const auto& c : cases) {
        CGlobal::resetComponentBuildCheck();
        EXPECT_EQ(CGlobal::isNewerComponentBuild(c.file), c.newer) << c.file;
    }

    // Not installed: no answer is stored, so rpm is asked again.
    kivtest::setFakeState("{}");
    CGlobal::resetComponentBuildCheck();
    kivtest::clearFakeCalls();
    EXPECT_FALSE(CGlobal::isNewerComponentBuild("kiv-2.9.1-7.linux.x86_64.rpm"));
    EXPECT_FALSE(CGlobal::isNewerComponentBuild("kiv-2.9.1-7.linux.x86_64.rpm"));
    EXPECT_EQ(calls("rpm").size(), 2u);
    EXPECT_EQ(log.count("INFO", "Could not detect the component build numbers"), 2);
    CGlobal::resetComponentBuildCheck();
}

TEST_F(Probes, RpmVersion)
{
    EXPECT_TRUE(CGlobal::isRpmVersionSupported());  // 4.16
    EXPECT_TRUE(log.has("INFO", "rpm major version: 4."));
    EXPECT_TRUE(log.has("INFO", "rpm minor version: 16."));
    const struct {
        const char* version;
        bool supported;
    } cases[] = {{"4.11.3", false}, {"4.12", true}, {"5.0", true}, {"3.99", false}, {"6", false}};
    for (const auto& c : cases) {
        kivtest::setFakeState(std::string(R"({"rpm": {"packages": {"rpm": {"VERSION": ")") + c.version +
                              "\"}}}}");
        EXPECT_EQ(CGlobal::isRpmVersionSupported(), c.supported) << c.version;
    }
}

TEST_F(Probes, PidFileLocksAndServerGeneration)
{
    const std::string pidFile = "/var/run/vmware/daemon-kiv-kiv.pid";
    kivtest::writeFile(pidFile, "123456");
    EXPECT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(kivtest::readFile(pidFile), std::to_string(getpid()));
    EXPECT_EQ(kivtest::run("stat -c %a " + pidFile).output, "644\n");
    // Replaced whole: a link planted at its place is not written through, and
    // a second name of the old file keeps the old content.
    kivtest::run("printf 'kept' > /tmp/pid-target && ln -sf /tmp/pid-target " + pidFile);
    EXPECT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(kivtest::readFile("/tmp/pid-target"), "kept");
    kivtest::run("rm -f " + pidFile + " && printf '123456' > " + pidFile + " && ln -f " + pidFile +
                 " /var/run/vmware/pid-old");
    EXPECT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(kivtest::readFile("/var/run/vmware/pid-old"), "123456");
    EXPECT_EQ(kivtest::run("test -L " + pidFile + " || cat " + pidFile).output, std::to_string(getpid()));
    kivtest::run("rm -f /tmp/pid-target /var/run/vmware/pid-old");
    int pid = 0;
    EXPECT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, getpid());
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(kivtest::fileExists(pidFile));
    EXPECT_FALSE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_TRUE(log.has("INFO", "QVTools: deleteLinuxServicePidFile"));

    CGlobal::applicationDirectory.setPath("/opt/kiv/bin");
    EXPECT_EQ(CGlobal::lockFileForConcurrency(0), 0);
    EXPECT_EQ(kivtest::run("stat -c %a /opt/kiv/bin/service.lock").output, "700\n");
    EXPECT_TRUE(log.has("INFO", "Locked the service file lock=/opt/kiv/bin/service.lock"));
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 0);
    const pid_t other = fork();
    if (other == 0)
        _exit(CGlobal::lockFileForConcurrency(0) * 10 + CGlobal::lockFileForConcurrency(1));
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 11);  // both held by this process
    EXPECT_TRUE(log.has("ERROR", "Could not lock service lock file=/opt/kiv/bin/service.lock"));

    QString generation;
    EXPECT_FALSE(CGlobal::getServerGeneration(generation));
    EXPECT_EQ(generation, "Sorn10");
    EXPECT_EQ(calls("dmidecode"), std::vector<Argv>{Argv({"dmidecode", "-t", "1"})});
    kivtest::setFakeState(R"({"dmidecode": {"stdout": "System Information\n\tProduct Name: Other 9\n"}})");
    generation = "kept";
    EXPECT_TRUE(CGlobal::getServerGeneration(generation));
    EXPECT_EQ(generation, "kept");

    EXPECT_TRUE(CGlobal::closeStandardFds());
    EXPECT_FALSE(CGlobal::isOnDemandCommandRunning());
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(0));
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(1));
    EXPECT_EQ(CGlobal::releaseInstanceLock(), 0);
}

}  // namespace
