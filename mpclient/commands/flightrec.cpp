// The event-log feeder client: library start and end, request building, the
// exchange with its one repair, and every feeder and file-store request.
#include "commands/flightrec.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/debuglog.h"
#include "channel/chan.h"
#include "commands/flightrecprivate.h"
#include "commands/mpifwire.h"

namespace {

using MPIF::GetU32;
using MPIF::PutText;
using MPIF::PutU32;

// The group goes out at offset 8 and the code at 12. Both are needed, because the code numbers
// overlap: code 1 registers a feeder in group 2 but opens a file in group 1.
const uint32_t kGroupFile = 1;
const uint32_t kGroupFeeder = 2;

// These numbers go out on the wire, so they must not be renumbered; the gaps at 10 and 12 are
// deliberate values to keep.
enum FeederCode : uint32_t {
    kRegister = 1,
    kUnregister = 2,
    kSetCode = 3,
    kDescribe = 4,
    kFilter = 5,
    kLog = 6,
    kLogArray = 7,
    kLogField = 8,
    kLogInstance = 9,
    kLogStatic = 11,
    kAllocateClass = 13,
};

enum FileCode : uint32_t {
    kOpenFile = 1,
    kCloseFile = 2,
    kReadFile = 3,
    kWriteFile = 4,
    kSeekFile = 5,
    kDeleteFile = 6,
    kOpenDir = 7,
    kReadDir = 8,
    kCloseDir = 9,
    kChangeDir = 10,
    kFileSize = 11,
    kRewindDir = 12,
};

// Sent at offset 20 of a kDescribe request to tell the three otherwise equal describe calls apart.
enum DescribeKind : uint32_t { kDescribeClass = 1, kDescribeCode = 2, kDescribeField = 3 };

// Field offsets of the file requests.
const size_t kFileNameOffset = 24;
// The name takes bytes 24 to 55, which leaves offset 60 free for the open mode.
const size_t kFileNameWidth = 32;
const size_t kDirNameOffset = 16;
// The name takes bytes 16 to 79 and so ends just before the directory handle at 80.
const size_t kDirNameWidth = 64;
const size_t kFileHandleOffset = 20;
const size_t kDirHandleOffset = 80;
// Carries the wanted length in read and write requests, and the size in the reply to kFileSize.
const size_t kLengthOffset = 68;
const size_t kFileDataOffset = 80;

// Changed only under gLock; it is atomic so that FlightrecInitCount can read it without the lock.
std::atomic<int32_t> gInitCount{0};
// Serialises the exchanges and the library's start and end.
std::recursive_mutex gLock;
// Null until a start has succeeded and again after the last TerminateFlightrecLibrary.
HCHANNEL gChannel = nullptr;
std::atomic<uint16_t> gRequestCounter{0};
// When set, the library creates its channel through this function instead of ChanCreate.
FLIGHTREC_CHAN_CREATE gChanCreate = nullptr;

struct Packet {
    uint8_t bytes[kFlightrecRequestSize];
};

struct Reply {
    uint8_t bytes[kFlightrecReplySize];
};

// The result word at offset 8 is signed, so a reply can carry negative results.
int32_t getResult(const Reply& reply)
{
    return static_cast<int32_t>(GetU32(reply.bytes, 8));
}

// Passing a null pointer to %s is undefined, and the entry points log their arguments before
// checking them.
const char* shown(const char* text)
{
    return text ? text : "(null)";
}

// The -1 is the same value as for a failed exchange; only the log tells the two apart.
int invalid(const char* operation)
{
    QVSRV_DEBUG(DBG_ERROR, "%s: Invalid parameter\n", operation);
    return -1;
}

void build(Packet& packet, uint32_t group, uint32_t code)
{
    // Fields that a request does not set go out as 0, and text fields start out cleared.
    std::memset(packet.bytes, 0, sizeof packet.bytes);
    // fetch_add returns the old value, so the first request gets 1; after 65535 the number wraps
    // to 0. Requests are built outside gLock, so with several threads the numbers need not go out
    // in order.
    const uint16_t sequence = static_cast<uint16_t>(gRequestCounter.fetch_add(1) + 1);
    CHANHDR header = {static_cast<uint16_t>(kFlightrecRequestSize), sequence, 0, kChanServiceFeeder, 0};
    std::memcpy(packet.bytes, &header, sizeof header);
    PutU32(packet.bytes, 8, group);
    PutU32(packet.bytes, 12, code);
}

// One request and its reply; a channel that says it needs a reset is reset
// and the request repeated once. 0 on success.
int executeFlightrecRequest(const Packet& request, Reply& reply)
{
    // Held across the first try, the reset and the repeat, so no other thread's request can come
    // between them.
    std::lock_guard<std::recursive_mutex> guard(gLock);
    // Cleared so that fields the exchange does not fill read as 0 and not as old stack contents.
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    int r = ChanPacketExchange(gChannel, request.bytes, reply.bytes, kFlightrecReplySize);
    if (r == 0)
        return 0;
    // Without a need for a reset the failure is final and the first error is returned.
    if (ChanNeedsReset(gChannel) == 0) {
        QVSRV_DEBUG(DBG_ERROR, "ExecuteFlightrecRequest: ChanPacketExchange failed (%d)\n", r);
        return r;
    }
    QVSRV_DEBUG(DBG_DETAIL, "ExecuteFlightrecRequest: Attempting to reset channel\n");
    // If the reset fails, its error replaces that of the exchange and the request is not repeated.
    int reset = ChanReset(gChannel, 0);
    if (reset != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ExecuteFlightrecRequest: ChanReset failed (%d)\n", reset);
        return reset;
    }
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    // The very same bytes go out again, including the sequence number set by build.
    r = ChanPacketExchange(gChannel, request.bytes, reply.bytes, kFlightrecReplySize);
    if (r == 0)
        QVSRV_DEBUG(DBG_DETAIL, "ExecuteFlightrecRequest: ChanPacketExchange worked after reset\n");
    else
        QVSRV_DEBUG(DBG_ERROR, "ExecuteFlightrecRequest: ChanPacketExchange failed again (%d)\n", r);
    return r;
}

// The reply's result word, logged under the operation's name.
int32_t reportResult(const char* operation, const Reply& reply)
{
    int32_t result = getResult(reply);
    QVSRV_DEBUG(DBG_CALL, "%s: Result = %d\n", operation, result);
    return result;
}

// Exchanges the request: the reply's result word, or -1 when the exchange failed.
int resultOf(const char* operation, const Packet& request)
{
    // A result word of -1 in the reply looks the same to the caller as a failed exchange.
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    return reportResult(operation, reply);
}

// Shared by both kinds of feeder; a plain one passes a count of 0. *handle is left alone when the
// exchange fails, but is written from the reply's word at 12 whatever the result word says, so
// callers should check the result before using it.
int registerFeeder(const char* operation, const char* name, int classNumber, uint32_t flags, int recordSize,
                   int count, uint32_t* handle)
{
    Packet request;
    build(request, kGroupFeeder, kRegister);
    PutText(request.bytes, 16, 32, name);
    PutU32(request.bytes, 48, static_cast<uint32_t>(classNumber));
    PutU32(request.bytes, 52, flags);
    PutU32(request.bytes, 56, static_cast<uint32_t>(recordSize));
    PutU32(request.bytes, 60, static_cast<uint32_t>(count));
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    *handle = GetU32(reply.bytes, 12);
    return reportResult(operation, reply);
}

int describe(const char* operation, uint32_t kind, uint32_t handle, uint32_t size, const void* list)
{
    QVSRV_DEBUG(DBG_CALL, "%s: Handle = %08X, Size = %u, pList = %p\n", operation, handle, size, list);
    // The list must hold a whole number of descriptors. The lower bound is needed as well, since a
    // size of 0 would pass the remainder test, and the upper bound limits the copy into the
    // request at offset 28.
    if (handle == 0 || !list || size < kFlightrecDescriptorSize || size % kFlightrecDescriptorSize != 0 ||
        size > kFlightrecMaxDescriptorList)
        return invalid(operation);
    Packet request;
    build(request, kGroupFeeder, kDescribe);
    PutU32(request.bytes, 16, handle);
    PutU32(request.bytes, 20, kind);
    PutU32(request.bytes, 24, size);
    std::memcpy(request.bytes + 28, list, size);
    return resultOf(operation, request);
}

// Common path of the log calls, which differ only in their code and in whether instance and field
// are used; unused ones go out as 0. The handle is at 16, the size at 20, instance and field at 24
// and 28, and the data from 32.
int logData(const char* operation, uint32_t code, uint32_t handle, int instance, int field, const void* data,
            uint32_t size)
{
    QVSRV_DEBUG(DBG_CALL, "%s: Handle = %08X, Instance = %d, Field = %d, Size = %d, pData = %p\n", operation,
                handle, instance, field, static_cast<int>(size), data);
    // An empty record may come with a null pointer, but a size without data is refused. The size
    // limit also bounds the copy into the request.
    if (handle == 0 || size > kFlightrecMaxData || instance < 0 || field < 0 || (size != 0 && !data))
        return invalid(operation);
    Packet request;
    build(request, kGroupFeeder, code);
    PutU32(request.bytes, 16, handle);
    PutU32(request.bytes, 20, size);
    PutU32(request.bytes, 24, static_cast<uint32_t>(instance));
    PutU32(request.bytes, 28, static_cast<uint32_t>(field));
    if (size != 0)
        std::memcpy(request.bytes + 32, data, size);
    return resultOf(operation, request);
}

// A file request that names a file.
void buildNamed(Packet& request, uint32_t code, const char* name)
{
    build(request, kGroupFile, code);
    PutText(request.bytes, kFileNameOffset, kFileNameWidth, name);
}

// A file request that names a directory.
void buildDirNamed(Packet& request, uint32_t code, const char* name)
{
    build(request, kGroupFile, code);
    PutText(request.bytes, kDirNameOffset, kDirNameWidth, name);
}

// A file request on an open file (its handle at 20) or directory (at 80).
void buildHandle(Packet& request, uint32_t code, size_t offset, uint32_t handle)
{
    build(request, kGroupFile, code);
    PutU32(request.bytes, offset, handle);
}

// 0 when the exchange of a directory request succeeded, else -1.
int exchanged(const char* operation, const Packet& request)
{
    // Unlike resultOf, this only logs the result word: a request that the processor answered with
    // an error still returns 0.
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    reportResult(operation, reply);
    return 0;
}

}  // namespace

void FlightrecSetChanCreate(FLIGHTREC_CHAN_CREATE create)
{
    // Takes effect at the next start that creates a channel; a channel already open is kept.
    std::lock_guard<std::recursive_mutex> guard(gLock);
    gChanCreate = create;
}

int FlightrecInitCount()
{
    return gInitCount.load();
}

HCHANNEL FlightrecChannel()
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    return gChannel;
}

// Returns 1 on success and 0 on failure, unlike the requests, which return -1 when they fail. Each
// success needs its own TerminateFlightrecLibrary: after two starts the first end only lowers the
// count to 1, and the second closes the channel.
int InitFlightrecLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    int32_t count = gInitCount.fetch_add(1) + 1;
    // Later starts share the channel of the first one.
    if (count != 1) {
        QVSRV_DEBUG(DBG_DETAIL, "InitFlightrecLibrary: Init count = %d\n", count);
        return gChannel ? 1 : 0;
    }
    // The library's own use of the CHAN module: another user's last
    // ChanTerminate cannot close the library's channel.
    ChanInitialize();
    HCHANNEL channel = nullptr;
    int r = gChanCreate ? gChanCreate(&channel, 0) : ChanCreate(&channel, 0);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "InitFlightrecLibrary: ChanCreate failed (%d)\n", r);
        // A failed start is not final: the next call tries again.
        ChanTerminate();
        // Takes the count back to 0, so a failed start must not be paired with
        // TerminateFlightrecLibrary.
        gInitCount.fetch_sub(1);
        return 0;
    }
    gChannel = channel;
    QVSRV_DEBUG(DBG_CALL, "InitFlightrecLibrary: Created channel\n");
    return 1;
}

void TerminateFlightrecLibrary()
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    int32_t count = gInitCount.fetch_sub(1) - 1;
    // An end without a start is undone; a count left at -1 would make the next start see 0 and
    // create no channel.
    if (count < 0) {
        gInitCount.fetch_add(1);
        QVSRV_DEBUG(DBG_ERROR, "TerminateFlightrecLibrary: Negative init count!\n");
        return;
    }
    if (count > 0) {
        QVSRV_DEBUG(DBG_DETAIL, "TerminateFlightrecLibrary: Init count = %d\n", count);
        return;
    }
    if (gChannel) {
        // The channel is closed while the library still holds its own use of the CHAN module,
        // which ChanTerminate gives up afterwards.
        ChanClose(gChannel);
        gChannel = nullptr;
        QVSRV_DEBUG(DBG_CALL, "TerminateFlightrecLibrary: Channel closed\n");
    }
    ChanTerminate();
}

int AllocateFlightrecClass(const char* name)
{
    QVSRV_DEBUG(DBG_CALL, "AllocateFlightrecClass: Name = \"%s\"\n", shown(name));
    if (!name)
        return invalid("AllocateFlightrecClass");
    Packet request;
    build(request, kGroupFeeder, kAllocateClass);
    // The name starts at 20 here, not at 16 as in a register request.
    PutText(request.bytes, 20, 32, name);
    return resultOf("AllocateFlightrecClass", request);
}

int RegisterFlightrecFeeder(const char* name, int classNumber, uint32_t flags, int recordSize,
                            uint32_t* handle)
{
    QVSRV_DEBUG(DBG_CALL, "RegisterFlightrecFeeder: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d\n",
                shown(name), classNumber, flags, recordSize);
    // The array flag is refused because this call sends a count of 0; array feeders have their own
    // call, which also takes the count.
    if (classNumber < 1 || classNumber > 255 || !name || recordSize <= 0 || !handle ||
        (flags & kFlightrecArrayFeeder))
        return invalid("RegisterFlightrecFeeder");
    return registerFeeder("RegisterFlightrecFeeder", name, classNumber, flags, recordSize, 0, handle);
}

int RegisterFlightrecArrayFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, int count,
                                 uint32_t* handle)
{
    QVSRV_DEBUG(
        DBG_CALL,
        "RegisterFlightrecArrayFeeder: Name = \"%s\", Class = %d, Flags = 0x%X, Size = %d, Count = %d\n",
        shown(name), classNumber, flags, recordSize, count);
    if (classNumber < 1 || classNumber > 255 || !name || recordSize <= 0 || !handle || count < 1)
        return invalid("RegisterFlightrecArrayFeeder");
    // The flag is added here, so callers may pass it or leave it out.
    return registerFeeder("RegisterFlightrecArrayFeeder", name, classNumber, flags | kFlightrecArrayFeeder,
                          recordSize, count, handle);
}

int UnregisterFlightrecFeeder(uint32_t handle)
{
    QVSRV_DEBUG(DBG_CALL, "UnregisterFlightrecFeeder: Handle = %08X\n", handle);
    if (handle == 0)
        return invalid("UnregisterFlightrecFeeder");
    Packet request;
    build(request, kGroupFeeder, kUnregister);
    PutU32(request.bytes, 16, handle);
    return resultOf("UnregisterFlightrecFeeder", request);
}

int SetFlightrecFeederCode(uint32_t handle, uint32_t code)
{
    QVSRV_DEBUG(DBG_CALL, "SetFlightrecFeederCode: Handle = %08X, Code = %u\n", handle, code);
    if (handle == 0 || code > 255)
        return invalid("SetFlightrecFeederCode");
    Packet request;
    build(request, kGroupFeeder, kSetCode);
    PutU32(request.bytes, 16, handle);
    // The words at 20 and 24 are the same for each call; only the handle and the code at 28 vary.
    PutU32(request.bytes, 20, 2);
    PutU32(request.bytes, 24, 0);
    PutU32(request.bytes, 28, code);
    return resultOf("SetFlightrecFeederCode", request);
}

// This call and the next two differ only in the kind they send; describe checks the list.
int DescribeFlightrecClass(uint32_t handle, uint32_t size, const void* list)
{
    return describe("DescribeFlightrecClass", kDescribeClass, handle, size, list);
}

int DescribeFlightrecCode(uint32_t handle, uint32_t size, const void* list)
{
    return describe("DescribeFlightrecCode", kDescribeCode, handle, size, list);
}

int DescribeFlightrecField(uint32_t handle, uint32_t size, const void* list)
{
    return describe("DescribeFlightrecField", kDescribeField, handle, size, list);
}

int SetFlightrecFilter(uint32_t handle, uint32_t type, int count, const uint32_t* entries)
{
    QVSRV_DEBUG(DBG_CALL, "SetFlightrecFilter: Handle = %08X, Type = %u, Count = %d, pEntries = %p\n", handle,
                type, count, static_cast<const void*>(entries));
    // The test for a negative count must stay, since the count is later converted to size_t for
    // the copy. A count of 0 is allowed, with or without entries, and sends an empty filter.
    if (handle == 0 || count < 0 || (count != 0 && !entries) ||
        count > static_cast<int>(kFlightrecMaxFilterEntries))
        return invalid("SetFlightrecFilter");
    Packet request;
    build(request, kGroupFeeder, kFilter);
    PutU32(request.bytes, 16, handle);
    PutU32(request.bytes, 20, type);
    PutU32(request.bytes, 24, static_cast<uint32_t>(count));
    if (count != 0)
        std::memcpy(request.bytes + 28, entries, static_cast<size_t>(count) * sizeof(uint32_t));
    return resultOf("SetFlightrecFilter", request);
}

// The terminating zero is part of the record: "abc" is sent as 4 bytes, so the longest text has
// kFlightrecMaxData - 1 characters. A null text gets size 1, which logData then refuses because
// there is no data.
int LogFlightrecText(uint32_t handle, const char* text)
{
    // A text longer than a record is refused by the size check.
    size_t size = text ? strnlen(text, kFlightrecMaxData + 1) + 1 : 1;
    // strnlen stops at kFlightrecMaxData + 1, so the size is at most kFlightrecMaxData + 2 and
    // fits in 32 bits however long the text is.
    return logData("LogFlightrecText", kLog, handle, 0, 0, text, static_cast<uint32_t>(size));
}

int LogFlightrecData(uint32_t handle, const void* data, uint32_t size)
{
    return logData("LogFlightrecData", kLog, handle, 0, 0, data, size);
}

// Sends the same layout as LogFlightrecData; only the code tells the processor that the data is
// for an array.
int LogFlightrecDataArray(uint32_t handle, const void* data, uint32_t size)
{
    return logData("LogFlightrecDataArray", kLogArray, handle, 0, 0, data, size);
}

int LogFlightrecDataInstance(uint32_t handle, int instance, const void* data, uint32_t size)
{
    return logData("LogFlightrecDataInstance", kLogInstance, handle, instance, 0, data, size);
}

// The one log call that sends both an instance and a field; negative values of either are refused
// by logData.
int LogFlightrecDataField(uint32_t handle, int instance, int field, const void* data, uint32_t size)
{
    return logData("LogFlightrecDataField", kLogField, handle, instance, field, data, size);
}

int LogFlightrecDataStatic(uint32_t handle, const void* data, uint32_t size)
{
    return logData("LogFlightrecDataStatic", kLogStatic, handle, 0, 0, data, size);
}

int OpenFlightrecFile(const char* name, const char* mode)
{
    QVSRV_DEBUG(DBG_CALL, "OpenFlightrecFile: Name = \"%s\", Mode = \"%s\"\n", shown(name), shown(mode));
    if (!name || !mode)
        return invalid("OpenFlightrecFile");
    Packet request;
    buildNamed(request, kOpenFile, name);
    // The mode has 8 bytes at 60, after the name field.
    PutText(request.bytes, 60, 8, mode);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    // A nonzero result word also becomes -1, so the reason for a refused open is found only in the
    // log. The handle is read only after a result of 0.
    if (reportResult("OpenFlightrecFile", reply) != 0)
        return -1;
    return static_cast<int>(GetU32(reply.bytes, kFileHandleOffset));
}

int CloseFlightrecFile(uint32_t handle)
{
    QVSRV_DEBUG(DBG_CALL, "CloseFlightrecFile: Handle = %08X\n", handle);
    if (handle == 0)
        return invalid("CloseFlightrecFile");
    Packet request;
    buildHandle(request, kCloseFile, kFileHandleOffset, handle);
    return resultOf("CloseFlightrecFile", request);
}

// Returns the number of bytes read, or -1 when the parameters are invalid or the exchange failed.
// An error result in the reply is logged but does not change the return value.
int ReadFlightrecFile(uint32_t handle, void* buffer, uint32_t length)
{
    QVSRV_DEBUG(DBG_CALL, "ReadFlightrecFile: Handle = %08X, pBuffer = %p, Length = %u\n", handle, buffer,
                length);
    if (handle == 0 || !buffer || length == 0)
        return invalid("ReadFlightrecFile");
    // A longer request is shortened, not refused, so a caller that wants more must call again
    // until it has everything.
    if (length > kFlightrecMaxFileTransfer)
        length = kFlightrecMaxFileTransfer;
    Packet request;
    buildHandle(request, kReadFile, kFileHandleOffset, handle);
    PutU32(request.bytes, kLengthOffset, length);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    reportResult("ReadFlightrecFile", reply);
    uint32_t read = GetU32(reply.bytes, 16);
    // The reply's count is limited to the length asked for, so it cannot overrun the caller's
    // buffer: with length 100 and a reply of 120, 100 bytes are copied and returned.
    if (read > length)
        read = length;
    std::memcpy(buffer, reply.bytes + kFileDataOffset, read);
    return static_cast<int>(read);
}

int WriteFlightrecFile(uint32_t handle, const void* data, uint32_t length)
{
    QVSRV_DEBUG(DBG_CALL, "WriteFlightrecFile: Handle = %08X, pData = %p, Length = %u\n", handle, data,
                length);
    if (handle == 0 || !data || length == 0)
        return invalid("WriteFlightrecFile");
    // Only the first part of longer data is sent; the caller has to go on from the returned count.
    if (length > kFlightrecMaxFileTransfer)
        length = kFlightrecMaxFileTransfer;
    Packet request;
    buildHandle(request, kWriteFile, kFileHandleOffset, handle);
    PutU32(request.bytes, kLengthOffset, length);
    std::memcpy(request.bytes + kFileDataOffset, data, length);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    reportResult("WriteFlightrecFile", reply);
    // This is the count the reply reports, not the length sent, and it is not limited here.
    return static_cast<int>(GetU32(reply.bytes, 16));
}

int SeekFlightrecFile(uint32_t handle, int32_t offset, uint32_t origin)
{
    QVSRV_DEBUG(DBG_CALL, "SeekFlightrecFile: Handle = %08X, Offset = %d, Origin = %u\n", handle, offset,
                origin);
    // Only the origins 0, 1 and 2 are passed on.
    if (handle == 0 || origin > 2)
        return invalid("SeekFlightrecFile");
    Packet request;
    buildHandle(request, kSeekFile, kFileHandleOffset, handle);
    // A negative offset travels as two's complement: -4 goes out as 0xFFFFFFFC.
    PutU32(request.bytes, 72, static_cast<uint32_t>(offset));
    PutU32(request.bytes, 76, origin);
    return resultOf("SeekFlightrecFile", request);
}

int DeleteFlightrecFile(const char* name)
{
    QVSRV_DEBUG(DBG_CALL, "DeleteFlightrecFile: Name = \"%s\"\n", shown(name));
    if (!name)
        return invalid("DeleteFlightrecFile");
    Packet request;
    buildNamed(request, kDeleteFile, name);
    return resultOf("DeleteFlightrecFile", request);
}

int GetFlightrecFileSize(const char* name)
{
    QVSRV_DEBUG(DBG_CALL, "GetFlightrecFileSize: Name = \"%s\"\n", shown(name));
    if (!name)
        return invalid("GetFlightrecFileSize");
    Packet request;
    // The file is named, not opened, so no handle is needed to ask for its size.
    buildNamed(request, kFileSize, name);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    if (reportResult("GetFlightrecFileSize", reply) != 0)
        return -1;
    // Here the length field of the reply holds the size; it is read only when the result word is
    // 0.
    return static_cast<int>(GetU32(reply.bytes, kLengthOffset));
}

int OpenFlightrecDir(const char* name)
{
    QVSRV_DEBUG(DBG_CALL, "OpenFlightrecDir: Name = \"%s\"\n", shown(name));
    if (!name)
        return invalid("OpenFlightrecDir");
    Packet request;
    buildDirNamed(request, kOpenDir, name);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    // The result word is only logged, unlike in OpenFlightrecFile: the return value is the reply's
    // handle word. A handle of 0 is refused by the other directory calls.
    reportResult("OpenFlightrecDir", reply);
    return static_cast<int>(GetU32(reply.bytes, kDirHandleOffset));
}

int ReadFlightrecDir(uint32_t handle, FLIGHTREC_DIR_ENTRY* entry)
{
    QVSRV_DEBUG(DBG_CALL, "ReadFlightrecDir: Handle = %08X, pEntry = %p\n", handle,
                static_cast<void*>(entry));
    if (handle == 0 || !entry)
        return invalid("ReadFlightrecDir");
    Packet request;
    buildHandle(request, kReadDir, kDirHandleOffset, handle);
    Reply reply;
    if (executeFlightrecRequest(request, reply) != 0)
        return -1;
    int result = reportResult("ReadFlightrecDir", reply);
    // The entry is overwritten by each answered read, also by the one that reports the end, so it
    // is valid only if the return value is not kFlightrecEndOfDirectory.
    std::memcpy(entry, reply.bytes + 88, sizeof *entry);
    // A 0 in the word at 84 marks the end of the directory and takes precedence over the result
    // word.
    if (GetU32(reply.bytes, 84) == 0)
        result = kFlightrecEndOfDirectory;
    return result;
}

int RewindFlightrecDir(uint32_t handle)
{
    QVSRV_DEBUG(DBG_CALL, "RewindFlightrecDir: Handle = %08X\n", handle);
    if (handle == 0)
        return invalid("RewindFlightrecDir");
    Packet request;
    buildHandle(request, kRewindDir, kDirHandleOffset, handle);
    // Returns 0 once the request was answered, so a refusal by the processor shows only in the
    // log; closing and changing directories work the same way.
    return exchanged("RewindFlightrecDir", request);
}

int CloseFlightrecDir(uint32_t handle)
{
    QVSRV_DEBUG(DBG_CALL, "CloseFlightrecDir: Handle = %08X\n", handle);
    if (handle == 0)
        return invalid("CloseFlightrecDir");
    Packet request;
    buildHandle(request, kCloseDir, kDirHandleOffset, handle);
    return exchanged("CloseFlightrecDir", request);
}

int ChangeFlightrecDir(const char* name)
{
    QVSRV_DEBUG(DBG_CALL, "ChangeFlightrecDir: Name = \"%s\"\n", shown(name));
    if (!name)
        return invalid("ChangeFlightrecDir");
    Packet request;
    // Directory names use the wider field at 16, not the file name field at 24.
    buildDirNamed(request, kChangeDir, name);
    return exchanged("ChangeFlightrecDir", request);
}
