/*
 * Binds each concrete command to its command word, buffer sizes, receive time-out and retry rule
 * by handing them to the COMMAND constructor, and reads two GetStatus values out of the reply. The
 * arrays live in the derived objects, while the base keeps pointers to them and does the sending.
 */
#include "commands/mpifcommands.h"

#include "channel/chansec.h"
#include "commands/mpifwire.h"

namespace MPIF {
namespace CMD {

namespace {
const int32_t kStoreTimeoutMs = 30000;
// Execute replaces a time-out of 0 with this value, so 0 itself reaches the exchange unless the
// caller passes another.
const int32_t kChannelTimeout = 0;
}  // namespace

BLOB::BLOB(Session* session)
    : COMMAND(session, request_, kRequestSize, kBlobCommand, reply_, kReplySize, kStoreTimeoutMs, true, true)
{
}
BLOB::~BLOB() {}

LegacyBLOB::LegacyBLOB(Session* session)
    : COMMAND(session, request_, kRequestSize, kLegacyBlobCommand, reply_, kReplySize, kStoreTimeoutMs, true,
              true)
{
}
LegacyBLOB::~LegacyBLOB() {}

GetOEM::GetOEM(Session* session)
    : COMMAND(session, request_, kRequestSize, kGetOemCommand, reply_, kReplySize, kChannelTimeout, true,
              false)
{
}
GetOEM::~GetOEM() {}

GetStatus::GetStatus(Session* session)
    : COMMAND(session, request_, kRequestSize, kGetStatusCommand, reply_, kReplySize, kChannelTimeout, true,
              true)
{
}
GetStatus::~GetStatus() {}

// Bytes 18 to 21, right behind the two version bytes; 0 until a reply has arrived.
uint32_t GetStatus::DateWord() const
{
    return GetU32(Reply(), 18);
}

uint32_t GetStatus::Generation() const
{
    return ChanGenerationOf(ControllerKind(), GenerationNumber());
}

LegacyFlash::LegacyFlash(Session* session)
    : COMMAND(session, request_, kRequestSize, kLegacyFlashCommand, reply_, kReplySize, kChannelTimeout, true,
              true)
{
}
LegacyFlash::~LegacyFlash() {}

GetPellixInfo::GetPellixInfo(Session* session)
    : COMMAND(session, request_, kRequestSize, kGetPellixInfoCommand, reply_, kReplySize, kChannelTimeout,
              true, true)
{
}
GetPellixInfo::~GetPellixInfo() {}

}  // namespace CMD
}  // namespace MPIF
