// The component installer against the fake esxcli, vmware and installer
// programs in the sandbox: each road, the retries, the large-package option,
// hostile names and parameters checked in the recorded argument vectors, the
// audit line, and a staging directory left empty.
#include <sys/stat.h>

#include <QDir>

#include "installfixture.h"

namespace {

using namespace installtest;

// What stageLeft() must equal once an installation has cleaned up, whether it succeeded or not.
const Words kNothing;

// The plain road: the bundle is first validated by listing its components, then applied from the
// same staged path. The two steps write separate console logs, so the one quoted in the result
// text holds the installation alone.
TEST_F(InstallTest, ComponentBundleAtTheFirstLevel)
{
    component("C.zip", {bundle("Comp.zip")});
    EXPECT_EQ(install("C.zip"), 0);
    EXPECT_EQ(resultName.toStdString(), "Success");
    const std::vector<Call> esxcli = callsOf("esxcli");
    // A fatal check, because the elements are indexed right after it.
    ASSERT_EQ(esxcli.size(), 2u);
    EXPECT_EQ(esxcli[0].argv,
              (Words{"esxcli", "software", "sources", "component", "list", "-d", staged("C/Comp.zip")}));
    EXPECT_EQ(esxcli[1].argv,
              (Words{"esxcli", "software", "component", "apply", "-d", staged("C/Comp.zip")}));
    EXPECT_TRUE(kivtest::fileExists(kLogDir + "/component_Comp_validate.log"));
    const std::string console = kivtest::readFile(kLogDir + "/component_Comp.log");
    EXPECT_NE(console.find("Message: Operation finished successfully."), std::string::npos);
    // The caller's text is one section: header, component name, esxcli's console output word for
    // word, return code and footer.
    EXPECT_EQ(logText.toStdString(),
              kHeader + "\nComponent name : Comp.zip\n" + console + "Return Code : 0" + kFooter);
    EXPECT_TRUE(log->has("INFO", "Component bundle identified is Comp.zip at location " + staged("C")));
    EXPECT_EQ(log->count("INFO", "Component Comp.zip had been attempted to install 1 time(s)"), 1);
    EXPECT_TRUE(audited("Comp.zip Installation Success"));
    EXPECT_EQ(stageLeft(), kNothing);
}

TEST_F(InstallTest, ComponentBundleAtTheSecondLevelOnEsxi67)
{
    esxi("6.7.0");
    // The bundle sits one ZIP deeper. Outer.zip is validated, found to be no bundle and unpacked,
    // then Comp.zip is validated and installed, which makes three esxcli calls.
    component("C.zip", {zipOf(kWork + "/Outer.zip", {bundle("Comp.zip")})});
    EXPECT_EQ(
        install("C.zip", {QStringLiteral("--no-sig-check"), QString(), QStringLiteral("--maintenance-mode")}),
        0);
    const std::vector<Call> esxcli = callsOf("esxcli");
    ASSERT_EQ(esxcli.size(), 3u);
    EXPECT_EQ(esxcli[0].argv.back(), staged("C/Outer.zip"));
    EXPECT_EQ(esxcli[1].argv.back(), staged("C/Outer/Comp.zip"));
    // On 6.7.0 the package goes through "vib install", where the test above expects "component
    // apply".
    EXPECT_EQ(esxcli[2].argv, (Words{"esxcli", "software", "vib", "install", "--no-sig-check",
                                     "--maintenance-mode", "-d", staged("C/Outer/Comp.zip")}))
        << "parameters before -d; the empty one adds no word";
    EXPECT_TRUE(log->has("INFO", "Zip file [" + staged("C/Outer.zip") + "] is not a bundle zip file"));
    EXPECT_TRUE(log->has(
        "INFO", "Setting the passed parameters software vib install --no-sig-check --maintenance-mode"));
    EXPECT_TRUE(log->has(
        "WARN", "esxcli installs Comp.zip without checking its signature (--no-sig-check was passed)"));
    EXPECT_EQ(stageLeft(), kNothing);
}

// No installable package: nothing is installed, the caller's texts stay, no
// audit record, and the component is gone.
TEST_F(InstallTest, ComponentsWithoutAPackage)
{
    // Each row builds its own C.zip and gives the logged reason and the number of esxcli
    // validations made before the installer gives up.
    struct Case {
        const char* name;
        std::string (*make)();
        const char* error;
        size_t validations;
    } cases[] = {
        {"three levels of ZIPs without a bundle",
         [] {
             // Built from the inside out, since each archive is the content of the next. C.zip
             // counts as a level as well: C, L1, L2 and L3 make the 4 in the message, while the
             // three nested ones are validated.
             const std::string l3 = zipOf(kWork + "/L3.zip", {textFile("readme.txt")});
             const std::string l2 = zipOf(kWork + "/L2.zip", {l3});
             return component("C.zip", {zipOf(kWork + "/L1.zip", {l2})});
         },
         "Component C.zip at location /var/tmp/kivstage has 4 number zip nesting levels, expected zip "
         "nesting level "
         "is 3",
         3},
        {"an executable package below the first level",
         [] { return component("C.zip", {zipOf(kWork + "/Inner.zip", {package("Pkg.vmexe64")})}); },
         "Unable find bundle zip file at location[/var/tmp/kivstage/C/Inner]", 1},
        {"neither a bundle nor a package",
         [] {
             // An archive named metadata.zip is passed over without asking esxcli, hence no
             // validation although a ZIP is present.
             return component("C.zip", {textFile("readme.txt"), bundle("metadata.zip")});
         },
         "Unable find bundle zip file at location[/var/tmp/kivstage/C]", 0},
        {"not a ZIP archive",
         [] {
             kivtest::writeFile(staged("C.zip"), "no archive\n");
             return staged("C.zip");
         },
         "Failed to unzip the component /var/tmp/kivstage/C.zip to directory /var/tmp/kivstage/C", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::clearFakeCalls();
        // The old capture has to end first: assignment alone would construct the new one while the
        // old one was still alive.
        log.reset();
        log = std::make_unique<kivtest::LogCapture>();
        c.make();
        EXPECT_EQ(install("C.zip"), 96);
        EXPECT_TRUE(logged(c.error)) << log->text();
        EXPECT_TRUE(
            log->has("ERROR", "Failed to get the bundle zip from the component C.zip located at " + kStage));
        EXPECT_EQ(callsOf("esxcli").size(), c.validations) << "only validations";
        // Both texts still hold what they had before the first row, so a failure to find a package
        // reports through the return value and the log only.
        EXPECT_EQ(logText.toStdString(), "caller's log");
        EXPECT_EQ(resultName.toStdString(), "caller's result");
        EXPECT_EQ(stageLeft(), kNothing);
    }
    // Checked after the loop, so it covers all the rows together.
    EXPECT_TRUE(syslog->messages().empty());
}

TEST_F(InstallTest, FirmwareCarrierBeforeAndAfterARebootRequiredResult)
{
    sh("mkdir -p /var/dmx");
    // The log already has a section from before; the text handed to the caller must leave it out.
    kivtest::writeFile(kComponentLog, kHeader + "an earlier installation\n");
    component("C.zip", {bundle("Pkg_VMw.zip")});
    EXPECT_EQ(install("C.zip"), 0);
    EXPECT_EQ(resultName.toStdString(), "Success");
    const std::vector<Call> all = calls();
    // Validation, installation, the payload's own program, then removal of the carrier. The
    // removal comes last because the program runs from the directory that the carrier placed.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].argv,
              (Words{"esxcli", "software", "component", "apply", "-d", staged("C/Pkg_VMw.zip")}));
    // Without parameters from the caller the program gets "-s -f"; parameters that are passed
    // replace these.
    EXPECT_EQ(all[2].argv, (Words{"./Execute_Component", "-s", "-f"}));
    EXPECT_EQ(all[2].cwd, kPayloadRoot + "/Pkg");
    // The name is derived from the file: Pkg_VMw.zip loses "_VMw.zip", and "Fennick-Component-"
    // goes in front. On 6.7.0 the bare "Pkg" is removed as a vib.
    EXPECT_EQ(all[3].argv,
              (Words{"esxcli", "software", "component", "remove", "-n", "Fennick-Component-Pkg"}));
    const std::string console = kivtest::readFile(kLogDir + "/component_Pkg_VMw.log");
    const size_t esxcliText = console.find("Operation finished successfully");
    const size_t programText = console.find("Execute_Component Pkg");
    const size_t removalText = console.find("Removal Result");
    // find gives npos, the largest value, for a missing text. The comparisons therefore catch the
    // first two when absent, and the last one needs its own check.
    EXPECT_TRUE(esxcliText < programText && programText < removalText && removalText != std::string::npos)
        << console;
    EXPECT_EQ(logText.toStdString(), kHeader + "Execute_Component: Pkg updated\n") << "the last section only";
    EXPECT_FALSE(kivtest::fileExists(kPayloadRoot));
    EXPECT_TRUE(log->has("INFO", "Fennick_Component folder Successfully removed"));
    EXPECT_TRUE(audited("Pkg_VMw.zip Installation Success"));

    // A reboot required by esxcli: from now on a lone carrier is not taken.
    component("D.zip", {bundle("Comp.zip")});
    esxcliAnswers("Comp.zip", {rebootRequired()});
    EXPECT_EQ(install("D.zip"), 0);
    EXPECT_EQ(resultName.toStdString(), "SystemResetRequired");
    // The flag is static and outlives this installation, which is why the next call behaves
    // differently from the first one in this test.
    EXPECT_FALSE(CGlobal::componentBundleAllowed);
    EXPECT_TRUE(audited("Comp.zip Installation Success, Reboot Required"));

    // Forgets the earlier calls, so the empty list below speaks for this installation alone: the
    // carrier is refused before it is even validated.
    kivtest::clearFakeCalls();
    component("C.zip", {kWork + "/Pkg_VMw.zip"});
    EXPECT_EQ(install("C.zip"), 96);
    EXPECT_TRUE(log->has("ERROR", "No Firmware or Software component found"));
    EXPECT_TRUE(calls().empty());
    // ... unless the archive also holds an executable package of the host's version.
    component("C.zip", {kWork + "/Pkg_VMw.zip", package("Tool.vmexe64")});
    EXPECT_EQ(install("C.zip"), 0);
    ASSERT_EQ(callsOf("vmexe").size(), 1u);
    // The executable package is taken and the carrier beside it is left alone.
    EXPECT_EQ(callsOf("vmexe")[0].argv[0], staged("C/Tool.vmexe64"));
    EXPECT_EQ(stageLeft(), kNothing);
}

// esxcli took the carrier but placed no payload (or a link in its place): the
// program of that name in the caller's directory is never run and the
// outcome is a failure, not esxcli's "Success".
TEST_F(InstallTest, FirmwareCarrierWithoutItsPayloadRunsNothing)
{
    const std::string callers = "/var/tmp/callers";
    sh("rm -rf " + callers + " /var/tmp/callers-ran && mkdir -p " + callers);
    // Leaves a marker file if it ever runs, so a start is noticed even when the fakes have
    // recorded nothing.
    kivtest::writeFile(callers + "/Execute_Component", "#!/bin/sh\ntouch /var/tmp/callers-ran\n");
    sh("chmod 0755 " + callers + "/Execute_Component");
    // A shell command that prepares the payload directory, and the end of the message it must lead
    // to.
    struct Case {
        const char* setUp;
        const char* reason;
    };
    // In turn: no payload root at all, a link leading to the caller's directory, and a real
    // directory whose program belongs to user 65534 instead of root.
    const Case cases[] = {
        {"true", "/opt/Fennick_Component cannot be opened: No such file or directory"},
        {"mkdir -p /opt/Fennick_Component && ln -s /var/tmp/callers /opt/Fennick_Component/Pkg",
         "/opt/Fennick_Component/Pkg is a link"},
        {"mkdir -p /opt/Fennick_Component/Pkg && cp /var/tmp/callers/Execute_Component "
         "/opt/Fennick_Component/Pkg && chown 65534 /opt/Fennick_Component/Pkg/Execute_Component",
         "Execute_Component is not a program of root's in it"},
    };
    const QString saved = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        kivtest::clearFakeCalls();
        // Each row starts without a payload root, or the link of the second row would still be
        // there for the third.
        sh("rm -rf " + kPayloadRoot);
        sh(c.setUp);
        Json::Value answer(Json::objectValue);
        answer["payload"] = false;
        // A fresh array drops the answer of the previous row, leaving exactly one, which makes the
        // fake esxcli succeed without placing the payload.
        state["esxcli"]["install"]["Pkg_VMw.zip"] = Json::Value(Json::arrayValue);
        state["esxcli"]["install"]["Pkg_VMw.zip"].append(answer);
        applyState();
        component("C.zip", {bundle("Pkg_VMw.zip")});
        // The program is started by the relative name "./Execute_Component", so the caller's
        // directory is where a wrong one would be found. If the change of directory failed, the
        // test would prove nothing, hence the fatal check.
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(callers)));
        EXPECT_EQ(install("C.zip"), 96);
        // Restored before the checks, because the current directory belongs to the whole process
        // and the other tests use it too.
        QDir::setCurrent(saved);
        EXPECT_FALSE(kivtest::fileExists("/var/tmp/callers-ran"));
        EXPECT_TRUE(log->has("ERROR", std::string("Payload of Pkg_VMw.zip not run: ") + c.reason))
            << log->text();
        // Unlike a component without a package, this one reached esxcli, so the caller's result
        // name is overwritten although the return value is 96 in both cases.
        EXPECT_EQ(resultName.toStdString(), "UpdateFailed");
        EXPECT_TRUE(callsOf("Execute_Component").empty());
        EXPECT_TRUE(kivtest::fileExists(callers + "/Execute_Component"))
            << "nothing of the link's target removed";
    }
}

// Each attempt gets the caller's parameters afresh: "--no-sig-check" reaches
// esxcli both times and never the payload program.
TEST_F(InstallTest, FirmwareCarrierOnEsxi67RetriedAfterItsProgramReportedADependencyFailure)
{
    esxi("6.7.0");
    component("C.zip", {bundle("Pkg_VMw.zip")});
    esxcliAnswers("Pkg_VMw.zip", {acceptanceLevel()});
    // The program's status decides the outcome: 6 is returned to the caller and leads to one
    // retry.
    exitStatus("Execute_Component", 6);
    EXPECT_EQ(install("C.zip", {QStringLiteral("--no-sig-check"), QStringLiteral("-u")}), 6);
    EXPECT_EQ(resultName.toStdString(), "UpdateDependencyFailure");
    std::vector<Words> seen;
    for (const Call& c : calls())
        seen.push_back(c.argv);
    // The split works both ways: "-u" is for the payload program and does not appear among
    // esxcli's words.
    const Words apply{
        "esxcli", "software", "vib", "install", "--no-sig-check", "-d", staged("C/Pkg_VMw.zip")};
    const Words program{"./Execute_Component", "-u"};
    const Words removal{"esxcli", "software", "vib", "remove", "-n", "Pkg"};
    // One validation and two rounds of install, run and remove: 1 + 2 * 3 = 7. A retry does not
    // validate again, but it does repeat the removal, so each round starts without the carrier.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0][1], "software") << "the validation";
    EXPECT_EQ((std::vector<Words>(seen.begin() + 1, seen.end())),
              (std::vector<Words>{apply, program, removal, apply, program, removal}));
    EXPECT_EQ(log->count("INFO", "Retrying the deployment of Pkg_VMw.zip"), 1);
    EXPECT_TRUE(audited("Pkg_VMw.zip Installation Failed"));
    EXPECT_EQ(stageLeft(), kNothing);
}

TEST_F(InstallTest, ExecutablePackageOfTheHostsVersion)
{
    struct Case {
        const char* version;
        // Both packages are in the archive each time; the host's version decides which of them
        // runs.
        const char* package;
    } cases[] = {{"7.0.0", "Pkg.vmexe64"}, {"6.7.0", "Pkg.vmexe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        kivtest::clearFakeCalls();
        esxi(c.version);
        exitStatus("vmexe", 3);
        component("C.zip", {package("Pkg.vmexe64"), package("Pkg.vmexe"), textFile("readme.txt")});
        EXPECT_EQ(install("C.zip"), 3);
        EXPECT_EQ(resultName.toStdString(), "AlreadyUpToDate");
        const std::vector<Call> runs = callsOf("vmexe");
        ASSERT_EQ(runs.size(), 1u) << "3 is not retried";
        // Started by its full path, but with the extraction directory as its current one.
        EXPECT_EQ(runs[0].argv, (Words{staged(std::string("C/") + c.package), "-s", "-f"}));
        EXPECT_EQ(runs[0].cwd, staged("C"));
        EXPECT_TRUE(callsOf("esxcli").empty()) << "no validation";
        const std::string section = kHeader + "Package " + c.package + " ran\n";
        EXPECT_EQ(logText.toStdString(), section);
        // The dot becomes an underscore, giving component_Pkg_vmexe64.log, whereas a bundle's log
        // drops the suffix, as in component_Comp.log. The .vmexe and .vmexe64 packages thus keep
        // separate logs.
        QString consoleLog = QString::fromLatin1(c.package).replace(QLatin1Char('.'), QLatin1Char('_'));
        EXPECT_EQ(kivtest::readFile(kLogDir + "/component_" + consoleLog.toStdString() + ".log"), section);
        EXPECT_TRUE(audited(std::string(c.package) + " Installation Failed")) << "mapped to -1";
        EXPECT_EQ(stageLeft(), kNothing);
    }
}

TEST_F(InstallTest, RetriesAfterADependencyFailureAndARefusedDowngrade)
{
    component("C.zip", {bundle("Comp.zip")});
    esxcliAnswers("Comp.zip", {acceptanceLevel()});
    // On the esxcli road 0 means that an outcome was obtained, so the failure is found in the
    // result name and in the logged return code of -1. An executable package further down returns
    // its own status, 6, instead.
    EXPECT_EQ(install("C.zip"), 0) << "the outcome was evaluated";
    EXPECT_EQ(resultName.toStdString(), "UpdateDependencyFailure");
    EXPECT_EQ(callsOf("esxcli").size(), 3u) << "a validation and two installations";
    EXPECT_EQ(log->count("INFO", "Retrying the deployment of Comp.zip"), 1);
    EXPECT_EQ(log->count("INFO", "Component Comp.zip had been attempted to install 2 time(s)"), 1);
    const std::string tail = "Return Code : -1" + kFooter;
    EXPECT_EQ(logText.toStdString().substr(logText.size() - tail.size()), tail);

    kivtest::clearFakeCalls();
    exitStatus("vmexe", 6);
    component("C.zip", {package("Pkg.vmexe64")});
    EXPECT_EQ(install("C.zip"), 6);
    EXPECT_EQ(callsOf("vmexe").size(), 2u);

    // The components named by a refused downgrade are removed one by one,
    // then the same package is installed again.
    kivtest::clearFakeCalls();
    component("C.zip", {kWork + "/Comp.zip"});
    // The answers are used in order: refused first, accepted on the second attempt. The two names
    // are quoted differently, and both kinds of quote must be gone from the removal commands.
    esxcliAnswers("Comp.zip", {downgrade("['Zorvex-nic', \"Zorvex-raid\"]"),
                               "Installation Result\n"
                               "   Message: Operation finished "
                               "successfully.\n"});
    EXPECT_EQ(install("C.zip"), 0);
    EXPECT_EQ(resultName.toStdString(), "Success");
    std::vector<Words> seen;
    for (const Call& c : callsOf("esxcli"))
        seen.push_back(c.argv);
    const Words apply{"esxcli", "software", "component", "apply", "-d", staged("C/Comp.zip")};
    // A validation, the refused attempt, two removals and the second attempt.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ((std::vector<Words>(seen.begin() + 1, seen.end())),
              (std::vector<Words>{apply,
                                  {"esxcli", "software", "component", "remove", "-n", "Zorvex-nic"},
                                  {"esxcli", "software", "component", "remove", "-n", "Zorvex-raid"},
                                  apply}));
    // Two in total, because one log capture spans the test and the first part already logged this
    // line for Comp.zip.
    EXPECT_EQ(log->count("INFO", "Component Comp.zip had been attempted to install 2 time(s)"), 2);
    EXPECT_EQ(stageLeft(), kNothing);
}

TEST_F(InstallTest, LargePackagesGetATemporaryDirectory)
{
    struct Case {
        // The limit is 100 MiB, and it is exclusive: 104857600 bytes get no temporary directory,
        // one byte more does. The 3 GiB row exceeds a signed 32-bit integer, so a narrowed size
        // would turn negative and miss the option.
        qint64 size;
        bool temporary;
    } cases[] = {{104857600, false}, {104857601, true}, {Q_INT64_C(3221225472), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        kivtest::clearFakeCalls();
        component("C.zip", {package("Pkg.vmexe64")});
        // The size is an argument of its own, so a tiny package can stand for a huge one.
        EXPECT_EQ(install("C.zip", {QStringLiteral("-v"), QStringLiteral("--no-sig-check")}, c.size), 0);
        ASSERT_EQ(callsOf("vmexe").size(), 1u);
        // The temporary directory comes before the caller's words, and "--no-sig-check", meant for
        // esxcli, is left out.
        Words expected{staged("C/Pkg.vmexe64")};
        if (c.temporary)
            expected.push_back("--tmp=" + staged("C"));
        expected.push_back("-v");
        EXPECT_EQ(callsOf("vmexe")[0].argv, expected);
    }
}

// Names from archives and the queue, and parameters, reach the programs as
// single words; a name that would lead out of its directory is refused.
TEST_F(InstallTest, HostileNamesAndParameters)
{
    // Kept for the last check, since an injected "touch pwned1" would create its file relative to
    // the current directory.
    const std::string here = QDir::currentPath().toStdString();
    // The sentinel lies in the stage's parent and must survive. A leftover Comp.zip or pwned file
    // from an earlier run would falsify the checks, so these go first.
    sh("rm -f /var/tmp/sentinel /var/tmp/Comp.zip /tmp/pwned* && touch /var/tmp/sentinel");

    // Blanks, a semicolon, a command substitution and backticks: a shell would split this name or
    // run parts of it.
    const std::string inner = "in ner;$(touch pwned1) `touch pwned2`.zip";
    // Stores Comp.zip in the archive under the hostile name.
    pyZipOf(staged("a b;$(touch pwned3).zip"), {{bundle("Comp.zip"), inner}});
    EXPECT_EQ(install("a b;$(touch pwned3).zip"), 0);
    ASSERT_EQ(callsOf("esxcli").size(), 2u);
    EXPECT_EQ(callsOf("esxcli")[0].argv.back(), staged("a b;$(touch pwned3)/" + inner)) << "the validation";
    EXPECT_EQ(callsOf("esxcli")[1].argv, (Words{"esxcli", "software", "component", "apply", "-d",
                                                staged("a b;$(touch pwned3)/" + inner)}));
    EXPECT_TRUE(kivtest::fileExists(kLogDir + "/component_in ner;$(touch pwned1) `touch pwned2`.log"));

    // "...zip" has the stem "..": it would be extracted into the stage's
    // parent, which the clean-up would then delete.
    kivtest::clearFakeCalls();
    component("...zip", {kWork + "/Comp.zip"});
    EXPECT_EQ(install("...zip"), 96);
    EXPECT_TRUE(log->has("ERROR", "Component name ...zip is not a plain file name"));
    EXPECT_TRUE(callsOf("esxcli").empty());
    EXPECT_TRUE(kivtest::fileExists("/var/tmp/sentinel"));
    EXPECT_FALSE(kivtest::fileExists("/var/tmp/Comp.zip")) << "nothing extracted into the stage's parent";
    EXPECT_EQ(stageLeft(), kNothing);

    // A leading "-" stays a value; a.zip.zip extracts to (and removes) "a".
    esxi("6.7.0");
    kivtest::clearFakeCalls();
    // Traced through: "-lead.zip.zip" is unpacked into "-lead", and "-x_VMw.zip" gives the payload
    // directory and the vib name "-x", which must follow "-n" as its value and not be read as an
    // option.
    pyZipOf(staged("-lead.zip.zip"), {{bundle("Pkg_VMw.zip"), "-x_VMw.zip"}});
    EXPECT_EQ(install("-lead.zip.zip"), 0);
    const std::vector<Call> all = calls();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].argv.back(), staged("-lead/-x_VMw.zip"));
    EXPECT_EQ(all[2].cwd, kPayloadRoot + "/-x");
    EXPECT_EQ(all[3].argv, (Words{"esxcli", "software", "vib", "remove", "-n", "-x"}));
    EXPECT_EQ(stageLeft(), kNothing);

    // Names of impacted components and parameters.
    esxi("7.0.0");
    kivtest::clearFakeCalls();
    component("C.zip", {kWork + "/Comp.zip"});
    // In a shell "${IFS}" would expand to white space, so these names would become commands with
    // arguments without containing a blank themselves.
    esxcliAnswers("Comp.zip", {downgrade("['a;touch${IFS}/tmp/pwned4', '$(touch${IFS}/tmp/pwned5)']")});
    install("C.zip");
    std::vector<Words> removals;
    for (const Call& c : callsOf("esxcli")) {
        // Word 3 is the verb of an installation or a removal; in a validation it is "component".
        // The words from index 5 on follow "-n", so a name that had been split would show up as
        // more than one word.
        if (c.argv[3] == "remove")
            removals.push_back(Words(c.argv.begin() + 5, c.argv.end()));
    }
    // The single answer is given to both attempts, so the two names are removed twice.
    EXPECT_EQ(removals, (std::vector<Words>{{"a;touch${IFS}/tmp/pwned4"},
                                            {"$(touch${IFS}/tmp/pwned5)"},
                                            {"a;touch${IFS}/tmp/pwned4"},
                                            {"$(touch${IFS}/tmp/pwned5)"}}));
    kivtest::clearFakeCalls();
    component("C.zip", {package("Pkg.vmexe64")});
    install("C.zip", {QStringLiteral("-x;touch /tmp/pwned6"), QStringLiteral("$(touch /tmp/pwned7)"),
                      QStringLiteral("a b")});
    ASSERT_EQ(callsOf("vmexe").size(), 1u);
    EXPECT_EQ(callsOf("vmexe")[0].argv,
              (Words{staged("C/Pkg.vmexe64"), "-x;touch /tmp/pwned6", "$(touch /tmp/pwned7)", "a b"}));

    // Looks in /tmp, the starting directory and the stage. ls complains about patterns without a
    // match, which is discarded, and the count of 0 means that no part of a name was executed.
    EXPECT_EQ(kivtest::run("ls /tmp/pwned* " + kivtest::shellQuote(here) + "/pwned* " + kStage +
                           "/pwned* 2>/dev/null | wc -l")
                  .output,
              "0\n");
    EXPECT_EQ(stageLeft(), kNothing);
}

TEST_F(InstallTest, ExtractedPackagesAreMadeExecutableForTheOwnerOnly)
{
    sh("mkdir -p " + kWork + "/tree/sub && cd " + kWork +
       "/tree && printf x > data.bin && chmod 0640 data.bin");
    // The package is packed with mode 0600, so an execute bit found after extraction was added by
    // the installer.
    kivtest::writeFile(kWork + "/tree/Pkg.vmexe64", "#!/bin/sh\n");
    sh("cd " + kWork + "/tree && chmod 0600 Pkg.vmexe64 && zip -q -r " + staged("C.zip") +
       " Pkg.vmexe64 data.bin sub");
    // Both are input and output: they go in as the component and its directory and come back as
    // the package found and the directory it was unpacked into.
    QString name = QStringLiteral("C.zip");
    QString location = QString::fromStdString(kStage);
    // Called directly because a whole installation would empty the stage before the modes could be
    // read.
    ASSERT_TRUE(installer.getBundleZip(name, location));
    EXPECT_EQ(name.toStdString(), "Pkg.vmexe64");
    EXPECT_EQ(location.toStdString(), staged("C"));
    struct stat file, data, sub;
    ASSERT_EQ(stat(staged("C/Pkg.vmexe64").c_str(), &file), 0);
    ASSERT_EQ(stat(staged("C/data.bin").c_str(), &data), 0);
    ASSERT_EQ(stat(staged("C/sub").c_str(), &sub), 0);
    EXPECT_TRUE(file.st_mode & S_IXUSR);
    // The bit goes to extracted files in general, not just to the package: data.bin, packed as
    // 0640, gets it too.
    EXPECT_TRUE(data.st_mode & S_IXUSR);
    EXPECT_EQ(data.st_mode & (S_IXGRP | S_IXOTH), 0u) << "only the owner's bit is added";
    EXPECT_TRUE(S_ISDIR(sub.st_mode));
}

}  // namespace
