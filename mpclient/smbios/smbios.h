// The server's SMBIOS structure table, read once per process from the
// platform's device file, and lookups on its records.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/qvstring.h"

class Smbios {
public:
    // A record: a position inside the table, valid while the object lives.
    typedef const uint8_t* Record;
    // Reads length bytes of physical memory at address; false on failure.
    typedef bool (*PhysicalMemoryReader)(uint64_t address, void* buffer, uint32_t length);

    static const char kDevicePath[];

    Smbios();
    ~Smbios();
    Smbios(const Smbios&) = delete;
    Smbios& operator=(const Smbios&) = delete;

    // The process-wide object.
    static Smbios& Instance();
    // The physical-memory source searched when the device file cannot be
    // opened; none on this platform (null restores that). For tests.
    static void SetPhysicalMemoryReader(PhysicalMemoryReader reader);

    // True when the table holds a record; reads it when none is loaded yet.
    bool Load();

    Record FindRecord(int type, int instance = 0);
    Record FindRecordByHandle(int16_t handle);
    int CountRecords(int type);
    // References to every record of the type, in table order (a Buffer of Record).
    qvsrv::Buffer ListRecords(int type);
    // Type-216 version records by their kind.
    Record FindVersionRecord(uint16_t kind, int instance = 0);
    int CountVersionRecords(uint16_t kind);
    qvsrv::Buffer ListVersionRecords(uint16_t kind);
    // String number of the record's string set; empty for 0, a missing record
    // or a number beyond its strings.
    qvsrv::String GetString(Record record, int number);
    // The first 16-byte type-229 entry whose signature matches, in either byte order.
    const uint8_t* FindSignatureEntry(uint32_t signature);
    qvsrv::Buffer ListSignatureEntries();

    // Fields of the first record of a type, each only when the record's
    // formatted area holds it: the string whose number is at offset, a byte,
    // a little-endian 16-bit number. Missing: empty, 0.
    qvsrv::String GetRecordText(int type, int offset);
    uint8_t GetRecordByte(int type, int offset);
    uint16_t GetRecordWord(int type, int offset);
    // The type-1 UUID (16 bytes from offset 8); zero bytes without it.
    void GetSystemUuid(uint8_t uuid[16]);

    // True when the record's formatted area and the table hold offset + count bytes.
    bool Holds(Record record, int offset, int count = 1) const;

    // The type-224 security record.
    bool HasOemSecurityFlag();        // bit 0 of byte 4
    uint8_t GetOemSecurityByte();     // byte 4
    bool HasOemSecurityBits();        // bit 0 or 1
    bool HasOemSecurityBit(int bit);  // one of bits 0 to 3
    uint8_t GetOemSecurityCode();     // byte 6 & 15
    bool IsOemSecurityCode3();

    // Version texts from the type-216 records, with type-193 and type-0
    // fall-backs.
    qvsrv::String GetVersionName(int index);
    uint16_t GetVersionNumber(int index);
    qvsrv::String GetKind4Version();
    qvsrv::String GetKind3Version();
    qvsrv::String GetType195CodeText();
    qvsrv::String GetKind1Version();
    qvsrv::String GetKind9Version();

private:
    void ReadTable();
    void BuildIndex();
    void Free();
    // The record after this one, or null at the table's end.
    Record Next(Record record) const;
    const uint8_t* End() const { return table_ + tableLength_; }

    uint8_t* table_;
    int32_t tableLength_;
    int32_t recordCount_;
    Record* index_;
};
