// The high-security offline deploy in the sandbox: the install set found on a
// USB medium (a USB disk's node mounted at a point), the components copied from the
// package folder under /mnt/boot and installed by the component installer
// against the fake esxcli; the install set's rules, hostile names, the waits
// under faketime and two runs in a row.
#include <QDateTime>

#include "deploy/highsecurityofflinedeploycommandexecutor.h"
#include "records/kivmetadatainterface.h"
#include "service/queued/installfixture.h"

namespace {

using namespace installtest;
using Entry = CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry;

const std::string kUsb = "/var/tmp/kivusb";
const std::string kBoot = "/mnt/boot";
const std::string kPackages = kBoot + "/packages";
const std::string kOfflineStage = "/opt/kiv/tmp/offlinedeploy";

// One element of "Sequence" for this agent.
std::string element(const std::string& fileName, const std::string& parameters, const std::string& more = "")
{
    return R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":")" + fileName +
           R"(","ExecutionParameters":")" + parameters + "\"" + more + "}";
}

std::string sequence(const std::vector<std::string>& elements)
{
    std::string out = R"({"Version":"1","Sequence":[)";
    for (size_t i = 0; i < elements.size(); ++i)
        out += (i ? "," : "") + elements[i];
    return out + "]}";
}

class OfflineDeploy : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        ASSERT_TRUE(kivtest::coverHostDevices());
        sh("rm -rf " + kUsb + " " + kBoot + " /var/tmp/kiv && mkdir -p " + kUsb + " " + kPackages);
        usb({kUsb});
    }
    void TearDown() override
    {
        usb({});
        InstallTest::TearDown();
    }

    // These points, and no others, are USB media (each an empty one).
    void usb(const Words& points)
    {
        for (const std::string& p : media)
            sh("/usr/bin/umount " + kivtest::shellQuote(p));
        media.clear();
        for (const std::string& p : points) {
            ASSERT_TRUE(kivtest::plantUsbMedium(p, std::string("sd") + char('b' + media.size()) + "1"));
            media.push_back(p);
        }
    }
    void installSet(const std::string& json) { kivtest::writeFile(kUsb + "/installset.json", json); }
    // A component archive in the package folder holding one bundle.
    void offered(const std::string& name, const std::string& folder = kPackages)
    {
        sh("mkdir -p " + folder);
        zipOf(folder + "/" + name, {bundle("Comp" + name)});
    }
    int run(bool offline = true)
    {
        CKIVMetadataInterface facade(nullptr, nullptr, offline);
        CHighSecurityOfflineDeployCommandExecutor executor(false, false, &facade, offline);
        return executor.execute();
    }
    // The argument vectors of esxcli's installations.
    static std::vector<Words> applied()
    {
        std::vector<Words> out;
        for (const Call& c : callsOf("esxcli")) {
            if (c.argv.size() > 3 && c.argv[1] == "software" && c.argv[2] == "component" &&
                c.argv[3] == "apply")
                out.push_back(c.argv);
        }
        return out;
    }
    static Words apply(const std::string& name, const Words& parameters = {})
    {
        Words out{"esxcli", "software", "component", "apply"};
        out.insert(out.end(), parameters.begin(), parameters.end());
        const std::string stem = name.substr(0, name.size() - 4);
        out.insert(out.end(), {"-d", kOfflineStage + "/" + stem + "/Comp" + name});
        return out;
    }
    static std::string offlineStageLeft() { return kivtest::run("ls -A " + kOfflineStage).output; }

    Words media;
};

TEST_F(OfflineDeploy, ReadsOnlyTheUsableEntriesOfTheSet)
{
    installSet(sequence({
        element("A.zip", "--no-sig-check  -x", R"(,"WaitTimeSeconds":30)"),
        R"({"UpdatableBy":["runtimeagent"],"Command":"applyupdate","Filename":"B.zip",)"
        R"("ExecutionParameters":"","WaitTimeSeconds":"30"})",
        element("C.zip", "", R"(,"WaitTimeSeconds":"30s")"),
        element("D.zip", "", R"(,"WaitTimeSeconds":-4)"),
        R"({"UpdatableBy":["RuntimeAgent","Other"],"Command":"ApplyUpdate","Filename":"E.zip",)"
        R"("ExecutionParameters":""})",
        R"({"UpdatableBy":["Other"],"Command":"ApplyUpdate","Filename":"F.zip","ExecutionParameters":""})",
        R"({"UpdatableBy":["RuntimeAgent"],"Command":"Inventory","Filename":"G.zip","ExecutionParameters":""})",
        R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"H.zip"})",
        R"({"UpdatableBy":"RuntimeAgent","Command":"ApplyUpdate","Filename":"I.zip","ExecutionParameters":""})",
        element("../J.zip", ""),
        element("..", ""),
        element("", ""),
        element("K.zip", "", R"(,"Foreign":{"x":1})"),
    }));
    QList<Entry> entries;
    entries.append(Entry{QStringLiteral("kept"), QString(), 0});
    CHighSecurityOfflineDeployCommandExecutor::readInstallSet(
        QString::fromStdString(kUsb + "/installset.json"), entries);
    struct Expected {
        const char* name;
        const char* parameters;
        int wait;
    };
    const std::vector<Expected> expected{{"kept", "", 0},   {"A.zip", "--no-sig-check  -x", 30},
                                         {"B.zip", "", 30}, {"C.zip", "", 0},
                                         {"D.zip", "", -4}, {"K.zip", "", 0}};
    ASSERT_EQ(entries.size(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[int(i)].fileName.toStdString(), expected[i].name) << i;
        EXPECT_EQ(entries[int(i)].executionParameters.toStdString(), expected[i].parameters) << i;
        EXPECT_EQ(entries[int(i)].waitTimeSeconds, expected[i].wait) << i;
    }
    EXPECT_TRUE(logged("Component name ../J.zip is not a plain file name; entry skipped"));

    for (const std::string& text : {std::string(), std::string("not json"), std::string("{}"),
                                    std::string(R"({"Sequence":"x"})"), std::string(R"([1,2])")}) {
        installSet(text);
        entries.clear();
        CHighSecurityOfflineDeployCommandExecutor::readInstallSet(
            QString::fromStdString(kUsb + "/installset.json"), entries);
        EXPECT_TRUE(entries.isEmpty()) << text;
    }
}

TEST_F(OfflineDeploy, InstallsEachStagedComponentInOrderAndWaits)
{
    offered("A.zip");
    offered("B.zip");
    offered("Other.zip");
    installSet(sequence({element("B.zip", "--no-sig-check  --maintenance-mode", R"(,"WaitTimeSeconds":30)"),
                         element("Missing.zip", "-x"), element("A.zip", "", R"(,"WaitTimeSeconds":"30s")"),
                         element("*.zip", "")}));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(run(), 1);
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - start;

    EXPECT_EQ(applied(),
              (std::vector<Words>{apply("B.zip", {"--no-sig-check", "--maintenance-mode"}), apply("A.zip")}))
        << "in the set's order, empty parameters adding no word; a wildcard is a literal name";
    EXPECT_TRUE(logged("Floppy mounted at " + kUsb));
    EXPECT_TRUE(logged("Deploying component (B.zip) with parameters (--no-sig-check  --maintenance-mode)"));
    EXPECT_TRUE(logged("Deploying component (A.zip) with parameters ()"));
    EXPECT_TRUE(log->has("ERROR", "Component Missing.zip do not exist in the staging directory"));
    EXPECT_TRUE(log->has("ERROR", "Component *.zip do not exist in the staging directory"));
    EXPECT_EQ(offlineStageLeft(), "") << "the installer removes each component; Other.zip was never copied";
    EXPECT_EQ(kivtest::run("ls " + kPackages).output, "A.zip\nB.zip\nOther.zip\n") << "the sources stay";
    EXPECT_GE(elapsed, 30000) << "30 seconds after B.zip";
}

TEST_F(OfflineDeploy, TwoRunsInARowStartFromAnEmptyDirectory)
{
    offered("A.zip");
    installSet(sequence({element("A.zip", "")}));
    // An interrupted earlier run left its copy of A.zip, another file and an
    // extracted folder: the directory is emptied before the copies.
    sh("mkdir -p " + kOfflineStage + "/A && echo stale > " + kOfflineStage + "/A.zip && echo left > " +
       kOfflineStage + "/notes.txt && touch " + kOfflineStage + "/A/a.vmexe64");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(applied(), (std::vector<Words>{apply("A.zip"), apply("A.zip")}));
    EXPECT_FALSE(log->has("ERROR", "Unable to copy folder"));
    EXPECT_EQ(offlineStageLeft(), "");
}

// The medium is anyone's: an install set that is a link or too large is not
// read, one that does not parse shows only a short excerpt in the log, and a
// component or package folder that is a link is not copied.
TEST_F(OfflineDeploy, LinksAndLargeFilesOnTheMediumStayOutOfTheLog)
{
    sh("mkdir -p /opt/private && printf 'TOPSECRET line one\\nline two\\n' > /opt/private/shadow && chmod "
       "0600 "
       "/opt/private/shadow");
    sh("ln -sf /opt/private/shadow " + kUsb + "/installset.json");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Could not read the file " + kUsb + "/installset.json: " + kUsb +
                                      "/installset.json is a link"));
    EXPECT_FALSE(logged("TOPSECRET"));

    sh("rm -f " + kUsb + "/installset.json");
    installSet(std::string(2 * 1024 * 1024, 'L'));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Could not read the file " + kUsb + "/installset.json: " + kUsb +
                                      "/installset.json holds more than 1048576 bytes"));
    EXPECT_FALSE(logged(std::string(300, 'L')));

    installSet("{\"broken\n\x01" + std::string(5000, 'x'));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR",
                         "No component found in installset.json or error while parsing file; file "
                         "content: {\"broken\\n\\x01" +
                             std::string(190, 'x') + "..."));
    EXPECT_FALSE(logged(std::string(300, 'x')));

    // A component that is a link to a file elsewhere is not copied; nor is
    // anything from a package folder that is a link.
    offered("A.zip", "/opt/private");
    sh("ln -s /opt/private/A.zip " + kPackages + "/A.zip");
    installSet(sequence({element("A.zip", "")}));
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Component " + kPackages + "/A.zip on the medium is a link; not copied"));
    EXPECT_TRUE(applied().empty());
    sh("rm -rf " + kBoot + " && mkdir -p " + kBoot + " && ln -s /opt/private " + kPackages);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Package folder " + kPackages + " is a link; nothing is copied from it"));
    EXPECT_TRUE(applied().empty());
}

// Another local user lays the old shared work directory (or a link in its
// place) first and plants a program where an archive would be extracted:
// the deploy goes on in the tool's own directory below /opt/kiv/tmp, which
// no user can take, and nothing the user planted runs.
TEST_F(OfflineDeploy, AStagingDirectoryAnotherUserPreparedBlocksNothing)
{
    offered("nic.zip");
    installSet(sequence({element("nic.zip", "")}));
    const std::string planted = "#!/bin/sh\ntouch /var/tmp/planted-ran\n";
    const char* const asNobody[] = {
        "mkdir -p /var/tmp/kiv/stagingdirectory/nic && cp /var/tmp/planted "
        "/var/tmp/kiv/stagingdirectory/nic/a.vmexe64",
        "mkdir -p /var/tmp/own/stagingdirectory/nic && cp /var/tmp/planted "
        "/var/tmp/own/stagingdirectory/nic/a.vmexe64 && ln -s /var/tmp/own /var/tmp/kiv",
    };
    for (const char* prepared : asNobody) {
        SCOPED_TRACE(prepared);
        sh("rm -rf /var/tmp/kiv /var/tmp/own /var/tmp/planted-ran " + kOfflineStage);
        kivtest::writeFile("/var/tmp/planted", planted);
        sh("chmod 0755 /var/tmp/planted");
        sh(std::string("setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c ") +
           kivtest::shellQuote(prepared));
        kivtest::clearFakeCalls();
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(applied(), (std::vector<Words>{apply("nic.zip")}));
        EXPECT_FALSE(kivtest::fileExists("/var/tmp/planted-ran"));
        EXPECT_EQ(kivtest::run("stat -c '%U %a' " + kOfflineStage).output, "root 700\n");
    }
}

TEST_F(OfflineDeploy, PackageFolderFallsBackToSwpackages)
{
    sh("rm -rf " + kPackages);
    offered("A.zip", kBoot + "/qv/swpackages");
    installSet(sequence({element("A.zip", "")}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(applied(), (std::vector<Words>{apply("A.zip")}));
    EXPECT_FALSE(log->has("ERROR", "Unable to copy folder"));

    sh("rm -rf " + kBoot + "/qv");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(log->has("ERROR", "Unable to copy folder"));
    EXPECT_EQ(applied().size(), 1u);
}

// Each early end is logged and said on the console: the command's status
// alone would not tell why.
TEST_F(OfflineDeploy, EndsEarlyWithoutEnvironmentMediumOrEntries)
{
    const auto said = [this](bool offline) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(offline), 1);
        return testing::internal::GetCapturedStdout();
    };
    offered("A.zip");
    installSet(sequence({element("A.zip", "")}));
    const char notOffline[] = "This command is not supported; it is supported only in offline mode";
    EXPECT_NE(said(false).find(notOffline), std::string::npos);
    EXPECT_TRUE(log->has("INFO", notOffline));

    usb({});
    EXPECT_NE(said(true).find("Unable to detect floppy mount location"), std::string::npos);
    EXPECT_TRUE(log->has("ERROR", "Unable to detect floppy mount location"));

    kivtest::TempDir empty;
    usb({empty.path()});
    const char noSet[] = "Could not find the installset.json file in all available mount paths";
    EXPECT_NE(said(true).find(noSet), std::string::npos);
    EXPECT_TRUE(log->has("ERROR", noSet));

    // The set on the second medium; its entries belong to another agent.
    usb({empty.path(), kUsb});
    const std::string foreign =
        R"({"Sequence":[{"UpdatableBy":["Other"],"Command":"ApplyUpdate","Filename":"A.zip","ExecutionParameters":""}]})";
    installSet(foreign);
    const std::string out = said(true);
    EXPECT_NE(out.find("No component of "), std::string::npos) << out;
    EXPECT_EQ(out.find("UpdatableBy"), std::string::npos) << "the medium's file stays in the log\n" << out;
    EXPECT_TRUE(logged("No component found in installset.json or error while parsing file; file content: " +
                       foreign));
    EXPECT_TRUE(applied().empty());
    EXPECT_FALSE(kivtest::fileExists(kOfflineStage + "/A.zip"));
}

}  // namespace
