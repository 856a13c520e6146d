// The event-log feeder client: a counted, process-wide library with one CHAN
// channel of its own that feeds the management processor's embedded event log
// (service 0x11) and reaches the event log's file store on the same service.
//
// Every operation returns -1 for bad arguments (nothing is sent) or a failed
// exchange; otherwise the service's result word or the reply field it names.
#pragma once

#include <cstdint>

// Flags of a feeder registration; the array form adds kFlightrecArrayFeeder.
const uint32_t kFlightrecArrayFeeder = 0x08000000;

const uint32_t kFlightrecRequestSize = 1008;
const uint32_t kFlightrecReplySize = 592;
const uint32_t kFlightrecDescriptorSize = 96;
const uint32_t kFlightrecMaxDescriptorList = 980;  // room for ten descriptors
const uint32_t kFlightrecMaxFilterEntries = 245;
const uint32_t kFlightrecMaxData = 976;
const uint32_t kFlightrecMaxFileTransfer = 512;
const int kFlightrecEndOfDirectory = -3;

#pragma pack(push, 1)
// One entry of a directory listing, as the service sends it.
struct FLIGHTREC_DIR_ENTRY {
    uint8_t reserved[7];
    uint8_t nameLength;
    char name[64];
};
#pragma pack(pop)
static_assert(sizeof(FLIGHTREC_DIR_ENTRY) == 72, "a directory entry is 72 bytes");

// 1 when the library's channel exists, 0 otherwise. The library holds its own
// use of the CHAN module from the first call to the last TerminateFlightrecLibrary.
int InitFlightrecLibrary();
void TerminateFlightrecLibrary();

// Feeders, their classes, codes, fields and filters, and their records.
int AllocateFlightrecClass(const char* name);
int RegisterFlightrecFeeder(const char* name, int classNumber, uint32_t flags, int recordSize,
                            uint32_t* handle);
int RegisterFlightrecArrayFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, int count,
                                 uint32_t* handle);
int UnregisterFlightrecFeeder(uint32_t handle);
int SetFlightrecFeederCode(uint32_t handle, uint32_t code);
// size: bytes of the descriptor list, a multiple of 96 that fits the request.
int DescribeFlightrecClass(uint32_t handle, uint32_t size, const void* list);
int DescribeFlightrecCode(uint32_t handle, uint32_t size, const void* list);
int DescribeFlightrecField(uint32_t handle, uint32_t size, const void* list);
int SetFlightrecFilter(uint32_t handle, uint32_t type, int count, const uint32_t* entries);
// The text goes with its terminating zero.
int LogFlightrecText(uint32_t handle, const char* text);
int LogFlightrecData(uint32_t handle, const void* data, uint32_t size);
int LogFlightrecDataArray(uint32_t handle, const void* data, uint32_t size);
int LogFlightrecDataInstance(uint32_t handle, int instance, const void* data, uint32_t size);
int LogFlightrecDataField(uint32_t handle, int instance, int field, const void* data, uint32_t size);
int LogFlightrecDataStatic(uint32_t handle, const void* data, uint32_t size);

// The event log's file store. Transfers are cut to 512 bytes.
int OpenFlightrecFile(const char* name, const char* mode);
int CloseFlightrecFile(uint32_t handle);
int ReadFlightrecFile(uint32_t handle, void* buffer, uint32_t length);
int WriteFlightrecFile(uint32_t handle, const void* data, uint32_t length);
int SeekFlightrecFile(uint32_t handle, int32_t offset, uint32_t origin);
int DeleteFlightrecFile(const char* name);
int GetFlightrecFileSize(const char* name);
int OpenFlightrecDir(const char* name);
// The service's result, or kFlightrecEndOfDirectory after the last entry.
int ReadFlightrecDir(uint32_t handle, FLIGHTREC_DIR_ENTRY* entry);
// 0 when the exchange succeeded (the service's result is not looked at).
int RewindFlightrecDir(uint32_t handle);
int CloseFlightrecDir(uint32_t handle);
int ChangeFlightrecDir(const char* name);
