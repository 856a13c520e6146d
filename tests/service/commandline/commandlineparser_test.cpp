// The command line as the parser and the validators read it: the grammar,
// every command's options, the command intent they build, what is printed and
// logged, and that no password reaches the log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <string>
#include <vector>

#include "commandline/command.h"
#include "commandline/commandlineparser.h"
#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

struct Param {
    std::string name;
    std::string value;
    int index;
};

struct ParseCase {
    std::string line;  // "%D" stands for the fixture's folder
    bool ok;
    int id = 0;
    std::string name = "";
    std::vector<Param> params = {};
    std::vector<std::string> logged = {};  // INFO records the parse must write
    std::string printed = "";              // the console output
    bool esxi700 = false;
};

const std::string END = "at the end of the parseSingleCommand status is false";
const std::string MODES =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";

std::vector<ParseCase> parseCases()
{
    return {
        // The command word
        {"-help", true, 1, "HELP"},
        {"/HELP", true, 1, "HELP"},
        {"-Help", true, 1, "HELP"},
        {"-?", true, 1, "?"},
        {"/?", true, 1, "?"},
        {"-HELP\t", true, 1, "HELP"},
        {"--help", false, 0, "", {}, {"Command -HELP is invalid", END}},
        {"-", false, 0, "", {}, {"Command  is invalid", END}},
        {"help", false, 0, "", {}, {"Command help is invalid", END}},
        {"help -status", false, 0, "", {}, {"Command help -status is invalid", END}},
        {" -help", false, 0, "", {}, {END}},
        {"", false, 0, "", {}, {"No command provided"}},
        {"-nosuch", false, 0, "", {}, {"Command NOSUCH is invalid", END}},
        {"-deploy\tsimulate", false},
        {"-help extra", false},
        // Options of the allowed-list commands
        {"-deploy", true, 4, "DEPLOY"},
        {"-deploy  simulate", true, 4, "DEPLOY", {{"SIMULATE", "", -1}}},
        {"-deploy simulate  noautoverify", false},
        {"-deploy simulate noautoverify",
         true,
         4,
         "DEPLOY",
         {{"SIMULATE", "", -1}, {"NOAUTOVERIFY", "", -1}}},
        {"-deploy OfflineHighSecurity", true, 4, "DEPLOY", {{"OFFLINEHIGHSECURITY", "", -1}}},
        {"-deploy simulate bogus", false, 0, "", {}, {END}},
        {"-deploy zemusername=Admin zemusername=Other",
         true,
         4,
         "DEPLOY",
         {{"ZEMUSERNAME", "Admin", -1}, {"ZEMUSERNAME", "Other", -1}}},
        {"-deploy zempassword=", true, 4, "DEPLOY", {{"ZEMPASSWORD", "", -1}}},
        {"-deploy simulate=yes", true, 4, "DEPLOY", {{"SIMULATE", "yes", -1}}},
        {"-status", true, 2, "STATUS", {}, {"Inside the validate parameter check for status"}},
        {"-status serversettings", true, 2, "STATUS", {{"SERVERSETTINGS", "", -1}}},
        {"-status zemcertificate=/c.pem", true, 2, "STATUS", {{"ZEMCERTIFICATE", "/c.pem", -1}}},
        {"-stage serversettings", false},
        {"-stage simulate zempassword=Pa=ss",
         true,
         3,
         "STAGE",
         {{"SIMULATE", "", -1}, {"ZEMPASSWORD", "Pa=ss", -1}}},
        {"-deployreboot noautoverify", true, 5, "DEPLOYREBOOT", {{"NOAUTOVERIFY", "", -1}}},
        {"-deployreboot simulate", false},
        {"-clearstaging zemcertificate=x", false},
        {"-clearstaging zemusername=a zempassword=b",
         true,
         11,
         "CLEARSTAGING",
         {{"ZEMUSERNAME", "a", -1}, {"ZEMPASSWORD", "b", -1}}},
        {"-activate force", true, 12, "ACTIVATE", {{"FORCE", "", -1}}},
        {"-activate simulate", false},
        {"-verify Force zemusername=u", true, 17, "VERIFY", {{"FORCE", "", -1}, {"ZEMUSERNAME", "u", -1}}},
        {"-start zemusername=u", true, 14, "START", {{"ZEMUSERNAME", "u", -1}}},
        {"-stop", true, 13, "STOP"},
        {"-stop force", false},
        // Commands without options
        {"-register", true, 9, "REGISTER"},
        {"-register now", false},
        {"-deregister", true, 10, "DEREGISTER"},
        {"-isselfupdate", true, 19, "ISSELFUPDATE"},
        {"-importconfigfromtav", true, 23, "IMPORTCONFIGFROMTAV"},
        {"-importconfigfromtav %D/settings.dat", false},
        {"-clearzemcreds", true, 26, "CLEARZEMCREDS"},
        {"-clearcertificate", true, 28, "CLEARCERTIFICATE"},
        {"-clearcertificate all", false},
        // Not on the 7.0.0 host, whatever follows; others are not affected
        {"-register", false, 0, "", {}, {END}, "", true},
        {"-stop", false, 0, "", {}, {END}, "", true},
        {"-start zemusername=u", false, 0, "", {}, {END}, "", true},
        {"/START", false, 0, "", {}, {END}, "", true},
        {"-deregister", true, 10, "DEREGISTER", {}, {}, "", true},
        {"-status", true, 2, "STATUS", {}, {}, "", true},
        // SET: option ids, the value test, the trimmed value
        {"-set mode=autostage", true, 6, "SET", {{"MODE", "autostage", 2}}},
        {"-set Mode=AutoDeploy pollingintervalinminutes=30",
         true,
         6,
         "SET",
         {{"MODE", "AutoDeploy", 2}, {"POLLINGINTERVALINMINUTES", "30", 1}}},
        {"-set force=none,all rebootallowed=yes",
         true,
         6,
         "SET",
         {{"FORCE", "ALL", 4}, {"REBOOTALLOWED", "True", 23}}},
        // A value is all that follows the first "=": never applied in part.
        {"-set rebootmessage=a=b", true, 6, "SET", {{"REBOOTMESSAGE", "a=b", 8}}},
        {"-set pollingintervalinminutes=7=8",
         false,
         0,
         "",
         {},
         {END},
         "Invalid options: Value given is out of range (2-1440)\n"},
        {"-set stageretrycount=3=",
         false,
         0,
         "",
         {},
         {END},
         "Invalid options: Value given is out of range (0-10)\n"},
        {"-set mode=autostage=ondemand", false, 0, "", {}, {END}, MODES + "\n"},
        {"-set baselineuri=https://depot.example/get?file=b.iso",
         true,
         6,
         "SET",
         {{"BASELINEURI", "https://depot.example/get?file=b.iso", 10}}},
        {"-set zemusername=u zempassword=a=b=",
         true,
         6,
         "SET",
         {{"ZEMUSERNAME", "u", 25}, {"ZEMPASSWORD", "a=b=", 26}}},
        {"-set stagingdirectory=\t/srv/x\t", true, 6, "SET", {{"STAGINGDIRECTORY", "/srv/x", 3}}},
        {"-set zempassword=", true, 6, "SET", {{"ZEMPASSWORD", "", 26}}},
        {"-set", false},
        {"-set mode", false},
        {"-set operationrequestor=x", false},
        {"-set directdeploy=true mode=autostage", false},
        {"-set bogus=1 mode=autostage", false},
        {"-set pollingintervalinminutes=30 mode=bad", false, 0, "", {}, {MODES, END}, MODES + "\n"},
        {"-set mode=bad bogus=1", false, 0, "", {}, {MODES}, MODES + "\n"},
        {"-set mode=autostage  rebootdelay=60", false},
        // EXPORTCONFIG: the whole rest is the path
        {"-exportconfig", true, 8, "EXPORTCONFIG", {{"FILENAME", "", -1}}},
        {"-exportconfig %D/out.dat", true, 8, "EXPORTCONFIG", {{"FILENAME", "%D/out.dat", -1}}},
        // A missing folder is the export's to make, after its checks.
        {"-exportconfig %D/new  folder/deeper/out.dat",
         true,
         8,
         "EXPORTCONFIG",
         {{"FILENAME", "%D/new  folder/deeper/out.dat", -1}}},
        // The option's name before the path, in any letter case; the plain
        // path form stays
        {"-exportconfig FILENAME=%D/a.dat", true, 8, "EXPORTCONFIG", {{"FILENAME", "%D/a.dat", -1}}},
        {"-exportconfig filename= %D/b.dat", true, 8, "EXPORTCONFIG", {{"FILENAME", "%D/b.dat", -1}}},
        {"-exportconfig FileName=%D/new folder/c.dat",
         true,
         8,
         "EXPORTCONFIG",
         {{"FILENAME", "%D/new folder/c.dat", -1}}},
        {"-exportconfig FILENAME=", true, 8, "EXPORTCONFIG", {{"FILENAME", "", -1}}},
        {"-exportconfig %D/settings.dat/out.dat",
         true,
         8,
         "EXPORTCONFIG",
         {{"FILENAME", "%D/settings.dat/out.dat", -1}}},
        // IMPORTCONFIG and ADDCERTIFICATE: an existing path
        {"-importconfig %D/settings.dat", true, 7, "IMPORTCONFIG", {{"FILENAME", "%D/settings.dat", -1}}},
        {"-importconfig %D/none.dat", false},
        {"-importconfig", false},
        {"-addcertificate %D/settings.dat",
         true,
         27,
         "ADDCERTIFICATE",
         {{"FILENAME", "%D/settings.dat", -1}}},
        {"-addcertificate", false},
        // CONFIGURE
        {"-configure options=bios,localstorage stage",
         true,
         20,
         "CONFIGURE",
         {{"OPTIONS", "bios,localstorage", -1}, {"STAGE", "", -1}}},
        {"-configure Options=LocalStorage serversettings=yes",
         true,
         20,
         "CONFIGURE",
         {{"OPTIONS", "LocalStorage", -1}, {"SERVERSETTINGS", "", -1}}},
        {"-configure options=BiosSettings", true, 20, "CONFIGURE", {{"OPTIONS", "BiosSettings", -1}}},
        {"-configure", false},
        {"-configure options=raid", false},
        {"-configure options", false},
        {"-configure stage bogus", false},
        // VERSION records the typed text
        {"-version", true, 15, "VERSION"},
        {"-version short", true, 15, "VERSION", {{"short", "", -1}}},
        {"-version SHORT", true, 15, "VERSION", {{"SHORT", "", -1}}},
        {"-version long", false},
        {"-version short short", false},
        // IMPORTKEYS
        {"-importkeys dir=%D/keys", true, 22, "IMPORTKEYS", {{"IMPORTKEYS", "%D/keys", -1}}},
        {"-importkeys DIR=%D/keys Dir=%D/settings.dat",
         true,
         22,
         "IMPORTKEYS",
         {{"IMPORTKEYS", "%D/keys", -1}, {"IMPORTKEYS", "%D/settings.dat", -1}}},
        {"-importkeys %D/keys", false},
        {"-importkeys", false},
        {"-importkeys dir=%D/none", false},
        {"-importkeys folder=%D/keys", false},
        // DEPLOYFINISH: the last option's verdict decides
        {"-deployfinish", true, 16, "DEPLOYFINISH"},
        {"-deployfinish kivreturncode=3",
         true,
         16,
         "DEPLOYFINISH",
         {{"KIVRETURNCODE", "3", -1}},
         {"Inside validateParametersInstallFinishCommand rest of the command kivreturncode=3",
          "Parameter name KIVRETURNCODE", "Parameter value 3"}},
        {"-deployfinish KivReturnCode=3=4", true, 16, "DEPLOYFINISH", {{"KIVRETURNCODE", "3=4", -1}}},
        {"-deployfinish kivreturncode", false},
        {"-deployfinish kivreturncode=3 other", false, 0, "", {}, {"Parameter name OTHER", END}},
        {"-deployfinish other kivreturncode=3", true, 16, "DEPLOYFINISH", {{"KIVRETURNCODE", "3", -1}}},
    };
}

std::string expand(const std::string& text, const std::string& folder)
{
    std::string out = text;
    for (size_t at = out.find("%D"); at != std::string::npos; at = out.find("%D", at + folder.size()))
        out.replace(at, 2, folder);
    return out;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir_.file("keys"))));
        kivtest::writeFile(dir_.file("settings.dat"), "MODE\nautostage\n");
    }
    void TearDown() override { CGlobal::osVersion700 = false; }

    kivtest::TempDir dir_;
};

TEST_F(CommandLine, GrammarOptionsAndTheCommandIntent)
{
    for (const ParseCase& c : parseCases()) {
        const std::string line = expand(c.line, dir_.path());
        SCOPED_TRACE("line '" + line + "'" + (c.esxi700 ? " on 7.0.0" : ""));
        kivtest::LogCapture log;
        CGlobal::osVersion700 = c.esxi700;
        CCommandLineParser parser;
        testing::internal::CaptureStdout();
        const bool ok = parser.parse(QString::fromStdString(line));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        CGlobal::osVersion700 = false;
        EXPECT_EQ(ok, c.ok);
        for (const std::string& message : c.logged)
            EXPECT_TRUE(log.has("INFO", expand(message, dir_.path()))) << message << "\n" << log.text();

        const HSharedPtr intent = parser.getCommandIntent();
        if (!c.ok) {
            EXPECT_TRUE(intent.isNull());
            continue;
        }
        ASSERT_FALSE(intent.isNull());
        bool found = false;
        EXPECT_EQ(intent->className(), "command");
        EXPECT_EQ(intent->getString("command_name", found).toStdString(), c.name);
        EXPECT_EQ(intent->memberType("command_index"), QMetaType::LongLong);
        EXPECT_EQ(intent->getLongLong("command_index", found), c.id);
        const HSharedPtr holder = intent->getHIntent("parameters", found);
        ASSERT_TRUE(found);
        EXPECT_EQ(holder->className(), "CHIntent");
        EXPECT_EQ(holder->hasMember("parameter"), !c.params.empty());
        const HIntentList list = holder->getHIntentList("parameter", found);
        ASSERT_EQ(list.size(), static_cast<int>(c.params.size()));
        for (int i = 0; i < list.size(); ++i) {
            const Param& want = c.params[i];
            EXPECT_EQ(list[i]->className(), "CHIntent");
            EXPECT_EQ(list[i]->getString("parameter_name", found).toStdString(), want.name) << i;
            EXPECT_EQ(list[i]->getString("parameter_value", found).toStdString(),
                      expand(want.value, dir_.path()))
                << i;
            EXPECT_EQ(list[i]->memberType("parameter_index"), QMetaType::LongLong);
            EXPECT_EQ(list[i]->getLongLong("parameter_index", found), want.index) << i;
        }
    }
}

// Parsing changes nothing on disk: command lines naming missing folders,
// relative ones among them (the mutations a fuzzer makes of its seed), leave
// the working directory and the named places as they were.
TEST_F(CommandLine, ParsingMakesNoFolder)
{
    kivtest::TempDir cwd;
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(cwd.path())));
    const std::string before = kivtest::run("ls -AR " + kivtest::shellQuote(dir_.path())).output;
    const char* lines[] = {
        "-exportconfig FILENAME=%D/new/deeper/settings.dat",
        "-exportconfig %D/other folder/x.dat",
        "-exportconfig FILENAME=tm=https:/a.dat",
        "-exportconfig FILENAME=a.datportconfig FILENAME=b/c.dat",
        "-exportconfig =tmp/a.dat",
        "-exportconfig tLME=/x",
        "-exportconfig FILENAME=./t/a.dat",
        "-importkeys dir=k/keys",
        "-importconfig k/a.dat",
        "-addcertificate k/a.pem",
        "-set stagingdirectory=s/t",
    };
    for (const char* line : lines) {
        CCommandLineParser parser;
        testing::internal::CaptureStdout();
        parser.parse(QString::fromStdString(expand(line, dir_.path())));
        testing::internal::GetCapturedStdout();
        parser.getCommandIntent();
    }
    EXPECT_EQ(kivtest::run("ls -A").output, "");
    EXPECT_EQ(kivtest::run("ls -AR " + kivtest::shellQuote(dir_.path())).output, before);
    QDir::setCurrent(saved);
}

TEST_F(CommandLine, TheTableHoldsTheTypedCommandsOnly)
{
    CCommandLineParser parser;
    const QHash<QString, int> expected = {{"HELP", 1},
                                          {"?", 1},
                                          {"STATUS", 2},
                                          {"STAGE", 3},
                                          {"DEPLOY", 4},
                                          {"DEPLOYREBOOT", 5},
                                          {"SET", 6},
                                          {"IMPORTCONFIG", 7},
                                          {"EXPORTCONFIG", 8},
                                          {"REGISTER", 9},
                                          {"DEREGISTER", 10},
                                          {"CLEARSTAGING", 11},
                                          {"ACTIVATE", 12},
                                          {"STOP", 13},
                                          {"START", 14},
                                          {"VERSION", 15},
                                          {"DEPLOYFINISH", 16},
                                          {"VERIFY", 17},
                                          {"ISSELFUPDATE", 19},
                                          {"CONFIGURE", 20},
                                          {"IMPORTKEYS", 22},
                                          {"IMPORTCONFIGFROMTAV", 23},
                                          {"CLEARZEMCREDS", 26},
                                          {"ADDCERTIFICATE", 27},
                                          {"CLEARCERTIFICATE", 28}};
    EXPECT_EQ(parser.commandTable(), expected);
    // The ids without a typed name have no validator either.
    for (const int id : {0, 18, 21, 24, 25, 29}) {
        CCommand command(id, "X", "");
        EXPECT_FALSE(command.validateParameters()) << id;
        EXPECT_FALSE(command.commandIntent()->hasMember("command_name")) << id;
    }
}

TEST_F(CommandLine, ANewParseOrInitLeavesEarlierIntentsToTheirReaders)
{
    CCommandLineParser parser;
    ASSERT_TRUE(parser.parse("-deploy simulate"));
    const HSharedPtr first = parser.getCommandIntent();
    ASSERT_FALSE(first.isNull());

    // The record is re-initialised and fails: nothing validated.
    EXPECT_FALSE(parser.parse("-deploy bogus"));
    EXPECT_TRUE(parser.getCommandIntent().isNull());
    bool ok = false;
    EXPECT_EQ(first->getString("command_name", ok), "DEPLOY");
    EXPECT_EQ(first->getHIntent("parameters", ok)->listSize("parameter"), 1);

    ASSERT_TRUE(parser.parse("-set mode=ondemand"));
    const HSharedPtr second = parser.getCommandIntent();
    EXPECT_EQ(second->getLongLong("command_index", ok), 6);
    EXPECT_EQ(first->getLongLong("command_index", ok), 4);

    // The record as the automatic SET builds it, then initialised again.
    CCommand command(CCommand::CMD_SET, "SET", "mode=autostage");
    ASSERT_TRUE(command.validateParameters());
    const HSharedPtr set = command.commandIntent();
    command.init(CCommand::CMD_SET, "SET", "mode=autostage");
    EXPECT_NE(command.commandIntent(), set);
    EXPECT_FALSE(command.commandIntent()->hasMember("command_name"));
    EXPECT_EQ(command.parameterIndex(), -1);
    const HSharedPtr parameter = set->getHIntent("parameters", ok)->getHIntentAt("parameter", 0, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(parameter->getString("parameter_value", ok), "autostage");
    EXPECT_EQ(parameter->getLongLong("parameter_index", ok), 2);
}

TEST_F(CommandLine, NoPasswordReachesTheLog)
{
    struct Case {
        std::string line;
        std::vector<std::string> logged;  // DEBUG or INFO records, masked
    };
    const std::vector<Case> cases = {
        {"-deploy ZemPassword=TestSecret71 zemusername=admin",
         {"Command without EXE name: -deploy ZemPassword=<********> zemusername=admin"}},
        {"-stage zempassword=TestSecret72=more simulate",
         {"Command without EXE name: -stage zempassword=<********> simulate"}},
        {"-set baselineuri=https://admin:TestSecret73@host/b.iso",
         {"Command without EXE name: -set baselineuri=https://<********>host/b.iso"}},
        {"-deployfinish zempassword=TestSecret74",
         {"Inside validateParametersInstallFinishCommand rest of the command zempassword=<********>"}},
        {"zempassword=TestSecret75 -status", {"Command zempassword=<********> -status is invalid"}},
        {"-zempassword=TestSecret76", {"Command ZEMPASSWORD=<********> is invalid"}},
        {"-deploy -zempassword=TestSecret77", {"Command without EXE name: -deploy -zempassword=<********>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        kivtest::LogCapture log;
        CGlobal::globalLogger->setDebugEnabled(true);
        CCommandLineParser parser;
        testing::internal::CaptureStdout();
        parser.parse(QString::fromStdString(c.line));
        testing::internal::GetCapturedStdout();
        const std::string text = log.text();
        EXPECT_EQ(QString::fromStdString(text).toLower().indexOf("testsecret"), -1) << text;
        for (const std::string& message : c.logged)
            EXPECT_TRUE(log.has("DEBUG", message) || log.has("INFO", message)) << message << "\n" << text;
    }

    // Only the log is masked: the parameter keeps the password.
    CCommandLineParser parser;
    ASSERT_TRUE(parser.parse("-deploy zempassword=TestSecret78"));
    bool ok = false;
    const HSharedPtr parameter =
        parser.getCommandIntent()->getHIntent("parameters", ok)->getHIntentAt("parameter", 0, ok);
    EXPECT_EQ(parameter->getString("parameter_value", ok), "TestSecret78");
}

}  // namespace
