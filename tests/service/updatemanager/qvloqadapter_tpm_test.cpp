// The runs' TPM options with a TPM enabled and present: the SMBIOS table the
// process reads once is planted with the security record's flag set before
// any test. An argument for versions 7.4 and 7.5, else a first line of the
// input file; deploy runs ask for them only by the flag or the console.
#include <gtest/gtest.h>

#include <string>

#include "runfixture.h"
#include "smbios/smbios.h"

namespace {

using namespace adaptertest;

// The type-224 record with the OEM security flag set, after the entry point.
class TpmPresent : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string table(31, 'E');
        table += std::string({'\xe0', '\x07', '\x01', '\x00', '\x01', '\x00', '\x00', '\0', '\0'});
        kivtest::writeFile(Smbios::kDevicePath, table);
    }
};
::testing::Environment* const kTpmPresent = ::testing::AddGlobalTestEnvironment(new TpmPresent);

class Tpm : public RunTest {};

TEST_F(Tpm, AnArgumentForVersions74And75ElseTheFirstLine)
{
    struct Case {
        const char* version;
        const char* mode;
        bool newNames;
        Strings arguments;
        const char* text;  // the start of the input file's text
    } cases[] = {
        {"7.4",
         "Stage",
         false,
         {"-tpmbypass", "-overridedb", "-inputfileenc", "/opt/kiv/old/stageinputfile.txt"},
         "SILENT=YES\n"},
        {"7.5",
         "Verify",
         false,
         {"-ignore_tpm", "-inputfileenc", "/opt/kiv/old/verifyinputfile.txt"},
         "SILENT=YES\n"},
        {"8.1",
         "Stage",
         true,
         {"-overridedb", "-inputfileenc", "/opt/kiv/staging/stageinputfile.txt"},
         "TPMBYPASS=YES\nDEBUGLOGDIR=/opt/kiv/stagingroot/loqdebuglogdir\nSILENT=YES\n"},
        {"7.6",
         "Verify",
         false,
         {"-inputfileenc", "/opt/kiv/old/verifyinputfile.txt"},
         "TPMBYPASS=YES\nSILENT=YES\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.mode);
        auto loq = withVersion(c.version, c.newNames);
        scenario(R"({"states":[]})");
        run(*loq, c.mode);
        const Json::Value record = runs().back();
        ASSERT_FALSE(record.isMember("error")) << record["error"].asString();
        EXPECT_EQ(arguments(record), c.arguments);
        EXPECT_EQ(record["text"].asString().rfind(c.text, 0), 0u) << record["text"].asString();
        EXPECT_EQ(record["input"].isMember("TPMBYPASS"), std::string(c.text).rfind("TPMBYPASS", 0) == 0);
        EXPECT_TRUE(logged(*log, "INFO", std::string("LOQ version ") + c.version));
    }
    EXPECT_TRUE(logged(*log, "INFO", "TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    EXPECT_TRUE(logged(*log, "INFO", "Added TPMBYPASS=YES in the inputfile"));
}

TEST_F(Tpm, DeployRunsAskByTheFlagOrForTheConsole)
{
    struct Case {
        const char* requestor;
        bool flag;
        bool asked;
    } cases[] = {{"qvkestrum", false, true},
                 {"QVKestrum", false, true},
                 {"OS Administrator", false, false},
                 {"OS Administrator", true, true},
                 {"QVKestrum Relay", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requestor) + (c.flag ? " with the flag" : ""));
        edit("CKIVData", ".OperationRequestor = " + resttest::quoted(c.requestor));
        edit("CKIVSettingsData", std::string(".TpmByPassFlag = ") + (c.flag ? "true" : "false"));
        auto loq = withVersion("7.4", false);
        scenario(R"({"states":[]})");
        run(*loq, "Deploy");
        const Json::Value record = runs().back();
        const Strings expected =
            c.asked ? Strings{"-tpmbypass", "-inputfileenc", "/opt/kiv/old/deployinputfile.txt"}
                    : Strings{"-inputfileenc", "/opt/kiv/old/deployinputfile.txt"};
        EXPECT_EQ(arguments(record), expected);
        EXPECT_EQ(record["text"].asString(), "SILENT=YES\nSOURCEPATH=/opt/kiv/source");
    }
}

}  // namespace
