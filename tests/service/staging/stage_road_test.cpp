// The stage end to end: generated bundles on the processor's virtual DVD,
// mounted by the host, copied into the staging directory, checked with the
// bundle's keys and handed to the fake update manager's stage pass; the
// request's state, code and additional messages after each road.
#include <QFileInfo>

#include "database/dbconnectionpool.h"
#include "stagefixture.h"

namespace {

using namespace stagetest;

// The packages, signature files and configuration directories staged.
std::string staged()
{
    return trimmed(kivtest::run(std::string("cd ") + kStaging +
                                " 2>/dev/null && ls -d *.rpm *.fcexe *.compsig *_conf 2>/dev/null | grep -v "
                                "'^loq' | LC_ALL=C sort")
                       .output);
}

// The packages staged.
std::string packages()
{
    return trimmed(kivtest::run(std::string("cd ") + kStaging +
                                " 2>/dev/null && ls -d *.rpm *.fcexe 2>/dev/null | LC_ALL=C sort")
                       .output);
}

// The manifest's list as sorted lines.
std::string lines(const std::string& text)
{
    return trimmed(kivtest::run("printf '%s\\n' " + kivtest::shellQuote(text) + " | LC_ALL=C sort").output);
}

// The stage runs of the fake update manager.
std::vector<Json::Value> stageRuns()
{
    std::vector<Json::Value> runs;
    std::istringstream in(kivtest::readFile("/run/kivfake/loq.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        const Json::Value run = resttest::parse(line);
        if (run["mode"].asString() == "Stage")
            runs.push_back(run);
    }
    return runs;
}

TEST_F(StageTest, NewNamesStageEverythingTheUpdateManagerChoosesFromTheBundleRoot)
{
    bundle();
    const std::string root = std::string(kOsPoint) + "/packages";
    const std::string bundled =
        lines(manifest(".packages[] | .file, .compsig, (select(.kind == \"rpm\") | .conf) | select(. != null "
                       "and . != false)"));
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    EXPECT_EQ(setting("MessageID"), "\"Success\"");
    EXPECT_EQ(setting("UriBaselineVersion"), "\"" + manifest(".bundleXml.version") + "\"");
    EXPECT_TRUE(printedLine("Staging in progress...")) << printedText;
    EXPECT_TRUE(printedLine("Staged 7 components to [/opt/kiv/staging]")) << printedText;

    // The update manager with its tools, the registry, every package with
    // its signature file and configuration directory, the description.
    const std::string all = tree();
    for (const char* entry :
         {"loq_bin_x64", "x64/loq_bin_x64", "x64/rest/zemrest", "x64/chandriver/chandriver.conf",
          "loq_aggr_linux64.hash", "qvapi_en.qm", "LOQRegistryEN.json", "bp012345.xml",
          "zemchan-1.4.0-1.noarch_conf/settings/defaults.conf"})
        EXPECT_NE(("\n" + all + "\n").find(std::string("\n") + entry + "\n"), std::string::npos) << entry;
    EXPECT_EQ(all.find("db/"), std::string::npos) << "no database with the new names";
    EXPECT_EQ(staged(), bundled);

    // The update manager read the components from the bundle root.
    const std::vector<Json::Value> runs = stageRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["input"]["SOURCEPATH"].asString().find(root), 0u) << runs[0]["input"];

    // The results, the bundle released.
    EXPECT_EQ(mirrortest::jq(kInventory, ".BundleVersion"), "\"" + manifest(".bundleXml.version") + "\"");
    EXPECT_EQ(mirrortest::jq(kInventory, ".StageStartTime | length"), "14");
    EXPECT_EQ(mirrortest::jq(kInventory, ".OSVersion"), "\"VMware ESXi 7.0.0\"");
    EXPECT_EQ(mirrortest::jq(kInventory, ".ZemVersion | startswith(\"Zem\")"), "true");
    EXPECT_FALSE(inserted());
    EXPECT_EQ(tool("IsSelfUpdate"), "false");
    EXPECT_EQ(tool("LastBootUptime"), "\"None\"");
}

// A bundle whose configuration directory or driver folder is a link to a
// tree elsewhere on the host: that tree is never copied into the staging
// directory.
TEST_F(StageTest, LinksInTheBundleAreNotFollowed)
{
    must(
        "rm -rf /opt/hostside && mkdir -p /opt/hostside/deep && "
        "echo secret > /opt/hostside/deep/secret.txt && "
        "echo '<bundle><version value=\"hostside\" revision=\"9\"/></bundle>' > /opt/hostside/deep/bp.xml");
    const std::string root = std::string(kOsPoint) + "/packages";
    struct Case {
        const char* link;
        const char* target;
        int result;
        const char* warning;  // after the path of the link
    };
    const Case cases[] = {
        {"zemchan-1.4.0-1.noarch_conf", "/opt/hostside", 34, "Directory %1 is a link; not copied"},
        {"x64/chandriver", "/opt/hostside", 45, "Directory %1 is a link; not copied"},
        {"assets/LOQRegistryEN.json", "/opt/hostside/deep/secret.txt", 34, "File %1 is a link; not copied"},
        {"bp012345.xml", "/opt/hostside/deep/bp.xml", 45, "The XML file is not read: %1 is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        kivtest::run(std::string("rm -rf ") + kStaging + " && mkdir -p " + kStaging);
        fresh();
        bundle(std::string("--link ") + c.link + "=" + c.target);
        EXPECT_EQ(stage(), c.result) << log->text();
        const std::string path = root + "/" + c.link;
        EXPECT_TRUE(
            log->has("WARN", QString::fromLatin1(c.warning).arg(QString::fromStdString(path)).toStdString()))
            << log->text();
        // Nothing of the host's files is staged or reported.
        EXPECT_EQ(trimmed(kivtest::run(std::string("find ") + kStaging + " -name secret.txt").output), "");
        EXPECT_EQ(trimmed(kivtest::run(std::string("grep -rlE 'secret|hostside' ") + kStaging).output), "");
        EXPECT_EQ(setting("UriBaselineVersion").find("hostside"), std::string::npos);
    }
}

TEST_F(StageTest, OldNamesStageTheDatabaseSelectionAndPointThePoolBack)
{
    bundle("--old --root qv/swpackages");
    const std::string bundled = lines(manifest(".packages[].file"));
    CDBConnectionPool::instance()->setDatabase(QStringLiteral("/opt/kiv/tmp/own.db"));
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(CDBConnectionPool::instance()->database().toStdString(), "/opt/kiv/tmp/own.db");
    CDBConnectionPool::instance()->clear();

    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    // The selection copied (and checked) before the stage pass, nothing
    // else; the database removed again.
    const std::string root = std::string("copying file: ") + kOsPoint + "/qv/swpackages/";
    for (const char* name : {"zemchan-1.4.0-1.noarch.rpm", "nicfw-2.1.0-3.noarch.rpm", "CP001001.fcexe",
                             "CP001003.fcexe", "kiv-2.9.0-1.linux.noarch.rpm"})
        EXPECT_TRUE(log->has("INFO", root + name)) << name;
    for (const char* name : {"tapetool-1.0.0-1.noarch.rpm", "CP001002.fcexe"})
        EXPECT_FALSE(log->has("INFO", root + name)) << name;
    EXPECT_EQ(tree().find("db"), std::string::npos);
    // Then what the update manager chose, from the bundle root.
    EXPECT_EQ(packages(), bundled);
    const std::vector<Json::Value> runs = stageRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["naming"].asString(), "old");
    EXPECT_EQ(runs[0]["input"]["SOURCEPATH"].asString().find(std::string(kOsPoint) + "/qv/swpackages"), 0u);
}

// Without a usable database "*.rpm" and the fallback list (of which the
// bundle has none) are staged first: no firmware carrier; the update manager
// reads them in the staging directory and keeps them all.
void expectPackageManagerPackagesFirst(const std::string& staged)
{
    EXPECT_EQ(staged.find(".fcexe"), std::string::npos) << staged;
    EXPECT_NE(staged.find("tapetool-1.0.0-1.noarch.rpm"), std::string::npos) << staged;
    const std::vector<Json::Value> runs = stageRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.back()["input"]["SOURCEPATH"].asString().find(kStaging), 0u);
}

TEST_F(StageTest, WithoutTheDatabaseThePackageManagerPackagesAreStagedFirst)
{
    bundle("--old --db missing");
    EXPECT_EQ(stage(), 34) << log->text();
    expectPackageManagerPackagesFirst(staged());
}

TEST_F(StageTest, WithAnUnreadableDatabaseThePackageManagerPackagesAreStagedFirst)
{
    bundle("--old --db unreadable");
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_TRUE(log->has("INFO",
                         "Unable to read self discovery components from BaselineDB.pdb, all components "
                         "will be downloaded."));
    expectPackageManagerPackagesFirst(staged());
}

TEST_F(StageTest, DatabaseRowsNamingPathsOrPatternsStageNothingExtra)
{
    const std::string root = std::string("copying file: ") + kOsPoint + "/packages/";
    bundle("--old --db-row ../x.rpm --db-row '*.rpm' --db-row 'CP00100?.fcexe'");
    kivtest::setFakeState(
        R"({"loq":{"combinedReport":{"needsInstall":[{"filename":"zemchan-1.4.0-1.noarch.rpm","name":"z"}]}}})");
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    // The rows name no file of the bundle root: the selection alone was
    // copied, and then only what the update manager chose stays.
    for (const char* name : {"tapetool-1.0.0-1.noarch.rpm", "CP001002.fcexe", "*.rpm"})
        EXPECT_FALSE(log->has("INFO", root + name)) << name;
    EXPECT_TRUE(log->has("INFO", root + "zemchan-1.4.0-1.noarch.rpm"));
    EXPECT_EQ(packages(), "zemchan-1.4.0-1.noarch.rpm");
    EXPECT_FALSE(kivtest::fileExists("/opt/kiv/x.rpm"));

    // A file of the bundle root named "*.rpm" is that file alone: copied
    // with the selection, it fails the package check and empties the
    // staging directory.
    fresh();
    bundle("--old --db-row '*.rpm' --root-file '*.rpm'");
    log.reset();
    log = std::make_unique<kivtest::LogCapture>();
    EXPECT_EQ(stage(), 80);
    EXPECT_TRUE(log->has("INFO", root + "*.rpm"));
    EXPECT_FALSE(log->has("INFO", root + "tapetool-1.0.0-1.noarch.rpm"));
    EXPECT_TRUE(log->has("ERROR", "The verification failed. The components not verified are=[*.rpm]."));
    EXPECT_EQ(tree(), "");
}

TEST_F(StageTest, DirectDeployStagesTheConsolesInstallSetWithoutTheStagePass)
{
    bundle();
    settings(R"(.DirectDeploy = true)");
    plant(kSettingsPage, R"({"InstallSet":[{"InstallComponent":"zemchan-1.4.0-1.noarch.rpm"},
                                           {"InstallComponent":"ZEMCHAN-1.4.0-1.noarch.rpm"},
                                           {"InstallComponent":"*"},{"InstallComponent":"../x.rpm"},
                                           {"InstallComponent":"CP001001.fcexe"}]})");
    edit(kTool, R"(.IsSelfUpdate = true | .KIVCompName = "kiv-2.9.0-1.linux.noarch.rpm")");
    EXPECT_EQ(stage(), 34) << log->text();
    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    EXPECT_TRUE(stageRuns().empty());
    EXPECT_TRUE(log->has("INFO", "There are 5 components in the install set."));
    // The signature files of both (the new names), every configuration
    // directory of the bundle; the console's "*" and path named nothing.
    EXPECT_EQ(staged(), lines("CP001001.compsig\nCP001001.fcexe\nCP001001_conf\nCP001003_conf\n"
                              "tapetool-1.0.0-1.noarch_conf\nzemchan-1.4.0-1.noarch.compsig\n"
                              "zemchan-1.4.0-1.noarch.rpm\nzemchan-1.4.0-1.noarch_conf"));
    // The own package named by the request is older: not a self-update.
    EXPECT_EQ(tool("IsSelfUpdate"), "false");
}

TEST_F(StageTest, CredentialsOfTheBundleLocationAreOnlyEverMasked)
{
    const std::string secret = "s3cretPw";
    const std::string uri = "https://admin:" + secret + "@depot.example/bundles/bundle.iso";
    for (const char* options : {"", "--no-bundle-xml"}) {
        SCOPED_TRACE(options);
        bundle(options);
        settings(R"(.UriBaseline = ")" + uri + "\"");
        log.reset();
        log = std::make_unique<kivtest::LogCapture>();
        const int result = stage();
        EXPECT_EQ(result, *options ? 43 : 34) << log->text();
        // The mount had the credentials.
        bool mountedWithThem = false;
        for (const Json::Value& e : since("PATCH", kDvd))
            mountedWithThem |= e["body"]["Image"].asString() == uri;
        EXPECT_TRUE(mountedWithThem);
        EXPECT_NE(
            printedText.find("Mounting Baseline URI https://<********>depot.example/bundles/bundle.iso..."),
            std::string::npos)
            << printedText;
        EXPECT_EQ(printedText.find(secret), std::string::npos) << printedText;
        EXPECT_EQ(log->text().find(secret), std::string::npos);
        EXPECT_EQ(kivtest::run("grep -rl " + secret +
                               " /opt/kiv/tmp /opt/kiv/staging /var/log/loq /tmp/QVLOQ "
                               "/run/kivfake/loq.jsonl 2>/dev/null")
                      .output,
                  "");
        // The tool's namespaces, on the processor and in the mirror, hold the
        // location as the console wrote it and nowhere else.
        Json::Value resources = state("redfish.resources");
        resources.removeMember(kSettingsPage);
        resources.removeMember(kDvd);
        EXPECT_EQ(compact(resources).find(secret), std::string::npos);
        Json::Value page = stored(kSettingsPage);
        page.removeMember("UriBaseline");
        EXPECT_EQ(compact(page).find(secret), std::string::npos) << compact(page);
        EXPECT_EQ(
            kivtest::run("grep -l " + secret + " /opt/kiv/vital/*.json | grep -v CKIVSettingsData").output,
            "");
        EXPECT_EQ(mirrortest::jq(kSettings, "del(.UriBaseline) | tostring | contains(\"" + secret + "\")"),
                  "false");
        if (*options) {
            EXPECT_NE(additional().find("https://<********>depot.example/bundles/bundle.iso"),
                      std::string::npos)
                << additional();
        }
        fresh();
    }
}

TEST_F(StageTest, OfflineTheBundleIsTheMediumAtMntBoot)
{
    bundle("--root packages");
    must("mkdir -p /mnt/boot && mount " + kivtest::shellQuote(manifest(".iso")) + " /mnt/boot");
    settings(R"(.OperationMode = "Offline")");
    mark();
    EXPECT_EQ(stage(true), 34) << log->text();
    EXPECT_TRUE(since("PATCH", kDvd).empty()) << "nothing inserted";
    EXPECT_TRUE(log->has("INFO", "ISO already mounted in Offline Mode."));
    EXPECT_EQ(setting("RequestStatus"), "\"Staged\"");
    const std::vector<Json::Value> runs = stageRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["input"]["SOURCEPATH"].asString().find("/mnt/boot/packages"), 0u);

    // A failure after the skipped mount hands the logs over.
    fresh();
    settings(R"(.OperationMode = "Offline")");
    kivtest::setFakeState(R"({"loq":{"version":"7.3.0"}})");
    EXPECT_EQ(stage(true), 49) << log->text();
    EXPECT_TRUE(printedLine("Successful collection of gatherlogs during offline mode") ||
                printedLine("Collection of gatherlogs during offline mode failed"))
        << printedText;
    kivtest::run("/usr/bin/fusermount -u /mnt/boot > /dev/null 2>&1");
}

}  // namespace
