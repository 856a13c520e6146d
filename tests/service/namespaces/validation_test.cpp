// The validation of the tool and settings namespaces: each check at its
// boundaries, missing members, the SET checks' console lines, every check run
// after a failure, credentials masked in refused baselines.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "records/kivdata.h"
#include "records/kivsettingsdata.h"
#include "validationtesting.h"

namespace {

using validationtest::expectOutcome;
using validationtest::Line;
using validationtest::Outcome;

struct Case {
    const char* what;
    std::function<void(CHIntent&)> change;
    Outcome outcome;
};

const std::string MODES =
    "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
const std::string STAGING = "Invalid options: Staging directory path cannot be empty";
const std::string BASELINE =
    "Invalid options: Baselineuri value must start with http/https and end with .iso";
const std::string MESSAGE = "Invalid options: Maximum allowed length for rebootmessage is 256 characters";

HSharedPtr rebootOptions(CHIntent& settings)
{
    bool ok = false;
    return settings.getHIntent("RebootOptions", ok);
}

TEST(ToolsValidation, EachCheckAtItsBoundaries)
{
    const std::vector<Case> cases = {
        {"defaults", [](CHIntent&) {}, {true, {}, ""}},
        {"interval 2", [](CHIntent& i) { i.setLongLong("PollingIntervalInMinutes", 2); }, {true, {}, ""}},
        {"interval 1440",
         [](CHIntent& i) { i.setLongLong("PollingIntervalInMinutes", 1440); },
         {true, {}, ""}},
        {"interval 1",
         [](CHIntent& i) { i.setLongLong("PollingIntervalInMinutes", 1); },
         {false, {{"INFO", "PollingIntervalInMinutes value 1 is invalid"}}, ""}},
        {"interval 1441",
         [](CHIntent& i) { i.setLongLong("PollingIntervalInMinutes", 1441); },
         {false, {{"INFO", "PollingIntervalInMinutes value 1441 is invalid"}}, ""}},
        {"interval: the low 32 bits count",
         [](CHIntent& i) { i.setLongLong("PollingIntervalInMinutes", 4294967296LL + 5); },
         {true, {}, ""}},
        {"interval as text",
         [](CHIntent& i) { i.setString("PollingIntervalInMinutes", "30"); },
         {true, {}, ""}},
        {"mode in mixed case", [](CHIntent& i) { i.setString("Mode", "AutoDeployReboot"); }, {true, {}, ""}},
        {"mode auto",
         [](CHIntent& i) { i.setString("Mode", "auto"); },
         {false, {{"INFO", MODES}, {"INFO", "Mode value auto is invalid"}}, MODES + "\n"}},
        {"mode as a number read as text",
         [](CHIntent& i) {
             i.removeMember("Mode");
             i.setLongLong("Mode", 5);
         },
         {false, {{"INFO", MODES}, {"INFO", "Mode value 5 is invalid"}}, MODES + "\n"}},
        {"mode of an unreadable kind",
         [](CHIntent& i) {
             i.removeMember("Mode");
             i.setHIntent("Mode", HSharedPtr(new CHIntent()), true);
         },
         {false, {{"INFO", "Unable to find mode in kiv namespace"}}, ""}},
        {"requestor in lower case",
         [](CHIntent& i) { i.setString("OperationRequestor", "os administrator"); },
         {true, {}, ""}},
        {"requestor of the relay kit",
         [](CHIntent& i) { i.setString("OperationRequestor", "Ostrand Relay Kit"); },
         {true, {}, ""}},
        {"unknown requestor",
         [](CHIntent& i) { i.setString("OperationRequestor", "Someone"); },
         {false, {{"ERROR", "OperationRequestor value Someone is invalid"}}, ""}},
        {"staging directory that does not exist",
         [](CHIntent& i) { i.setString("StagingDirectory", "/no/such/place"); },
         {true, {}, ""}},
        {"empty staging directory",
         [](CHIntent& i) { i.setString("StagingDirectory", ""); },
         {false, {{"INFO", STAGING}, {"INFO", "Staging directory value  is invalid"}}, STAGING + "\n"}},
        {"none of the four members",
         [](CHIntent& i) { i.clearMembers(); },
         {false,
          {{"INFO", "Unable to find polling interval in kiv settings namespace"},
           {"INFO", "Unable to find Staging directory in kiv settings namespace"},
           {"INFO", "Unable to find mode in kiv namespace"},
           {"ERROR", "Unable to find OperationRequestor in qvkiv namespace"}},
          ""}},
        {"two failures: both reported",
         [](CHIntent& i) {
             i.setLongLong("PollingIntervalInMinutes", 0);
             i.setString("OperationRequestor", "");
         },
         {false,
          {{"INFO", "PollingIntervalInMinutes value 0 is invalid"},
           {"ERROR", "OperationRequestor value  is invalid"}},
          ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A tool record and a namespace object made from it are judged alike.
        CKIVData record;
        c.change(record);
        expectOutcome(CQVToolsNS::validate, record, c.outcome);
        const CQVToolsNS object(record);
        expectOutcome(CQVToolsNS::validate, object, c.outcome);
    }
}

TEST(SettingsValidation, EachCheckAtItsBoundaries)
{
    std::vector<Case> cases = {
        {"defaults", [](CHIntent&) {}, {true, {}, ""}},
        {"baseline of upper-case https and .ISO",
         [](CHIntent& i) { i.setString("UriBaseline", "HTTPS://host/bundle.ISO"); },
         {true, {}, ""}},
        {"baseline none in lower case",
         [](CHIntent& i) { i.setString("UriBaseline", "none"); },
         {true, {}, ""}},
        {"baseline ending in .zip",
         [](CHIntent& i) { i.setString("UriBaseline", "http://host/bundle.zip"); },
         {false,
          {{"INFO", BASELINE}, {"INFO", "Baseline uri value http://host/bundle.zip is invalid"}},
          BASELINE + "\n"}},
        {"baseline of ftp",
         [](CHIntent& i) { i.setString("UriBaseline", "ftp://host/bundle.iso"); },
         {false,
          {{"INFO", BASELINE}, {"INFO", "Baseline uri value ftp://host/bundle.iso is invalid"}},
          BASELINE + "\n"}},
        {"empty baseline",
         [](CHIntent& i) { i.setString("UriBaseline", ""); },
         {false, {{"INFO", BASELINE}, {"INFO", "Baseline uri value  is invalid"}}, BASELINE + "\n"}},
        {"additional baseline",
         [](CHIntent& i) { i.setString("AdditionalBaseline", "bundle.iso"); },
         {false,
          {{"INFO", BASELINE}, {"INFO", "Additional Baseline uri value bundle.iso is invalid"}},
          BASELINE + "\n"}},
        {"request state in lower case",
         [](CHIntent& i) { i.setString("RequestStatus", "installedpendingreboot"); },
         {true, {}, ""}},
        {"request state Completed",
         [](CHIntent& i) { i.setString("RequestStatus", "Completed"); },
         {false, {{"INFO", "Request Status value Completed is invalid"}}, ""}},
        {"operation mode OFFLINE",
         [](CHIntent& i) { i.setString("OperationMode", "OFFLINE"); },
         {true, {}, ""}},
        {"operation mode Away",
         [](CHIntent& i) { i.setString("OperationMode", "Away"); },
         {false, {{"INFO", "Operation Mode value Away is invalid"}}, ""}},
        {"delay 60", [](CHIntent& i) { rebootOptions(i)->setLongLong("DelaySeconds", 60); }, {true, {}, ""}},
        {"delay 3600",
         [](CHIntent& i) { rebootOptions(i)->setLongLong("DelaySeconds", 3600); },
         {true, {}, ""}},
        {"delay 59",
         [](CHIntent& i) { rebootOptions(i)->setLongLong("DelaySeconds", 59); },
         {false, {{"INFO", "Reboot delay value 59 is invalid"}}, ""}},
        {"delay 3601",
         [](CHIntent& i) { rebootOptions(i)->setLongLong("DelaySeconds", 3601); },
         {false, {{"INFO", "Reboot delay value 3601 is invalid"}}, ""}},
        {"delay: the low 32 bits count",
         [](CHIntent& i) { rebootOptions(i)->setLongLong("DelaySeconds", 4294967296LL + 60); },
         {true, {}, ""}},
        {"message of 256 characters",
         [](CHIntent& i) { rebootOptions(i)->setString("RebootMessage", QString(256, 'r')); },
         {true, {}, ""}},
        {"message of 257 characters",
         [](CHIntent& i) { rebootOptions(i)->setString("RebootMessage", QString(257, 'r')); },
         {false,
          {{"INFO", MESSAGE}, {"INFO", "Reboot message value " + std::string(257, 'r') + " is invalid"}},
          MESSAGE + "\n"}},
        {"action yes", [](CHIntent& i) { rebootOptions(i)->setString("Action", "yes"); }, {true, {}, ""}},
        {"action Reboot",
         [](CHIntent& i) { rebootOptions(i)->setString("Action", "Reboot"); },
         {false, {{"INFO", "Reboot action value Reboot is invalid"}}, ""}},
        {"options without their members",
         [](CHIntent& i) { rebootOptions(i)->clearMembers(); },
         {false,
          {{"INFO", "Unable to find reboot delay in kiv settings namespace"},
           {"INFO", "Unable to find reboot message in kiv settings namespace"},
           {"INFO", "Unable to find reboot action in kiv settings namespace"}},
          ""}},
        {"no reboot options: their checks skipped",
         [](CHIntent& i) { i.removeMember("RebootOptions"); },
         {false, {{"INFO", "Unable to find reboot options in kiv settings namespace"}}, ""}},
        {"reboot options as a list",
         [](CHIntent& i) { i.convertToList("RebootOptions"); },
         {false, {{"INFO", "Unable to find reboot options in kiv settings namespace"}}, ""}},
        {"no reboot-allowed flag",
         [](CHIntent& i) { i.removeMember("RebootAllowed"); },
         {false, {{"INFO", "Unable to find reboot allowed flag in kiv settings namespace"}}, ""}},
        {"reboot-allowed flag true", [](CHIntent& i) { i.setBool("RebootAllowed", true); }, {true, {}, ""}},
        {"nothing at all",
         [](CHIntent& i) { i.clearMembers(); },
         {false,
          {{"INFO", "Unable to find Baseline uri in kiv settings namespace"},
           {"INFO", "Unable to find Additional Baseline uri in kiv settings namespace"},
           {"INFO", "Unable to find request status in kiv settings namespace"},
           {"INFO", "Unable to find Operation Mode in kiv settings namespace"},
           {"INFO", "Unable to find reboot options in kiv settings namespace"},
           {"INFO", "Unable to find reboot allowed flag in kiv settings namespace"}},
          ""}},
    };
    for (const char* state :
         {"Idle", "Pending", "Scheduled", "ScheduleFailed", "Staging", "Staged", "StageFailed", "Installing",
          "InstalledPendingReboot", "InstallFailed", "Activating", "Activated", "ActivateFailed"})
        cases.push_back(
            {state, [state](CHIntent& i) { i.setString("RequestStatus", state); }, {true, {}, ""}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKIVSettingsData record;
        c.change(record);
        expectOutcome(CQVToolsSettingsNS::validate, record, c.outcome);
        const CQVToolsSettingsNS object(record);
        expectOutcome(CQVToolsSettingsNS::validate, object, c.outcome);
    }
}

TEST(SettingsValidation, RefusedBaselinesAreLoggedWithoutTheirCredentials)
{
    const std::string masked = "<********>";
    const std::vector<Case> cases = {
        {"ftp",
         [](CHIntent& i) { i.setString("UriBaseline", "ftp://admin:TestPassw0rd@host/bundle.iso"); },
         {false,
          {{"INFO", BASELINE}, {"INFO", "Baseline uri value ftp://" + masked + "host/bundle.iso is invalid"}},
          BASELINE + "\n"}},
        {"sftp, additional",
         [](CHIntent& i) { i.setString("AdditionalBaseline", "SFTP://admin:TestPassw0rd@host/b.iso"); },
         {false,
          {{"INFO", BASELINE},
           {"INFO", "Additional Baseline uri value SFTP://" + masked + "host/b.iso is invalid"}},
          BASELINE + "\n"}},
        {"https with another ending",
         [](CHIntent& i) { i.setString("UriBaseline", "https://admin:TestPassw0rd@host/bundle.zip"); },
         {false,
          {{"INFO", BASELINE},
           {"INFO", "the masked uri is : https://" + masked + "host/bundle.zip"},
           {"INFO", "Baseline uri value https://" + masked + "host/bundle.zip is invalid"}},
          BASELINE + "\n"}},
        {"a password holding @",
         [](CHIntent& i) { i.setString("UriBaseline", "ftp://admin:Test@Passw0rd@host/bundle.iso"); },
         {false,
          {{"INFO", BASELINE}, {"INFO", "Baseline uri value ftp://" + masked + "host/bundle.iso is invalid"}},
          BASELINE + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKIVSettingsData record;
        c.change(record);
        expectOutcome(CQVToolsSettingsNS::validate, record, c.outcome);
        EXPECT_EQ(validationtest::lastLog().find("Passw0rd"), std::string::npos) << validationtest::lastLog();
    }
}

}  // namespace
