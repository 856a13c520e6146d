// Base services: result texts, the debug log, secret encoding and the small
// byte, text and GUID helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "base/allocation.h"
#include "base/base64.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/guid.h"
#include "base/qvstring.h"
#include "base/secret.h"
#include "base/strutil.h"
#include "support/testsupport.h"

namespace {

// Pins down what callers see of the base services: exact error texts, the log's file, level and
// layout, and how secrets, bit texts and GUIDs are written. The log tests share one log for the
// whole process, steered by environment variables and DebugLogInitialize, so their fixture clears
// the variables before a test and turns the log off after it. A log test sets its variables,
// initializes, prints, then reads the file back. The other tests work on local values alone.
TEST(MpErrorText, TextsOfTheScaleAndUnknownOutside)
{
    // The last two rows lie just past the ends of the scale: -35 is below the last text at -34,
    // and 1 is above 0.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "No error."},      {-1, "General failure."}, {-8, "Access denied."}, {-21, "Incorrect GCM tag."},
        {-34, "End of file."}, {-35, "UNKNOWN"},         {1, "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(qvsrv::ErrorText(c.code), c.text) << c.code;
}

// Clearing both variables first keeps the developer's own environment from changing a result. Each
// test gets a path in its own temporary directory.
class MpDebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ZORVEXDEBUGLOG");
        unsetenv("ZORVEXDEBUGLEVEL");
        path = dir.file("debug.log");
    }
    void TearDown() override
    {
        unsetenv("ZORVEXDEBUGLOG");
        unsetenv("ZORVEXDEBUGLEVEL");
        // Back to a closed, disabled log.
        setenv("ZORVEXDEBUGLOG", "none", 1);
        // Has to run while the variable still says none, since that is what turns the log off.
        // TearDown comes before the members are destroyed, so the log is off before dir goes.
        DebugLogInitialize(nullptr, nullptr, nullptr);
        unsetenv("ZORVEXDEBUGLOG");
    }
    kivtest::TempDir dir;
    std::string path;
};

TEST_F(MpDebugLog, LevelFromTheEnvironment)
{
    // A number may have text after it, so 12abc gives 12, but 20 gives 4. Single letters count in
    // either case. A longer word such as Warning is not read by its first letter: it gives 15, as
    // an unset variable does.
    struct Case {
        const char* value;  // null: unset
        int level;
    } cases[] = {
        {nullptr, 15}, {"12", 12}, {"12abc", 12}, {"20", 4}, {"w", 4},        {"W", 4},
        {"E", 2},      {"t", 6},   {"I", 8},      {"s", 10}, {"Warning", 15}, {"x", 15},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZORVEXDEBUGLEVEL", c.value, 1);
        else
            unsetenv("ZORVEXDEBUGLEVEL");
        DebugLogInitialize(nullptr, path.c_str(), nullptr);
        EXPECT_TRUE(DebugLogIsEnabled(static_cast<uint32_t>(c.level))) << (c.value ? c.value : "unset");
        // Together the two checks fix the threshold: for 12, level 12 is on and 13 is off. At 15
        // the upper check is left out.
        if (c.level < 15) {
            EXPECT_FALSE(DebugLogIsEnabled(static_cast<uint32_t>(c.level + 1))) << c.value;
        }
    }
}

TEST_F(MpDebugLog, LogVariableNamesTheFileOrTurnsTheLogOff)
{
    // The names are matched without regard to case, and they win over the path passed in.
    for (const char* off : {"NULL", "none", "Nul", "/DEV/NULL"}) {
        setenv("ZORVEXDEBUGLOG", off, 1);
        DebugLogInitialize(nullptr, path.c_str(), nullptr);
        // Level 2 is on at the lowest threshold in the level test, so a false here means the log
        // is off, not set low.
        EXPECT_FALSE(DebugLogIsEnabled(2)) << off;
    }
    std::string other = dir.file("other.log");
    setenv("ZORVEXDEBUGLOG", other.c_str(), 1);
    DebugLogInitialize(nullptr, path.c_str(), nullptr);
    DebugLogPrint("to the variable's file\n");
    EXPECT_NE(kivtest::readFile(other).find("to the variable's file"), std::string::npos);
    // The path argument is not merely left empty: no file is made there when the variable names
    // another.
    EXPECT_FALSE(kivtest::fileExists(path));
}

TEST_F(MpDebugLog, BannerAndRecordFormat)
{
    DebugLogInitialize(nullptr, path.c_str(), "Channel Test");
    QVSRV_DEBUG(DBG_INFO, "DmxCiInitialize: qvzem supports %d channels\n", 8);
    QVSRV_DEBUG(DBG_ERROR, "second %s\n", "record");
    std::string text = kivtest::readFile(path);
    // regex_match has to cover the whole file, so an extra line or a second banner fails. The day
    // of the month may be padded with a blank, hence the class that takes a blank or a digit.
    std::string dashes(79, '-');
    std::regex layout(
        dashes + "\n\n\t\tChannel Test\n\n\t\t\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n" +
        dashes +
        "\n\n"
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} DmxCiInitialize: qvzem supports 8 channels\n"
        "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} second record\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(MpDebugLog, OwnPrefixIsWrittenToTheDefaultFileOnly)
{
    // This test writes to a fixed path outside its temporary directory, so it stops here unless it
    // runs in the sandbox.
    ASSERT_TRUE(kivtest::inSandbox()) << "the default file is /tmp/server.debug.log";
    DebugLogInitialize("KIVTEST", nullptr, nullptr);
    DebugLogPrint("with prefix\n");
    EXPECT_NE(kivtest::readFile("/tmp/server.debug.log").find(" <KIVTEST> with prefix\n"), std::string::npos);
    // The prefix also forms the variable's name: KIVTEST is looked up as KIVTESTDEBUGLOG. The
    // fixture does not clear this one, so the test removes it itself.
    setenv("KIVTESTDEBUGLOG", path.c_str(), 1);
    DebugLogInitialize("KIVTEST", nullptr, nullptr);
    DebugLogPrint("without prefix\n");
    unsetenv("KIVTESTDEBUGLOG");
    std::string text = kivtest::readFile(path);
    EXPECT_NE(text.find(" without prefix\n"), std::string::npos);
    EXPECT_EQ(text.find("KIVTEST"), std::string::npos);
}

TEST_F(MpDebugLog, MessagesAboveTheLevelAreDropped)
{
    setenv("ZORVEXDEBUGLEVEL", "6", 1);
    DebugLogInitialize(nullptr, path.c_str(), nullptr);
    QVSRV_DEBUG(8, "progress note\n");
    QVSRV_DEBUG(6, "call trace\n");
    // The call returns the level in force before it, here the 6 from the environment. The same
    // level 8 message that was dropped above is written afterwards.
    EXPECT_EQ(DebugLogSetLevel(8, 8), 6);
    QVSRV_DEBUG(8, "now written\n");
    std::string text = kivtest::readFile(path);
    EXPECT_EQ(text.find("progress note"), std::string::npos);
    EXPECT_NE(text.find("call trace"), std::string::npos);
    EXPECT_NE(text.find("now written"), std::string::npos);
}

TEST_F(MpDebugLog, UnopenableFileIsReportedOnceAndRecordsAreDropped)
{
    std::string bad = dir.file("missing/dir/debug.log");
    DebugLogInitialize(nullptr, bad.c_str(), nullptr);
    // Capturing starts after initialization, so the expected line must come from the first print.
    // The exact comparison fails if the second print reports again.
    testing::internal::CaptureStderr();
    DebugLogPrint("one\n");
    DebugLogPrint("two\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to open log file: " + bad + "\n");
}

TEST_F(MpDebugLog, HexDumpRecords)
{
    DebugLogInitialize(nullptr, path.c_str(), nullptr);
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(0x41 + i);
    // Puts an unprintable byte where D (0x44) stood; the text column must show a dot for it.
    bytes[3] = 0x07;
    DebugLogDump(bytes, sizeof bytes);
    std::string text = kivtest::readFile(path);
    EXPECT_NE(text.find(" 0000:  41 42 43 07 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP\n"),
              std::string::npos)
        << text;
    // Four of 16 bytes are left for this row. The 12 missing ones take three columns each, 36
    // blanks, and 12 more in the text column, so the columns line up with the row above.
    std::string second =
        " 0010:  51 52 53 54" + std::string(36, ' ') + "  QRST" + std::string(12, ' ') + "\n";
    EXPECT_NE(text.find(second), std::string::npos) << text;

    // The third argument is added to the printed offsets: the second row starts at 0x100 + 0x10,
    // shown as 0110. These lines carry no line end.
    std::vector<qvsrv::String> lines = qvsrv::HexDumpLines(bytes, sizeof bytes, 0x100, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_STREQ(lines[1].c_str(),
                 ("0110:  51 52 53 54" + std::string(36, ' ') + "  QRST" + std::string(12, ' ')).c_str());
}

TEST(MpSecret, RoundTripAndDamage)
{
    EXPECT_EQ(qvsrv::EncodeSecret(""), nullptr);
    EXPECT_EQ(qvsrv::EncodeSecret(nullptr), nullptr);
    EXPECT_EQ(qvsrv::DecodeSecret(nullptr), nullptr);

    const char* text = "p@ss word \"quoted\"";
    char* a = qvsrv::EncodeSecret(text);
    char* b = qvsrv::EncodeSecret(text);
    ASSERT_TRUE(a && b);
    EXPECT_STRNE(a, b) << "random bytes differ";
    size_t length = 0;
    uint8_t* raw = qvsrv::Base64Decode(a, std::strlen(a), &length);
    // The encoded form holds 8 bytes more than the text: 18 characters become 26 bytes.
    EXPECT_EQ(length, std::strlen(text) + 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), std::strlen(text)).find("p@ss"), std::string::npos)
        << "the text is not in plain sight";
    qvsrv::Free(raw);

    // Both encodings must give the same text although they differ. Decoded text goes back through
    // FreeSecret, encoded text through Free.
    for (char* encoded : {a, b}) {
        char* plain = qvsrv::DecodeSecret(encoded);
        ASSERT_NE(plain, nullptr);
        EXPECT_STREQ(plain, text);
        qvsrv::FreeSecret(plain);
    }

    // A changed last Base64 group no longer decodes.
    std::string damaged = a;
    size_t last = damaged.size() - 2;
    damaged[last] = damaged[last] == 'A' ? 'B' : 'A';
    EXPECT_EQ(qvsrv::DecodeSecret(damaged.c_str()), nullptr);
    // QUJD is valid Base64 for the three bytes ABC, so it is the length that makes this fail.
    EXPECT_EQ(qvsrv::DecodeSecret("QUJD"), nullptr) << "fewer than 8 bytes";
    qvsrv::Free(a);
    qvsrv::Free(b);
    qvsrv::FreeSecret(nullptr);
}

TEST(MpByteHelpers, RotateReverseAndBits)
{
    char text[] = "abcdefg";
    // The byte at the middle pointer becomes the first one, as with std::rotate. The end pointer
    // excludes the terminator, which must stay in place.
    qvsrv::RotateBytes(text, text + 2, text + 7);
    EXPECT_STREQ(text, "cdefgab");
    qvsrv::RotateBytes(text, text + 6, text + 7);
    EXPECT_STREQ(text, "bcdefga");
    qvsrv::ReverseBytes(text, text + 7);
    EXPECT_STREQ(text, "agfedcb");

    uint32_t words[2] = {0x80000005u, 0x1u};
    qvsrv::String bits;
    // Forty characters hold all of the first word and the low 8 bits of the second. The first word
    // takes the right end, highest bit first, so the text reads as one 40-bit number.
    bits.Resize(40);
    qvsrv::BitsToText(words, 2, bits);
    std::string s = bits.c_str();
    EXPECT_EQ(s.substr(8), "10000000000000000000000000000101");
    EXPECT_EQ(s.substr(0, 8), "00000001");
    uint32_t back[2] = {};
    qvsrv::BitsFromText(bits.c_str(), back, 2);
    EXPECT_EQ(back[0], 0x80000005u);
    EXPECT_EQ(back[1], 0x1u) << "only eight characters of the second word exist";

    // Both functions change the array in place and return it, so it cannot be a literal, and
    // StrLower starts from the upper-case text.
    char word[] = "MiXed 1";
    EXPECT_STREQ(qvsrv::StrUpper(word), "MIXED 1");
    EXPECT_STREQ(qvsrv::StrLower(word), "mixed 1");
}

TEST(MpGuidText, LowerCaseWithAndWithoutBraces)
{
    qvsrv::Guid g = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    // The longest form, with braces, needs 38 characters and a terminator.
    char buffer[48];
    EXPECT_STREQ(g.ToText(buffer, sizeof buffer, false), "0123abcd-4567-89ef-fedc-ba9876543210");
    EXPECT_STREQ(g.ToString(true).c_str(), "{0123abcd-4567-89ef-fedc-ba9876543210}");
    EXPECT_EQ(std::wstring(g.ToWString(false).c_str()), L"0123abcd-4567-89ef-fedc-ba9876543210");
}

}  // namespace
