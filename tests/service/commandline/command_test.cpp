// The SET option tables and value checks of CCommand: every rule at its
// boundaries, the rewrites, and what a refusal prints and logs.
#include <gtest/gtest.h>

#include <QHash>
#include <QString>
#include <string>
#include <vector>

#include "commandline/command.h"
#include "support/logcapture.h"

namespace {

TEST(SetOptionTable, NamesAndIdsOfBothTables)
{
    QHash<QString, int> setOptions{{"STALE", 99}};
    QHash<QString, int> internalOptions;
    CCommand::initSetOptionTable(setOptions, internalOptions);
    const QHash<QString, int> expectedSet = {{"POLLINGINTERVALINMINUTES", 1},
                                             {"MODE", 2},
                                             {"STAGINGDIRECTORY", 3},
                                             {"FORCE", 4},
                                             {"IGNOREWARNINGS", 5},
                                             {"OPTIONALCOMPONENTS", 6},
                                             {"ACTION", 7},
                                             {"REBOOTMESSAGE", 8},
                                             {"REBOOTDELAY", 9},
                                             {"BASELINEURI", 10},
                                             {"SAVELOGS", 11},
                                             {"STAGERETRYCOUNT", 12},
                                             {"TPMBYPASSFLAG", 13},
                                             {"INSTALLSTAGEOCCURREDMODE", 21},
                                             {"REBOOTALLOWED", 23},
                                             {"ENABLEZEMQUEUEDUPDATES", 24},
                                             {"ZEMUSERNAME", 25},
                                             {"ZEMPASSWORD", 26},
                                             {"ZEMCERTIFICATE", 28}};
    const QHash<QString, int> expectedInternal = {
        {"OPERATIONREQUESTOR", 14}, {"ISSELFUPDATE", 15},
        {"SELFUPDATESTATUS", 16},   {"KIVCOMPNAME", 17},
        {"QVLOQPID", 18},           {"REQUESTSTATUS", 19},
        {"BASELINEVERSION", 20},    {"VERIFY", 22},
        {"DIRECTDEPLOY", 27},       {"UPDATESUBOPERATIONALLOWED", 29}};
    EXPECT_EQ(setOptions, expectedSet);
    EXPECT_EQ(setOptions.size(), 19);
    EXPECT_EQ(internalOptions, expectedInternal);
    EXPECT_EQ(internalOptions.size(), 10);
}

struct ValueCase {
    int id;
    QString value;
    bool accepted;
    QString afterwards;  // the value as the check leaves it
    QString message;     // printed and logged on refusal; empty for none
};

const QString RANGE_POLLING = "Invalid options: Value given is out of range (2-1440)";
const QString RANGE_DELAY = "Invalid options: Value given is out of range (60-3600)";
const QString RANGE_RETRIES = "Invalid options: Value given is out of range (0-10)";
const QString MODES =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
const QString STAGING = "Invalid options: Staging directory path cannot be empty";
const QString FORCE =
    "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None";
const QString BOOLEAN = "Invalid options: Supported values are true or false";
const QString COMPONENTS = "Invalid options: Supported values are SNMP, KZM, WBEM, or None";
const QString ACTIONS = "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
const QString MESSAGE = "Invalid options: Maximum allowed length for rebootmessage is 256 characters";
const QString BASELINE = "Invalid options: Baselineuri value must start with http/https and end with .iso";

// 254 or 255 ordinary characters and one outside the BMP (two UTF-16 units).
QString withAstral(int plain)
{
    return QString(plain, 'm') + QString::fromUtf8("\xF0\x9F\x98\x80");
}

std::vector<ValueCase> valueCases()
{
    return {
        {1, "2", true, "2", ""},
        {1, "1440", true, "1440", ""},
        {1, "1", false, "1", RANGE_POLLING},
        {1, "1441", false, "1441", RANGE_POLLING},
        {1, "often", false, "often", RANGE_POLLING},
        {1, "", false, "", RANGE_POLLING},
        {1, "4294967301", false, "4294967301", RANGE_POLLING},  // wider than int: reads as 0
        {9, "60", true, "60", ""},
        {9, "3600", true, "3600", ""},
        {9, "59", false, "59", RANGE_DELAY},
        {9, "3601", false, "3601", RANGE_DELAY},
        {12, "0", true, "0", ""},
        {12, "10", true, "10", ""},
        {12, "11", false, "11", RANGE_RETRIES},
        {12, "abc", false, "abc", RANGE_RETRIES},  // not a number: never applied as 0
        {12, "3=", false, "3=", RANGE_RETRIES},
        {12, "-1", false, "-1", RANGE_RETRIES},
        {2, "AutoDeployReboot", true, "AutoDeployReboot", ""},
        {2, "ondemand", true, "ondemand", ""},
        {2, "auto", false, "auto", MODES},
        {3, "/no/such/directory", true, "/no/such/directory", ""},
        {3, "", false, "", STAGING},
        {4, "software,firmware", true, "software,firmware", ""},
        {4, "none,all", true, "ALL", ""},
        {4, "Downgrade,REWRITE", true, "Downgrade,REWRITE", ""},
        {4, "software,", false, "software,", FORCE},
        {4, "", false, "", FORCE},
        {4, "all,everything", false, "all,everything", FORCE},
        {5, "True", true, "True", ""},
        {5, "yes", false, "yes", BOOLEAN},
        {11, "FALSE", true, "FALSE", ""},
        {13, "1", false, "1", BOOLEAN},
        {24, "false", true, "false", ""},
        {6, "wbem,snmp", true, "wbem,snmp", ""},
        {6, "None", true, "None", ""},
        {6, "wbem,,snmp", false, "wbem,,snmp", COMPONENTS},
        {7, "YES", true, "YES", ""},
        {7, "ifneeded", true, "ifneeded", ""},
        {7, "Reboot", false, "Reboot", ACTIONS},
        {8, "", true, "", ""},
        {8, QString(256, 'r'), true, QString(256, 'r'), ""},
        {8, QString(257, 'r'), false, QString(257, 'r'), MESSAGE},
        {8, withAstral(254), true, withAstral(254), ""},
        {8, withAstral(255), false, withAstral(255), MESSAGE},
        {10, "none", true, "none", ""},
        {10, "HTTPS://host/bundle.ISO", true, "HTTPS://host/bundle.ISO", ""},
        {10, "http://host/bundle.iso", true, "http://host/bundle.iso", ""},
        {10, "ftp://host/bundle.iso", false, "ftp://host/bundle.iso", BASELINE},
        {10, "https://host/bundle.zip", false, "https://host/bundle.zip", BASELINE},
        {10, "", false, "", BASELINE},
        {23, "yes", true, "True", ""},
        {23, "No", true, "False", ""},
        {23, "true", true, "true", ""},
        {23, "1", false, "1", BOOLEAN},
        {21, "stagedinautomode", true, "stagedinautomode", ""},
        {21, "DeployedInAutoZemQueuedMode", true, "DeployedInAutoZemQueuedMode", ""},
        {21, "None", true, "None", ""},
        {21, "", true, "", ""},
        {21, "Deployed", false, "Deployed", ""},  // refused without a word
        {0, "anything", true, "anything", ""},
        {-3, "", true, "", ""},
        {14, "", true, "", ""},
        {20, "x", true, "x", ""},
        {22, "", true, "", ""},
        {25, "", true, "", ""},
        {26, "TestZemPassword9", true, "TestZemPassword9", ""},
        {27, "", true, "", ""},
        {28, "", true, "", ""},
        {29, "", true, "", ""},
        {30, "", true, "", ""},
    };
}

TEST(SetOptionValue, EveryRuleAtItsBoundariesWithItsConsoleAndLogLines)
{
    for (const bool silent : {false, true}) {
        for (const ValueCase& c : valueCases()) {
            SCOPED_TRACE("id " + std::to_string(c.id) + " value '" + c.value.toStdString() + "'" +
                         (silent ? " silent" : ""));
            kivtest::LogCapture log;
            QString value = c.value;
            testing::internal::CaptureStdout();
            const bool accepted = CCommand::validateSetOptionValue(c.id, value, silent);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(accepted, c.accepted);
            EXPECT_EQ(value, c.afterwards);
            const std::string message = c.message.toStdString();
            if (message.empty()) {
                EXPECT_EQ(printed, "");
                EXPECT_EQ(log.text().find("[INFO]"), std::string::npos) << log.text();
            } else {
                EXPECT_EQ(printed, silent ? "" : message + "\n");
                EXPECT_EQ(log.count("INFO", message), 1) << log.text();
            }
        }
    }
}

TEST(SetOptionValue, NoCheckLogsTheValueItRefuses)
{
    kivtest::LogCapture log;
    QString uri = "ftp://admin:TestSecret5@host/bundle.iso";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CCommand::validateSetOptionValue(CCommand::SET_BASELINE_URI, uri, false));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("TestSecret5"), std::string::npos);
    EXPECT_EQ(log.text().find("TestSecret5"), std::string::npos) << log.text();
}

TEST(SetOptionValue, InternalOptionsFollowTheFlag)
{
    for (const int id : {14, 15, 16, 17, 18, 19, 20, 22}) {
        EXPECT_TRUE(CCommand::allowInternalOption(id, "", true)) << id;
        EXPECT_FALSE(CCommand::allowInternalOption(id, "value", false)) << id;
    }
    for (const int id : {0, 1, 10, 13, 21, 23, 27, 29, 30, -1})
        EXPECT_FALSE(CCommand::allowInternalOption(id, "value", true)) << id;
}

TEST(CommandLog, PasswordsAndUrlCredentialsAreMaskedWhateverTheyHold)
{
    const struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"-set zempassword=s3cret zemusername=admin", "-set zempassword=<********> zemusername=admin"},
        {"-stage zempassword=s3cret=more simulate", "-stage zempassword=<********> simulate"},
        {"-set baselineuri=https://admin:pass word@repo.example/b.iso",
         "-set baselineuri=https://<********>repo.example/b.iso"},
        {"-set baselineuri=https://admin:p@ssw0rd@repo.example/b.iso mode=autostage",
         "-set baselineuri=https://<********>repo.example/b.iso mode=autostage"},
        {"-set baselineuri=http://repo.example/b.iso", "-set baselineuri=http://repo.example/b.iso"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCommand::maskedForLog(QString::fromLatin1(c.line)).toStdString(), c.logged) << c.line;
}

// The process's argument memory after the wipe: every secret byte a "*",
// everything else as given, each argument its own length.
TEST(SecretArguments, AreWipedInPlace)
{
    struct Case {
        std::vector<std::string> given;  // argv[1] on
        std::vector<std::string> shown;
    } cases[] = {
        {{"-set", "zemusername=admin", "zempassword=s3cret"},
         {"-set", "zemusername=admin", "zempassword=******"}},
        {{"-deploy", "ZEMPASSWORD=Pa ss"}, {"-deploy", "ZEMPASSWORD=*****"}},
        // Words a shell split off the password, up to the next option.
        {{"-status", "zemPassword=two", "words", "zemusername=u"},
         {"-status", "zemPassword=***", "*****", "zemusername=u"}},
        {{"-set", "-zempassword=typo"}, {"-set", "-zempassword=****"}},
        {{"-set", "zempassword="}, {"-set", "zempassword="}},
        {{"-set", "baselineuri=https://user:secret@depot.example/tav.iso"},
         {"-set", "baselineuri=https://***********@depot.example/tav.iso"}},
        {{"-set", "baselineuri=ftp://me:p@ss@host/x.iso", "mode=autostage"},
         {"-set", "baselineuri=ftp://*******@host/x.iso", "mode=autostage"}},
        {{"-set", "baselineuri=https://depot.example/tav.iso"},
         {"-set", "baselineuri=https://depot.example/tav.iso"}},
        {{"-help"}, {"-help"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"/opt/kiv/bin/kiv"};
        storage.insert(storage.end(), c.given.begin(), c.given.end());
        std::vector<char*> argv;
        for (std::string& word : storage)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        CCommand::wipeSecretArguments(static_cast<int>(storage.size()), argv.data());
        SCOPED_TRACE(c.given.back());
        EXPECT_STREQ(argv[0], "/opt/kiv/bin/kiv");
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_STREQ(argv[i + 1], c.shown[i].c_str()) << i;
    }
    CCommand::wipeSecretArguments(0, nullptr);
}

}  // namespace
