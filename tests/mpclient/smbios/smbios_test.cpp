// The SMBIOS reader on hand-built tables planted at the device file in the
// sandbox; each table is read by a process of its own (smbios_tool), as the
// process-wide object reads once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "smbios/smbios.h"
#include "support/testsupport.h"

namespace {

// Records in SMBIOS structure form: type, length, handle, the rest of the
// formatted area, then the strings and the closing NUL.
class Table {
public:
    // The length byte covers the four header bytes and the formatted area but not the strings, so
    // formatted[n] is record byte n + 4. With b({1, 0}) the length is 6, and byte 4 holds the 1.
    // The formatted area must stay within 251 bytes for the length to fit.
    Table& record(uint8_t type, uint16_t handle, const std::string& formatted,
                  std::initializer_list<const char*> strings = {})
    {
        bytes_ += static_cast<char>(type);
        bytes_ += static_cast<char>(4 + formatted.size());
        // Handles are stored low byte first: 0x7F00 becomes 00 7F.
        bytes_ += static_cast<char>(handle & 0xFF);
        bytes_ += static_cast<char>(handle >> 8);
        bytes_ += formatted;
        for (const char* s : strings) {
            bytes_ += s;
            bytes_ += '\0';
        }
        // A record without strings still ends in two NULs. With strings, the last string's own NUL
        // is the first of the pair.
        if (strings.size() == 0)
            bytes_ += '\0';
        bytes_ += '\0';
        return *this;
    }
    Table& raw(const std::string& bytes)
    {
        bytes_ += bytes;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }
    // The device file: a 31-byte entry point the reader skips, then the table.
    std::string device() const { return std::string(31, 'E') + bytes_; }

private:
    std::string bytes_;
};

// Builds binary text from numbers, because a plain string literal would be cut at its first zero
// byte when turned into a std::string.
std::string b(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

void plant(const std::string& content)
{
    kivtest::writeFile(Smbios::kDevicePath, content);
}

// All queries go into one command, so one process answers them from one loaded table. Each answer
// is a line, and an empty answer keeps its place as an empty string, which lets callers compare by
// position.
std::vector<std::string> ask(std::initializer_list<const char*> queries)
{
    std::string command = kivtest::shellQuote(SMBIOS_TOOL);
    for (const char* q : queries)
        command += " " + kivtest::shellQuote(q);
    kivtest::CommandResult r = kivtest::run(command);
    EXPECT_EQ(r.exitCode, 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;

class SmbiosTable : public ::testing::Test {
protected:
    // The tests overwrite and delete the device file, so a failed assertion here stops each test
    // before its body can touch the path outside the sandbox.
    void SetUp() override { ASSERT_TRUE(kivtest::inSandbox()); }
};

TEST_F(SmbiosTable, DeviceFileSizeBounds)
{
    Table secured;
    // Byte 4 set to 1 raises the security flag. The record takes 8 bytes, which makes the device
    // file 39 bytes long.
    secured.record(224, 1, b({1, 0}));
    struct Case {
        std::string content;
        const char* loaded;
    } cases[] = {
        {std::string(31, 'E'), "0"},
        {std::string(32, 'E'), "0"},  // one byte of table: no whole record
        {secured.device(), "1"},
        {secured.device() + std::string(65535 - secured.device().size(), '\0'), "1"},
        {secured.device() + std::string(65536 - secured.device().size(), '\0'), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        plant(c.content);
        // "security" is asked before and after the record lookup to show that the lookup does not
        // change the answer. The zero padding up to 65535 bytes is accepted; one byte more and
        // nothing loads.
        EXPECT_EQ(ask({"loaded", "security", "find:224:0", "security"}),
                  (Lines{c.loaded, c.loaded, c.loaded[0] == '1' ? "1" : "none", c.loaded}));
    }
    unlink(Smbios::kDevicePath);
    EXPECT_EQ(ask({"loaded", "security"}), (Lines{"0", "0"})) << "no device file, no memory search here";
}

TEST_F(SmbiosTable, RecordsStringsAndTheSecurityRecord)
{
    // The three type-42 records are spread out, the last one behind type 127, so that instance
    // numbers and lists must skip other types and pass the end-of-table record.
    Table t;
    t.record(0, 0x0000, b({1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 10, 0xFF, 0xFF}),
             {"Vendor", "U99", "06/17/2024"})
        .record(42, 0x0010, b({0x40}))
        .record(224, 0x0020, b({0x05, 0, 0x13}))
        .record(1, 0x0030, b({1,    2,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                              0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}),
                {"Maker", "Product"})
        .record(42, 0x0011, b({0x40}))
        .record(127, 0x7F00, "")
        .record(224, 0x0021, b({0x00, 0, 0x00}))
        .record(42, 0x0012, b({0x40}));
    plant(t.device());
    // Instances count from 0, so find:42:1 is the second record, handle 0x11, printed as 17. Type
    // 300 does not fit a type byte and matches nothing.
    EXPECT_EQ(ask({"find:42:1", "find:42:2", "find:42:3", "count:42", "list:42", "handle:0x11",
                   "handle:0x7F00", "handle:0x99", "find:300:0"}),
              (Lines{"17", "18", "none", "3", "16,17,18", "42", "127", "none", "none"}))
        << "records after the end-of-table record are found";
    // Byte 4 is 5, binary 101, so bits 0 and 2 are set and bit 1 is clear. Byte 6 is 0x13 but the
    // code is 3, so the 0x10 bit is dropped.
    EXPECT_EQ(ask({"security", "securitybyte", "bits", "bit:0", "bit:1", "bit:2", "securitycode", "code3"}),
              (Lines{"1", "5", "1", "1", "0", "1", "3", "1"}))
        << "only the first type-224 record counts";
    // String numbers start at 1; 0 and numbers past the last give empty text. A text query first
    // reads the number at the offset: byte 8 of type 0 holds 3, the date. Bytes 20 and 21 form the
    // word 2 + 10 * 256 = 2562, and byte 24 lies just past the 24-byte record, so it reads as 0.
    EXPECT_EQ(ask({"string:0:0:1", "string:0:0:3", "string:0:0:0", "string:0:0:4", "text:0:4", "text:0:8",
                   "text:1:5", "byte:0:20", "byte:0:21", "byte:0:24", "word:0:20"}),
              (Lines{"[Vendor]", "[06/17/2024]", "[]", "[]", "[Vendor]", "[06/17/2024]", "[Product]", "2",
                     "10", "0", "2562"}));
    // The UUID is printed in stored order, with no bytes swapped. Without a type-216 record, v1 is
    // built from bytes 20 and 21 of type 0.
    EXPECT_EQ(ask({"uuid", "v1"}), (Lines{"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "[2.10]"}));
}

TEST_F(SmbiosTable, VersionAndSignatureRecords)
{
    Table t;
    // Bytes 20 and 21 here would give 0.10, so the expected 2.72 shows that the type-216 text goes
    // first, without its "v" and date. The second record of kind 8 stops after the kind: it is
    // counted, but its name is empty and its number 0.
    t.record(0, 0, b({1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0}), {"V", "U", "D"})
        .record(216, 0x40, b({1, 0, 1, 2, 0}), {"System ROM", "v2.72 (03/01/2024)"})
        .record(216, 0x41, b({8, 0, 1, 0, 0, 0, 0x12, 0x34}), {"Engine"})
        .record(216, 0x42, b({9, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4}))
        .record(216, 0x43, b({8, 0}))
        .record(229, 0x50,
                "CBA$" + std::string(12, 'x') + "ZYXW" + std::string(12, 'y') + std::string(8, 'z'))
        .record(195, 0x60, b({0, 0xCD, 0xAB}))
        .record(193, 0x70, b({0, 0, 1}), {"Oem three"});
    plant(t.device());
    // vnumber reads 0x12 0x34 high byte first, 0x1234 = 4660, while v195 reads CD AB low byte
    // first and prints ABCD.
    EXPECT_EQ(ask({"versions:8", "versions:1", "v1", "vname:0", "vnumber:0", "vname:1", "vnumber:1",
                   "vname:-1", "v9", "v195", "v3", "v4"}),
              (Lines{"2", "1", "[2.72]", "[Engine]", "4660", "[]", "0", "[]", "[0001.0002.0003.0004]",
                     "[!ABCD]", "[Oem three]", "[]"}));
    // An entry stored in the reverse byte order still matches; the partial
    // third entry is not one.
    EXPECT_EQ(
        ask({"entries", "signature:24414243", "signature:43424124", "signature:5a595857", "signature:0"}),
        (Lines{"2", "0", "0", "1", "none"}));

    Table odd;
    odd.record(216, 1, b({1, 0, 1, 2, 0}), {"ROM", "2.72 (03/01/2024)"})
        .record(0, 0, b({1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 10}), {"V"});
    plant(odd.device());
    EXPECT_EQ(ask({"v1"}), (Lines{"[]"})) << "no six-character shape, and a BIOS release of 255";
}

TEST_F(SmbiosTable, FieldsOutsideARecordOrTheTableAreNotRead)
{
    // These tables are written byte by byte because Table::record() would always store a matching
    // length and closing NULs.
    struct Case {
        std::string table;
        Lines answers;
    } cases[] = {
        // A header claiming 40 bytes with the table ending after it.
        {b({224, 40, 1, 0}), {"1", "0", "0"}},
        // A length byte that does not reach byte 4.
        {b({224, 4, 1, 0, 0, 0}), {"1", "0", "0"}},
        // A string set that runs to the table's end.
        {b({224, 7, 1, 0, 1, 0, 1}) + "abc", {"1", "1", "1"}},
        // A header cut short by the table's end is no record.
        {b({224, 7}), {"0", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.table));
        plant(std::string(31, 'E') + c.table);
        EXPECT_EQ(ask({"loaded", "security", "securitycode"}), c.answers);
    }
    // The unterminated string is still readable: byte 6 holds 1, which selects "abc", and string 2
    // does not exist.
    plant(std::string(31, 'E') + b({224, 7, 1, 0, 1, 0, 1}) + "abc");
    EXPECT_EQ(ask({"text:224:6", "string:224:0:2"}), (Lines{"[abc]", "[]"}));
}

// The search of physical memory, with a stand-in for the platform's reader.
std::string gMemoryArea;
std::string gMemoryTable;
// Answers just two requests, the 64 KiB area at 0xF0000 and the table at 0x7A000 with its exact
// length. A wrong address or length taken from the entry point therefore fails the test.
bool readMemory(uint64_t address, void* buffer, uint32_t length)
{
    // A filled area must hold 65536 bytes, since that many are copied; the empty check keeps the
    // copy from running before a test has set it.
    if (address == 0xF0000 && length == 65536 && !gMemoryArea.empty()) {
        std::memcpy(buffer, gMemoryArea.data(), length);
        return true;
    }
    if (address == 0x7A000 && length == gMemoryTable.size()) {
        std::memcpy(buffer, gMemoryTable.data(), length);
        return true;
    }
    return false;
}

TEST_F(SmbiosTable, WithoutTheDeviceFileOnlyAMemoryReaderIsSearched)
{
    unlink(Smbios::kDevicePath);
    Table t;
    t.record(224, 1, b({1, 0}));
    gMemoryTable = t.bytes();
    gMemoryArea.assign(65536, '\0');
    // The entry point is 4 + 12 + 5 + 10 = 31 bytes, with "_DMI_" at offset 16. The table length
    // goes to 0x16 and the address to 0x18, low byte first: 00 A0 07 00 is 0x7A000, the address
    // readMemory() expects.
    std::string entry = "_SM_" + std::string(12, '\0') + "_DMI_" + std::string(10, '\0');
    entry[0x16] = static_cast<char>(gMemoryTable.size());
    entry[0x18] = 0x00;
    entry[0x19] = static_cast<char>(0xA0);
    entry[0x1A] = 0x07;
    gMemoryArea.replace(0x1230, entry.size(), entry);

    {
        Smbios none;
        EXPECT_FALSE(none.HasOemSecurityFlag()) << "this platform has no memory reader";
    }
    Smbios::SetPhysicalMemoryReader(readMemory);
    {
        // Each step uses a new object, as one that has loaded a table would not search again.
        Smbios found;
        EXPECT_TRUE(found.HasOemSecurityFlag());
    }
    // Spoils the second anchor and leaves "_SM_" in place, so the first anchor alone must not be
    // enough.
    gMemoryArea.replace(0x1230 + 16, 5, "_XMI_");
    {
        Smbios noAnchor;
        EXPECT_FALSE(noAnchor.Load());
    }
    // The reader is static and outlives the objects, so it is removed for the tests that follow in
    // this process.
    Smbios::SetPhysicalMemoryReader(nullptr);
}

TEST_F(SmbiosTable, ReadOnceUnlessEmpty)
{
    unlink(Smbios::kDevicePath);
    // One object lives through all three file states, unlike the tool, which starts afresh on each
    // run.
    Smbios s;
    EXPECT_FALSE(s.HasOemSecurityFlag());
    Table on;
    on.record(224, 1, b({1, 0}));
    plant(on.device());
    EXPECT_TRUE(s.HasOemSecurityFlag()) << "an empty table is read again";
    Table off;
    off.record(224, 1, b({0, 0}));
    plant(off.device());
    EXPECT_TRUE(s.HasOemSecurityFlag()) << "a loaded table is kept";
}

}  // namespace
