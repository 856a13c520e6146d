/*
 * Reads the machine's SMBIOS table once and answers queries about its records. Load fills the
 * table on the first query, from the device file or, if that can't be opened, through the physical
 * memory reader, and BuildIndex notes where each type first occurs. Lookups start at that point
 * and walk on with Next, while Holds checks that a field lies inside both its record and the table
 * before it is read. Records are pointers into the table, so they are valid only until Free or a
 * new ReadTable.
 */
#include "smbios/smbios.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/allocation.h"

const char Smbios::kDevicePath[] = "/vmfs/devices/char/mem/smbios";

namespace {

const off_t kEntryPointSize = 31;
const off_t kMinDeviceSize = 32;
const off_t kMaxDeviceSize = 65535;
const uint64_t kBiosAreaAddress = 0xF0000;
const uint32_t kBiosAreaSize = 65536;
// One slot for each value of the type byte, so index_[r[0]] can't go out of range.
const int kTypeSlots = 256;
const int kVersionType = 216;
const int kSignatureType = 229;
const int kSecurityType = 224;
const int kOemType = 193;
const int kCodeType = 195;
const int kHeaderSize = 4;
const int kSignatureEntrySize = 16;

// This platform has no physical-memory access: the device file is the only source.
bool noPhysicalMemory(uint64_t, void*, uint32_t)
{
    return false;
}

// Shared by the whole process and never null, so ReadTable can call it without a check.
Smbios::PhysicalMemoryReader gReader = noPhysicalMemory;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Some version fields store the high byte first, unlike the table's usual little-endian words.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads count bytes; the number read.
ssize_t readAll(int fd, uint8_t* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, buffer + done, count - done);
        // A read interrupted by a signal is repeated. End of file or another error stops the loop,
        // and the bytes read so far are returned, so the result is never negative.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

Smbios::Smbios() : table_(nullptr), tableLength_(0), recordCount_(0), index_(nullptr) {}

Smbios::~Smbios()
{
    Free();
}

Smbios& Smbios::Instance()
{
    static Smbios object;
    return object;
}

void Smbios::SetPhysicalMemoryReader(PhysicalMemoryReader reader)
{
    gReader = reader ? reader : noPhysicalMemory;
}

// Sets the record count back to 0, which makes the next Load read the table again.
void Smbios::Free()
{
    qvsrv::Free(table_);
    qvsrv::Free(index_);
    table_ = nullptr;
    index_ = nullptr;
    tableLength_ = 0;
    recordCount_ = 0;
}

void Smbios::ReadTable()
{
    Free();
    int fd = open(kDevicePath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        off_t size = lseek(fd, 0, SEEK_END);
        // The device starts with the 31-byte entry point, which is skipped; a size of at least 32
        // leaves one byte or more of table.
        if (size >= kMinDeviceSize && size <= kMaxDeviceSize && lseek(fd, kEntryPointSize, SEEK_SET) >= 0) {
            size_t count = static_cast<size_t>(size - kEntryPointSize);
            table_ = static_cast<uint8_t*>(qvsrv::Malloc(count));
            tableLength_ = static_cast<int32_t>(readAll(fd, table_, count));
        }
        close(fd);
        // Once the device opens, it is the only source: a refused size leaves no table instead of
        // turning to physical memory.
        return;
    }

    uint8_t* area = static_cast<uint8_t*>(qvsrv::Malloc(kBiosAreaSize));
    if (gReader(kBiosAreaAddress, area, kBiosAreaSize)) {
        // Looks for the entry point by its two anchors, "_SM_" at 0 and "_DMI_" at 16. The bound
        // keeps all 31 bytes inside the area, so the last start tried is 65505.
        for (uint32_t i = 0; i + kEntryPointSize <= kBiosAreaSize; ++i) {
            if (std::memcmp(area + i, "_SM_", 4) != 0 || std::memcmp(area + i + 16, "_DMI_", 5) != 0)
                continue;
            uint16_t length = le16(area + i + 0x16);
            uint32_t address = le32(area + i + 0x18);
            if (length && address) {
                table_ = static_cast<uint8_t*>(qvsrv::Malloc(length));
                if (gReader(address, table_, length)) {
                    tableLength_ = length;
                } else {
                    qvsrv::Free(table_);
                    table_ = nullptr;
                }
            }
            // The first entry point found decides, even if its length or address is zero or its
            // table can't be read.
            break;
        }
    }
    qvsrv::Free(area);
}

// The strings after a record end with two zero bytes, and the next record follows them. The search
// starts behind the record's own length, so zeros among its fields don't count. With length 4 and
// the string "AB", the zeros are at 6 and 7 and the next record is at 8.
Smbios::Record Smbios::Next(Record record) const
{
    const uint8_t* end = End();
    const uint8_t* p = record + record[1];
    for (; p + 1 < end; ++p) {
        if (p[0] == 0 && p[1] == 0) {
            const uint8_t* next = p + 2;
            // A record needs its whole header inside the table.
            return next + kHeaderSize <= end ? next : nullptr;
        }
    }
    return nullptr;
}

void Smbios::BuildIndex()
{
    if (!table_ || tableLength_ < kHeaderSize)
        return;
    index_ = static_cast<Record*>(qvsrv::Calloc(kTypeSlots, sizeof(Record)));
    int32_t count = 0;
    for (Record r = table_; r; r = Next(r)) {
        // Only the first record of a type is kept; later ones are found by walking on from it.
        if (!index_[r[0]])
            index_[r[0]] = r;
        ++count;
    }
    recordCount_ = count;
}

bool Smbios::Load()
{
    // A count of 0 means not loaded, so after a failed attempt the next query tries again.
    if (recordCount_ == 0) {
        ReadTable();
        BuildIndex();
    }
    return recordCount_ > 0;
}

// Accepts a null record and answers false, so callers can pass a lookup's result straight in. With
// a record length of 6, offset 4 and count 2 fit, but offset 5 and count 2 don't.
bool Smbios::Holds(Record record, int offset, int count) const
{
    return record && offset >= 0 && offset + count <= record[1] && record + offset + count <= End();
}

Smbios::Record Smbios::FindRecord(int type, int instance)
{
    if (!Load() || type < 0 || type >= kTypeSlots || instance < 0)
        return nullptr;
    int seen = 0;
    for (Record r = index_[type]; r; r = Next(r)) {
        // The counter moves only on a matching type, because && stops before seen++ otherwise;
        // instance 0 is the first match.
        if (r[0] == type && seen++ == instance)
            return r;
    }
    return nullptr;
}

Smbios::Record Smbios::FindRecordByHandle(int16_t handle)
{
    if (!Load())
        return nullptr;
    for (Record r = table_; r; r = Next(r)) {
        // Handles are compared as signed words: the bytes FE FF read as 0xFFFE and match -2.
        if (static_cast<int16_t>(le16(r + 2)) == handle)
            return r;
    }
    return nullptr;
}

int Smbios::CountRecords(int type)
{
    int count = 0;
    // Each step walks again from the first record of the type, so the cost grows with the square
    // of the count.
    while (FindRecord(type, count))
        ++count;
    return count;
}

qvsrv::Buffer Smbios::ListRecords(int type)
{
    qvsrv::Buffer list;
    for (int i = 0;; ++i) {
        Record r = FindRecord(type, i);
        if (!r)
            break;
        // The list holds the record pointers themselves, not copies of the records, so it must not
        // outlive the table.
        std::memcpy(list.InsertGap(list.Length(), sizeof r), &r, sizeof r);
    }
    return list;
}

Smbios::Record Smbios::FindVersionRecord(uint16_t kind, int instance)
{
    if (!Load() || instance < 0)
        return nullptr;
    int seen = 0;
    for (Record r = index_[kVersionType]; r; r = Next(r)) {
        // The kind is the word at offset 4. Records too short to have one are passed over and
        // don't count as instances.
        if (r[0] == kVersionType && Holds(r, 4, 2) && le16(r + 4) == kind && seen++ == instance)
            return r;
    }
    return nullptr;
}

int Smbios::CountVersionRecords(uint16_t kind)
{
    int count = 0;
    while (FindVersionRecord(kind, count))
        ++count;
    return count;
}

qvsrv::Buffer Smbios::ListVersionRecords(uint16_t kind)
{
    qvsrv::Buffer list;
    for (int i = 0;; ++i) {
        Record r = FindVersionRecord(kind, i);
        if (!r)
            break;
        std::memcpy(list.InsertGap(list.Length(), sizeof r), &r, sizeof r);
    }
    return list;
}

// String numbers start at 1, and 0 means that the field has no string. For "AB" and "CD", number 2
// skips past the zero after "AB" and returns "CD"; number 3 lands on the closing zero and gives an
// empty text.
qvsrv::String Smbios::GetString(Record record, int number)
{
    if (!record || number <= 0 || !table_ || record < table_ || record >= End())
        return qvsrv::String();
    const uint8_t* end = End();
    const uint8_t* p = record + record[1];
    for (int i = 1; i < number; ++i) {
        if (p >= end || *p == 0)
            return qvsrv::String();
        while (p < end && *p)
            ++p;
        ++p;
    }
    if (p >= end || *p == 0)
        return qvsrv::String();
    const uint8_t* start = p;
    while (p < end && *p)
        ++p;
    return qvsrv::String(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p));
}

const uint8_t* Smbios::FindSignatureEntry(uint32_t signature)
{
    // Either byte order of the signature matches: 0x12345678 also finds an entry that reads as
    // 0x78563412.
    uint32_t reversed = __builtin_bswap32(signature);
    qvsrv::Buffer entries = ListSignatureEntries();
    const uint8_t* const* list = reinterpret_cast<const uint8_t* const*>(entries.Data());
    for (uint64_t i = 0; i < entries.Length() / sizeof(const uint8_t*); ++i) {
        uint32_t value = le32(list[i]);
        if (value == signature || value == reversed)
            return list[i];
    }
    return nullptr;
}

qvsrv::Buffer Smbios::ListSignatureEntries()
{
    qvsrv::Buffer list;
    for (int i = 0;; ++i) {
        Record r = FindRecord(kSignatureType, i);
        if (!r)
            break;
        // Entries of 16 bytes follow the 4-byte header, and an incomplete last one is ignored:
        // length 40 gives 36 / 16 = 2 entries, at offsets 4 and 20.
        int entries = r[1] > kHeaderSize ? (r[1] - kHeaderSize) / kSignatureEntrySize : 0;
        for (int e = 0; e < entries; ++e) {
            int offset = kHeaderSize + e * kSignatureEntrySize;
            if (!Holds(r, offset, kSignatureEntrySize))
                break;
            const uint8_t* entry = r + offset;
            std::memcpy(list.InsertGap(list.Length(), sizeof entry), &entry, sizeof entry);
        }
    }
    return list;
}

qvsrv::String Smbios::GetRecordText(int type, int offset)
{
    Record r = FindRecord(type);
    // The byte at the offset is a string number, not the text itself.
    return Holds(r, offset) ? GetString(r, r[offset]) : qvsrv::String();
}

// A result of 0 can mean a stored zero as well as a missing record or a record too short.
uint8_t Smbios::GetRecordByte(int type, int offset)
{
    Record r = FindRecord(type);
    return Holds(r, offset) ? r[offset] : 0;
}

uint16_t Smbios::GetRecordWord(int type, int offset)
{
    Record r = FindRecord(type);
    return Holds(r, offset, 2) ? le16(r + offset) : 0;
}

// The system information record, type 1, has its UUID at offset 8. The bytes are copied in stored
// order, and the output is zeroed when there is none, so the caller's array is set either way.
void Smbios::GetSystemUuid(uint8_t uuid[16])
{
    Record r = FindRecord(1);
    if (Holds(r, 8, 16))
        std::memcpy(uuid, r + 8, 16);
    else
        std::memset(uuid, 0, 16);
}

uint8_t Smbios::GetOemSecurityByte()
{
    return GetRecordByte(kSecurityType, 4);
}

bool Smbios::HasOemSecurityFlag()
{
    return (GetOemSecurityByte() & 1) != 0;
}

bool Smbios::HasOemSecurityBits()
{
    // Tests bits 0 and 1 together: a byte of 2 passes here but not in HasOemSecurityFlag.
    return (GetOemSecurityByte() & 3) != 0;
}

bool Smbios::HasOemSecurityBit(int bit)
{
    return bit >= 0 && bit <= 3 && ((GetOemSecurityByte() >> bit) & 1) != 0;
}

uint8_t Smbios::GetOemSecurityCode()
{
    // Only the low four bits count, so 0x73 gives code 3.
    return GetRecordByte(kSecurityType, 6) & 15;
}

bool Smbios::IsOemSecurityCode3()
{
    return GetOemSecurityCode() == 3;
}

qvsrv::String Smbios::GetVersionName(int index)
{
    if (index < 0)
        return qvsrv::String();
    // A version record, when present, decides alone: if it is too short, the result is empty
    // without trying the OEM record.
    Record r = FindVersionRecord(8, index);
    if (r)
        return Holds(r, 6) ? GetString(r, r[6]) : qvsrv::String();
    Record oem = FindRecord(kOemType);
    // The OEM record has six name slots at offsets 22 to 27, so one check of byte 27 covers index
    // 0 to 5.
    if (index <= 5 && Holds(oem, 27))
        return GetString(oem, oem[22 + index]);
    return qvsrv::String();
}

uint16_t Smbios::GetVersionNumber(int index)
{
    if (index < 0)
        return 0;
    Record r = FindVersionRecord(8, index);
    // The two sources differ in byte order: the bytes 01 02 give 0x0102 from a version record but
    // 0x0201 from the OEM record, whose words start at offset 10.
    if (r)
        return Holds(r, 10, 2) ? be16(r + 10) : 0;
    Record oem = FindRecord(kOemType);
    if (index <= 5 && Holds(oem, 27))
        return le16(oem + 10 + 2 * index);
    return 0;
}

qvsrv::String Smbios::GetKind4Version()
{
    Record r = FindVersionRecord(4);
    if (r)
        return Holds(r, 7) ? GetString(r, r[7]) : qvsrv::String();
    return GetRecordText(kOemType, 9);
}

qvsrv::String Smbios::GetKind3Version()
{
    Record r = FindVersionRecord(3);
    if (r)
        return Holds(r, 7) ? GetString(r, r[7]) : qvsrv::String();
    return GetRecordText(kOemType, 6);
}

qvsrv::String Smbios::GetType195CodeText()
{
    uint16_t code = GetRecordWord(kCodeType, 5);
    qvsrv::String text;
    // A zero or missing code gives an empty text; 0x1A becomes "!001A".
    if (code)
        text.Format("!%04X", code);
    return text;
}

qvsrv::String Smbios::GetKind1Version()
{
    Record r = FindVersionRecord(1);
    if (Holds(r, 7)) {
        qvsrv::String version = GetString(r, r[7]);
        // Only a text shaped like "v2.10 " is accepted, and its four characters after the v are
        // returned. Any other shape falls through to the BIOS record.
        if (version.Length() >= 6 && version[0] == 'v' && version[2] == '.' && version[5] == ' ')
            return qvsrv::String(version, 1, 4);
    }
    Record bios = FindRecord(0);
    // Bytes 20 and 21 of the type 0 record are the BIOS release's major and minor numbers. A major
    // of 0 or 255 isn't accepted; 2 and 5 give "2.05".
    if (Holds(bios, 21) && bios[20] >= 1 && bios[20] <= 254) {
        qvsrv::String text;
        text.Format("%d.%02d", bios[20], bios[21]);
        return text;
    }
    return qvsrv::String();
}

qvsrv::String Smbios::GetKind9Version()
{
    Record r = FindVersionRecord(9);
    qvsrv::String text;
    // Four big-endian words take up bytes 9 to 16. The printed form has 19 characters, which fits
    // the buffer: 00 01 00 02 00 0A 01 00 gives "0001.0002.000a.0100".
    if (Holds(r, 9, 8)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04x.%04x.%04x.%04x", be16(r + 9), be16(r + 11), be16(r + 13),
                      be16(r + 15));
        text.Assign(buffer);
    }
    return text;
}
