// The management processor's BLOB store: named objects of bytes addressed by
// a namespace and a key, and the Redfish tunnel through the same command.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/stringlist.h"
#include "commands/mpifsession.h"

namespace Zem {
namespace BLOB {

// BLOB results: 0 success, 2 invalid argument, 0xFFFF failed transaction,
// otherwise the processor's status (100 read as 1, 101 as 6, 200 and above
// less 200).
const uint32_t kOk = 0;
const uint32_t kInvalidArgument = 2;
const uint32_t kTransactionFailed = 0xFFFF;

// Operations of the BLOB command.
enum Operation : uint8_t {
    kCreate = 1,
    kWrite = 2,
    kGetInfo = 3,
    kRead = 4,
    kDelete = 5,
    kFinalize = 6,
    kRedfish = 7,
};

const uint32_t kMaxPiece = 3820;          // data bytes per write or read
const uint32_t kMaxInlineRequest = 3820;  // Redfish request text in the packet
const uint32_t kMaxInlineReply = 4076;    // Redfish reply text in the packet
const uint32_t kMaxSealedInlineReply = 4060;
const uint32_t kMaxLength = 0x2000000;  // 32 MiB
const uint32_t kInfoSize = 368;
const uint32_t kTagSize = 64;
const char kVolatileNamespace[] = "volatile";

// The 368-byte information block.
struct Info {
    uint8_t bytes[kInfoSize];
    // The defaults create writes: flags 2, "application/json", "identity",
    // ETag "00000000", "zavodedi", "none".
    static Info Defaults();
    const char* ETag() const { return reinterpret_cast<const char*>(bytes + 100); }
};

// The BLOB result of a processor status.
uint32_t ResultOfStatus(uint32_t status);

uint32_t Create(MPIF::Session* session, const char* nameSpace, const char* key, const Info* info,
                const char* ifNoneMatch);
uint32_t Delete(MPIF::Session* session, const char* nameSpace, const char* key, const char* ifMatch);
uint32_t GetInfo(MPIF::Session* session, const char* nameSpace, const char* key, Info* info,
                 uint32_t* length);
uint32_t Write(MPIF::Session* session, const char* nameSpace, const char* key, const void* data,
               uint32_t length, const char* ifMatch, const char* newTag);
uint32_t Finalize(MPIF::Session* session, const char* nameSpace, const char* key, const char* ifMatch);
uint32_t Read(MPIF::Session* session, const char* nameSpace, const char* key, qvsrv::Buffer& data, Info* info,
              const char* ifMatch);
uint32_t List(MPIF::Session* session, const char* nameSpace, qvsrv::StringList& names);

// One HTTP request text in, one HTTP reply text out.
uint32_t Redfish(MPIF::Session* session, const void* request, uint32_t length, qvsrv::Buffer& reply);

// A key of 31 capital letters from the process's pseudo-random values.
void MakeKey(char key[32]);

// The limit of the inline Redfish reply the channel received last: 4060 when
// it came sealed, else 4076.
uint32_t InlineReplyLimit(HCHANNEL channel);

}  // namespace BLOB
}  // namespace Zem
