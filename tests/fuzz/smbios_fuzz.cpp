// The SMBIOS structure table, as the reader takes it from the platform, and
// every lookup on its records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "smbios/smbios.h"

namespace {

// Gives Smbios a made-up machine whose structure table is the fuzz input. A run puts the input and
// its size in gTable and gTableSize, installs readMemory and calls Load, which gets memory through
// that callback; the globals must therefore be set before Load. The results of the lookups that
// follow are dropped, so a crash or a sanitizer report is what shows a failure.
const uint64_t kBiosArea = 0xF0000;
const uint32_t kBiosAreaSize = 65536;
const uint64_t kTableAddress = 0x100000;

const uint8_t* gTable = nullptr;
uint32_t gTableSize = 0;

// The BIOS area holds one entry point naming the table; the table is the input.
bool readMemory(uint64_t address, void* buffer, uint32_t length)
{
    if (address == kBiosArea && length == kBiosAreaSize) {
        uint8_t* area = static_cast<uint8_t*>(buffer);
        std::memset(area, 0, length);
        std::memcpy(area + 0x100, "_SM_", 4);
        std::memcpy(area + 0x110, "_DMI_", 5);
        // The length goes in low byte first: a table of 0x1234 bytes stores 0x34 here and 0x12 in
        // the next byte.
        area[0x116] = static_cast<uint8_t>(gTableSize & 0xff);
        area[0x117] = static_cast<uint8_t>(gTableSize >> 8);
        const uint32_t table = static_cast<uint32_t>(kTableAddress);
        std::memcpy(area + 0x118, &table, 4);
        return true;
    }
    // The length must match exactly, which also keeps the copy within the input.
    if (address == kTableAddress && length == gTableSize) {
        std::memcpy(buffer, gTable, length);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The entry point has two bytes for the table length, so 65535 is the largest size it can
    // state.
    if (size == 0 || size > 65535)
        return 0;
    gTable = data;
    gTableSize = static_cast<uint32_t>(size);
    Smbios::SetPhysicalMemoryReader(readMemory);
    Smbios smbios;
    if (!smbios.Load())
        return 0;
    for (int type : {0, 1, 2, 3, 4, 17, 38, 42, 193, 195, 216, 224, 229}) {
        for (int instance = 0; instance < 3; ++instance) {
            Smbios::Record record = smbios.FindRecord(type, instance);
            for (int number = 0; number < 4; ++number)
                smbios.GetString(record, number);
            smbios.Holds(record, 4, 16);
        }
        smbios.CountRecords(type);
        smbios.ListRecords(type);
        for (int offset = 0; offset < 24; ++offset) {
            smbios.GetRecordText(type, offset);
            smbios.GetRecordByte(type, offset);
            smbios.GetRecordWord(type, offset);
        }
    }
    for (uint16_t kind = 0; kind < 8; ++kind) {
        smbios.FindVersionRecord(kind, 0);
        smbios.CountVersionRecords(kind);
        smbios.ListVersionRecords(kind);
    }
    smbios.FindRecordByHandle(0);
    smbios.FindRecordByHandle(1);
    smbios.FindSignatureEntry(0x5A454D31);
    smbios.ListSignatureEntries();
    uint8_t uuid[16];
    smbios.GetSystemUuid(uuid);
    return 0;
}
