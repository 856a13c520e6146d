// The IMPORTCONFIGFROMTAV command through the factory (silent, its SET
// executor from an import), against bundles from sim/bundle/makebundle on the
// simulator's virtual DVD as the host mounts it: the gate, the settings file
// under "packages" or "qv/swpackages", found without regard to case, none or
// two, a bad file, busy media and the eject after every good mount.
#include "configuration/importconfigfromtavcommandexecutor.h"

#include "commandline/command.h"
#include "factory/commandexecutorfactory.h"
#include "setfixture.h"

namespace {

using namespace settest;

// An outcome as a pair, to compare and print.
template <typename Outcome>
std::pair<int, std::string> pair(const Outcome& o)
{
    return {o.result, o.out};
}
using kivtest::shellQuote;

const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const std::string kOsPoint = "/media/osdvd";
const std::string kConf = "qvkiv-1.0.1-7.linux.x86_64_conf";

class ImportFromBundle : public SetTest {
protected:
    void SetUp() override
    {
        SetTest::SetUp();
        ASSERT_TRUE(kivtest::coverHostDevices());
        kivtest::setFakeState("{}");
        stored(R"(.IsSelfUpdate = true)",
               R"(.RequestStatus = "Installing" | .SaveLogs = true | .StageRetryCount = 2 |)"
               R"( .UriBaseline = "http://repository.example/bundle.iso")");
        plant(kDvd, R"({"busy":false,"host":null})");
    }
    // A bundle with the tool's configuration directories (NAME or NAME=TEXT
    // for its settings file), inserted into the DVD device the host mounts.
    void bundle(const std::vector<std::string>& confs, const std::string& root = "packages",
                const std::vector<std::string>& rootFiles = {}, const std::string& more = "")
    {
        const std::string out = work.file("b" + std::to_string(++made));
        std::string options = " --root " + root + " --no-loq --db missing" + more;
        for (const std::string& conf : confs) {
            const size_t eq = conf.find('=');
            if (eq == std::string::npos) {
                options += " --tool-conf " + shellQuote(conf);
                continue;
            }
            const std::string file = work.file("cfg" + std::to_string(made) + conf.substr(0, eq));
            kivtest::writeFile(file, conf.substr(eq + 1));
            options += " --tool-conf " + shellQuote(conf.substr(0, eq) + "=" + file);
        }
        for (const std::string& name : rootFiles)
            options += " --root-file " + shellQuote(name);
        ASSERT_EQ(kivtest::run("/usr/bin/python3 " + kivtest::sourcePath("sim/bundle/makebundle") + " " +
                               out + options + " > /dev/null")
                      .exitCode,
                  0);
        Json::Value host;
        host["device"] = "sr0";
        host["image"] = out + "/bundle.iso";
        host["vendor"] = "Zem";
        host["model"] = "Virtual DVD-ROM";
        host["mountAt"] = kOsPoint;
        Json::Value device;
        device["host"] = host;
        plant(kDvd, R"({"host":null})");
        plant(kDvd, compact(device));
        mark();
    }
    // The command as the factory builds it: its result and what it printed.
    Outcome importFromBundle()
    {
        CCommandExecutorFactory factory(facade.get(), adapter.get(), cache.get(), false, false, false, false);
        HIntentList none;
        CCommandExecutorSharedPtr made;
        EXPECT_TRUE(factory.createExecutor(CCommand::CMD_IMPORT_CONFIG_FROM_TAV, none, made, false));
        Outcome outcome{-1, ""};
        if (!made)
            return outcome;
        testing::internal::CaptureStdout();
        outcome.result = made->execute();
        outcome.out = testing::internal::GetCapturedStdout();
        return outcome;
    }
    size_t patches(bool eject)
    {
        size_t n = 0;
        for (const Json::Value& e : since("PATCH", kDvd))
            n += e["body"]["Image"].isNull() == eject;
        return n;
    }
    std::string saveLogs() { return jq(kSettings, ".SaveLogs"); }

    kivtest::TempDir work;
    int made = 0;
};

TEST_F(ImportFromBundle, AppliesTheToolsSettingsFileAndEjects)
{
    bundle({kConf + "=[<SAVELOGS>]\nfalse\n[<STAGERETRYCOUNT>]\n3\n"});
    EXPECT_EQ(pair(importFromBundle()), std::make_pair(0, std::string()));
    EXPECT_EQ(saveLogs(), "false");
    EXPECT_EQ(jq(kSettings, ".StageRetryCount"), "3");
    EXPECT_EQ(patches(false), 1u);
    EXPECT_EQ(patches(true), 1u);
    EXPECT_FALSE(NamespaceTest::stored(kDvd)["Inserted"].asBool());
    EXPECT_TRUE(log->has("INFO", "Importing configuration settings"));
    EXPECT_TRUE(log->has("INFO", "Dismounting ISO"));
    EXPECT_TRUE(log->has("INFO",
                         "Configuration settings imported successfully and will take effect during "
                         "stage/deploy operation"));
}

// The bundle's settings file adds its force options and optional components
// to those the administrator set: a flag it does not list stays as it was.
TEST_F(ImportFromBundle, TheBundlesListsAddToTheAdministratorsFlags)
{
    const struct {
        const char* force;
        const char* optional;
        const char* options;     // Downgrade, Rewrite, FirmwareOnly, SoftwareOnly
        const char* components;  // KZM, SNMP, WBEM
    } cases[] = {
        {"REWRITE", "SNMP", "[true,true,true,false]", "[true,true,false]"},
        {"SOFTWARE,DOWNGRADE", "WBEM", "[true,false,true,true]", "[true,false,true]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.force) + " " + c.optional);
        held(
            kSettings,
            R"(.InstallationOptions = {"Downgrade":true,"Rewrite":false,"FirmwareOnly":true,"SoftwareOnly":false})"
            R"( | .OptionalComponents = {"KZM":true,"SNMP":false,"WBEM":false})");
        bundle({kConf + "=[<FORCE>]\n" + c.force + "\n[<OPTIONALCOMPONENTS>]\n" + c.optional + "\n"});
        EXPECT_EQ(importFromBundle().result, 0);
        EXPECT_EQ(
            jq(kSettings, "[.InstallationOptions | .Downgrade, .Rewrite, .FirmwareOnly, .SoftwareOnly]"),
            c.options);
        EXPECT_EQ(jq(kSettings, "[.OptionalComponents | .KZM, .SNMP, .WBEM]"), c.components);
    }
}

// The settings file, or the directory holding it, as a link to a file of
// root's elsewhere on the host: nothing is read or applied; so is a file
// larger than a settings file can be.
TEST_F(ImportFromBundle, LinksAndOversizeFilesInTheBundleAreNotRead)
{
    kivtest::run(
        "mkdir -p /opt/kivprivate && printf '[<SAVELOGS>]\\nfalse\\n' > /opt/kivprivate/kiv_cfg.dat && "
        "chmod 0600 /opt/kivprivate/kiv_cfg.dat");
    const std::string file = std::string(kOsPoint) + "/packages/" + kConf + "/kiv_cfg.dat";
    struct Case {
        std::string link;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {kConf + "/kiv_cfg.dat=/opt/kivprivate/kiv_cfg.dat", 1,
         "Config file " + file + " in TAV is a link or lies below one; not read"},
        {kConf + "=/opt/kivprivate", 1,
         "Config file " + file + " in TAV is a link or lies below one; not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        bundle({kConf}, "packages", {}, " --link " + shellQuote(c.link));
        const Outcome o = importFromBundle();
        EXPECT_EQ(o.result, c.result);
        EXPECT_TRUE(log->has("ERROR", c.text)) << log->text();
        EXPECT_EQ(saveLogs(), "true");
    }
    bundle({kConf + "=[<SAVELOGS>]\nfalse\n#" + std::string(1024 * 1024, 'x') + "\n"});
    importFromBundle();
    EXPECT_TRUE(log->has("INFO", "Settings file " + file + " not read: it is larger than 1048576 bytes"));
    EXPECT_EQ(saveLogs(), "true");
}

TEST_F(ImportFromBundle, GateWantsAnInstallingSelfUpdate)
{
    bundle({kConf + "=[<SAVELOGS>]\nfalse\n"});
    const struct {
        bool selfUpdate;
        const char* state;
        bool allowed;
    } cases[] = {{false, "Installing", false}, {true, "Staged", false}, {true, "INSTALLING", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        edit(kTool, std::string(".IsSelfUpdate = ") + (c.selfUpdate ? "true" : "false"));
        edit(kSettings, std::string(".SaveLogs = true | .RequestStatus = \"") + c.state + "\"");
        mark();
        EXPECT_EQ(pair(importFromBundle()), std::make_pair(c.allowed ? 0 : 1, std::string()));
        EXPECT_EQ(patches(false), c.allowed ? 1u : 0u);
        EXPECT_EQ(saveLogs(), c.allowed ? "false" : "true");
    }
    EXPECT_TRUE(log->has("INFO", "Current deploy status is Staged. ImportConfig command is not allowed"));
}

TEST_F(ImportFromBundle, TheConfigurationDirectoryWhereverTheBundleRootIs)
{
    const struct {
        const char* name;
        std::vector<std::string> confs;
        std::string root;
        std::vector<std::string> rootFiles;
        const char* saveLogs;  // after the import
    } cases[] = {
        {"qv/swpackages", {kConf + "=[<SAVELOGS>]\nfalse\n"}, "qv/swpackages", {}, "false"},
        {"letter case", {"QVKIV-1.0.1-7.LINUX.X86_64_CONF=[<SAVELOGS>]\nfalse\n"}, "packages", {}, "false"},
        {"none", {}, "packages", {"qvkiv-1.0.1-8.linux.x86_64_conf"}, "true"},
        {"no settings file", {kConf}, "packages", {}, "true"},
        {"no bundle root", {}, "other", {}, "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit(kSettings, ".SaveLogs = true");
        bundle(c.confs, c.root, c.rootFiles);
        EXPECT_EQ(importFromBundle().result, 0);
        EXPECT_EQ(saveLogs(), c.saveLogs);
        EXPECT_EQ(patches(true), 1u);
    }
    EXPECT_TRUE(log->has("ERROR", "Config file does not exist in TAV"));
    std::string flat = log->unwrapped();
    flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
    EXPECT_NE(flat.find("/packages/" + kConf + "/kiv_cfg.dat does not exist in TAV"), std::string::npos);

    // Two matches: one of them, whole.
    bundle({kConf + "=[<STAGERETRYCOUNT>]\n4\n", "qvkiv-1.0.1-9.linux.x86_64_conf=[<STAGERETRYCOUNT>]\n5\n"});
    EXPECT_EQ(importFromBundle().result, 0);
    const std::string count = jq(kSettings, ".StageRetryCount");
    EXPECT_TRUE(count == "4" || count == "5") << count;
}

TEST_F(ImportFromBundle, ABadFileAppliesNothingAndSetsResultIsReturned)
{
    bundle({kConf + "=[<SAVELOGS>]\nfalse\n[<SAVELOGS>]\n[<NOSUCH>]\n1\n"});
    EXPECT_EQ(importFromBundle().result, 0);
    EXPECT_EQ(saveLogs(), "true");
    EXPECT_TRUE(log->has(
        "ERROR", "Error while reading config file " + kOsPoint + "/packages/" + kConf + "/kiv_cfg.dat"));
    EXPECT_EQ(patches(true), 1u);

    // The reader's value rules print even here; the command itself does not.
    bundle({kConf + "=[<STAGERETRYCOUNT>]\n99\n"});
    const Outcome o = importFromBundle();
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("Invalid options: "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Error while reading"), std::string::npos) << o.out;

    // A refused option: SET's 15, the bundle ejected all the same.
    bundle({kConf + "=[<ZEMCERTIFICATE>]\n/tmp/x.pem\n"});
    EXPECT_EQ(importFromBundle().result, 15);
    EXPECT_TRUE(log->has("ERROR", "Failed to import configuration settings"));
    EXPECT_EQ(patches(true), 1u);
}

TEST_F(ImportFromBundle, AFailedMountIsReturnedWithoutAnEject)
{
    bundle({kConf + "=[<SAVELOGS>]\nfalse\n"});
    plant(kDvd, R"({"busy":true})");
    EXPECT_EQ(importFromBundle().result, 29);
    EXPECT_TRUE(log->has("ERROR", "Unable to mount TAV because Zem virtual media is busy"));
    EXPECT_EQ(patches(true), 0u);
    EXPECT_EQ(saveLogs(), "true");
}

}  // namespace
