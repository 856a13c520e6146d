// The BLOB store operations: create, delete, get information, write,
// finalize, read and list.
#include "commands/zemblob.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/debuglog.h"
#include "commands/mpifcommands.h"
#include "commands/mpifwire.h"
#include "commands/zemblobprivate.h"

namespace Zem {
namespace BLOB {

namespace {

// Statuses that List handles itself instead of passing to Outcome: 101 is waited out once, and 1
// comes with a page of names that has a successor.
const uint32_t kListBusyStatus = 101;
const uint32_t kListMoreStatus = 1;
const int kListBusyWaitMs = 2500;
// More names than any store holds: a list still announcing more at this
// count is cut off (the start index would otherwise wrap).
const uint64_t kMaxListNames = 65536;

// Text fields of the information block: offset and width.
const struct {
    // Each entry stays inside the block: the last field ends at 228 + 140 = 368, which is
    // kInfoSize. Defaults writes the same offsets and widths as literals, so a change here has to
    // be made there too.
    uint32_t offset, width;
} kInfoTexts[] = {{4, 64}, {68, 32}, {100, 64}, {164, 64}, {228, 140}};

// The operations log their arguments before checking them, so a null pointer can get this far, and
// passing null to %s is undefined.
const char* shown(const char* tag)
{
    return tag ? tag : "";
}

// An empty text is refused like a null one, since PutText would turn both into the same all-zero
// field.
bool validName(const char* text)
{
    return text && *text;
}

}  // namespace

// Clearing the whole block first zeroes bytes 1 to 3 and the tail of each text field, so no stack
// contents go out in the create packet.
Info Info::Defaults()
{
    Info info;
    std::memset(info.bytes, 0, sizeof info.bytes);
    info.bytes[0] = 2;
    MPIF::PutText(info.bytes, 4, 64, "application/json");
    MPIF::PutText(info.bytes, 68, 32, "identity");
    MPIF::PutText(info.bytes, 100, 64, "00000000");
    MPIF::PutText(info.bytes, 164, 64, "zavodedi");
    MPIF::PutText(info.bytes, 228, 140, "none");
    return info;
}

// Folds the processor's status ranges into small results: 100 gives 1, 101 gives 6, 205 gives 5,
// and a status such as 102 passes through unchanged. Different statuses can share a result, as 101
// and 206 both give 6.
uint32_t ResultOfStatus(uint32_t status)
{
    if (status == 100)
        return 1;
    if (status == 101)
        return 6;
    if (status >= 200)
        return status - 200;
    return status;
}

// Clearing comes first because Write and Read reuse one command for many pieces, and bytes of an
// earlier piece would otherwise stay in fields the next one leaves alone. Callers add their own
// fields afterwards. The widths leave 15 characters for the namespace and 31 for the key; longer
// names are cut without an error.
void Prepare(MPIF::CMD::BLOB& command, Operation operation, const char* nameSpace, const char* key)
{
    command.ClearPayload();
    uint8_t* request = command.Request();
    request[8] = operation;
    MPIF::PutText(request, 12, 16, nameSpace);
    MPIF::PutText(request, 28, 32, key);
}

// The transaction result is tested before the status is used: a failed exchange gives 0xFFFF, and
// only a completed one has its command status translated by ResultOfStatus.
uint32_t Outcome(MPIF::COMMAND& command, const char* operation, bool succeeded)
{
    if (succeeded)
        return kOk;
    command.ReportFailure(operation);
    if (command.TransactionResult() != 0)
        return kTransactionFailed;
    return ResultOfStatus(command.CommandStatus());
}

// Used when the command itself succeeded but its contents don't fit. Execute has then reported no
// error, so lastResult is set here for callers that look at the session.
uint32_t BadReply(MPIF::Session* session, const char* operation, const char* what)
{
    QVSRV_DEBUG(DBG_ERROR, "%s: %s\n", operation, what);
    session->lastResult = EPROTO;
    return kTransactionFailed;
}

uint32_t Create(MPIF::Session* session, const char* nameSpace, const char* key, const Info* info,
                const char* ifNoneMatch)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Create: %s:%s (ifNoneMatch = \"%s\")\n", shown(nameSpace), shown(key),
                shown(ifNoneMatch));
    if (!session || !validName(nameSpace) || !validName(key))
        return kInvalidArgument;
    MPIF::CMD::BLOB command(session);
    Prepare(command, kCreate, nameSpace, key);
    Info defaults = Info::Defaults();
    // The block fills bytes 60 to 427 (60 + 368 = 428), so the tag field starts right behind it at
    // 428. A null info sends the defaults.
    std::memcpy(command.Request() + 60, (info ? info : &defaults)->bytes, kInfoSize);
    MPIF::PutText(command.Request(), 428, kTagSize, ifNoneMatch);
    return Outcome(command, "Zem::BLOB::Create", command.Execute(0));
}

uint32_t Delete(MPIF::Session* session, const char* nameSpace, const char* key, const char* ifMatch)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Delete: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace), shown(key),
                shown(ifMatch));
    if (!session || !validName(nameSpace) || !validName(key))
        return kInvalidArgument;
    MPIF::CMD::BLOB command(session);
    Prepare(command, kDelete, nameSpace, key);
    // A null ifMatch leaves the tag field zero. In the delete and finalize packets the tag
    // directly follows the key, which ends at 28 + 32 = 60.
    MPIF::PutText(command.Request(), 60, kTagSize, ifMatch);
    return Outcome(command, "Zem::BLOB::Delete", command.Execute(0));
}

uint32_t Finalize(MPIF::Session* session, const char* nameSpace, const char* key, const char* ifMatch)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Finalize: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace), shown(key),
                shown(ifMatch));
    if (!session || !validName(nameSpace) || !validName(key))
        return kInvalidArgument;
    MPIF::CMD::BLOB command(session);
    Prepare(command, kFinalize, nameSpace, key);
    MPIF::PutText(command.Request(), 60, kTagSize, ifMatch);
    return Outcome(command, "Zem::BLOB::Finalize", command.Execute(0));
}

uint32_t GetInfo(MPIF::Session* session, const char* nameSpace, const char* key, Info* info, uint32_t* length)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::GetInfo: %s:%s\n", shown(nameSpace), shown(key));
    // Either output may be null, but not both, since the query would then have nothing to deliver.
    if (!session || !validName(nameSpace) || !validName(key) || (!info && !length))
        return kInvalidArgument;
    MPIF::CMD::BLOB command(session);
    Prepare(command, kGetInfo, nameSpace, key);
    if (!command.Execute(0))
        return Outcome(command, "Zem::BLOB::GetInfo", false);
    const uint8_t* reply = command.Reply();
    // The length at 12 needs a reply of 16 bytes; the block behind it raises that to 16 + 368 =
    // 384, required only when the caller asked for it. Nothing is written to the outputs before
    // this check passes.
    if (command.ReplySize() < 16 + (info ? kInfoSize : 0))
        return BadReply(session, "Zem::BLOB::GetInfo", "Reply is too short");
    if (length)
        *length = MPIF::GetU32(reply, 12);
    if (info) {
        std::memcpy(info->bytes, reply + 16, kInfoSize);
        // The last byte of each text field is forced to zero, so a field the processor filled
        // completely still ends inside its width. ETag() relies on this: its field ends at byte
        // 163.
        for (const auto& field : kInfoTexts)
            info->bytes[field.offset + field.width - 1] = 0;
    }
    return kOk;
}

uint32_t Write(MPIF::Session* session, const char* nameSpace, const char* key, const void* data,
               uint32_t length, const char* ifMatch, const char* newTag)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Write: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace), shown(key),
                shown(ifMatch));
    if (!session || !validName(nameSpace) || !validName(key) || !data)
        return kInvalidArgument;
    MPIF::CMD::BLOB command(session);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Sends the data in order, in pieces of at most 3820 bytes: 10000 bytes go as 3820, 3820 and
    // 2360. A length of 0 sends no command and returns kOk. A failure stops at that piece, and the
    // pieces already accepted are not undone here.
    for (uint32_t offset = 0; offset < length;) {
        uint32_t piece = length - offset < kMaxPiece ? length - offset : kMaxPiece;
        Prepare(command, kWrite, nameSpace, key);
        uint8_t* request = command.Request();
        // The same ifMatch accompanies each piece, as do the new tag fields below, because Prepare
        // has wiped the packet.
        MPIF::PutText(request, 60, kTagSize, ifMatch);
        MPIF::PutU32(request, 124, offset);
        MPIF::PutU32(request, 128, piece);
        if (newTag && *newTag) {
            MPIF::PutText(request, 132, kTagSize, newTag);
        } else {
            // Without a new tag the field holds 63 bytes of 0xFF and a closing zero, which keeps
            // it distinct from an empty text.
            std::memset(request + 132, 0xFF, kTagSize - 1);
            request[132 + kTagSize - 1] = 0;
        }
        // The data starts where the tag field ends, at 132 + 64 = 196. A full piece therefore
        // reaches byte 196 + 3820 = 4016 of the request.
        std::memcpy(request + 196, bytes + offset, piece);
        if (!command.Execute(0))
            return Outcome(command, "Zem::BLOB::Write", false);
        offset += piece;
    }
    return kOk;
}

uint32_t Read(MPIF::Session* session, const char* nameSpace, const char* key, qvsrv::Buffer& data, Info* info,
              const char* ifMatch)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Read: %s:%s (ifMatch = \"%s\")\n", shown(nameSpace), shown(key),
                shown(ifMatch));
    uint32_t length = 0;
    // The length must be known before the buffer can be sized, so GetInfo runs first. It also
    // checks the arguments for this function and fills info when the caller wants it.
    uint32_t r = GetInfo(session, nameSpace, key, info, &length);
    if (r != kOk)
        return r;
    if (length == 0) {
        data.Resize(0);
        return kOk;
    }
    // Checked before the buffer is sized, so a length stated by the processor can't demand more
    // than 32 MiB. Exactly 32 MiB is still accepted.
    if (length > kMaxLength) {
        QVSRV_DEBUG(DBG_ERROR, "Zem::BLOB::Read: BLOB is too large (%lu bytes)\n",
                    static_cast<unsigned long>(length));
        return kTransactionFailed;
    }
    data.Resize(length, true);
    // If a later piece fails, data keeps its full length, with the pieces read so far followed by
    // zeros. The caller has to go by the result, not by the buffer's length.
    std::memset(data.Data(), 0, length);
    MPIF::CMD::BLOB command(session);
    for (uint32_t offset = 0; offset < length;) {
        uint32_t asked = length - offset < kMaxPiece ? length - offset : kMaxPiece;
        Prepare(command, kRead, nameSpace, key);
        uint8_t* request = command.Request();
        MPIF::PutU32(request, 60, offset);
        MPIF::PutU32(request, 64, asked);
        MPIF::PutText(request, 68, kTagSize, ifMatch);
        if (!command.Execute(0))
            return Outcome(command, "Zem::BLOB::Read", false);
        uint32_t got = MPIF::GetU32(command.Reply(), 12);
        // The pieces must add up to the length: an empty piece would never
        // end, a longer one would run past what was asked.
        if (got == 0)
            return BadReply(session, "Zem::BLOB::Read", "Empty piece before the end");
        if (got > asked || 16 + got > command.ReplySize())
            return BadReply(session, "Zem::BLOB::Read", "Piece is longer than asked");
        std::memcpy(data.Data() + offset, command.Reply() + 16, got);
        // Advances by what arrived, not by what was asked, so a short piece is fine: after 1000 of
        // 3820 bytes the next request starts at 1000.
        offset += got;
    }
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Read: Read %lu bytes\n", static_cast<unsigned long>(length));
    if (info)
        QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::Read: ETag = \"%s\"\n", info->ETag());
    return kOk;
}

namespace {

// The names of one list reply: "/"-separated, zero-terminated at 44.
bool takeNames(const MPIF::COMMAND& command, qvsrv::StringList& names)
{
    const uint8_t* reply = command.Reply();
    uint32_t size = command.ReplySize();
    if (size < 44)
        return false;
    // A reply that ends at 44 has no room even for the terminating zero, so it is accepted only if
    // its count is 0.
    if (size == 44)
        return MPIF::GetU32(reply, 40) == 0;  // no names and no text
    const char* text = reinterpret_cast<const char*>(reply + 44);
    // The search is limited to the bytes received. The loop below can then run to the zero without
    // checking the reply size again.
    const void* nul = std::memchr(text, 0, size - 44);
    if (!nul)
        return false;
    const char* end = static_cast<const char*>(nul);
    const char* start = text;
    for (const char* p = text; p < end; ++p) {
        if (*p == '/') {
            names.Append(start, p);
            start = p + 1;
        }
    }
    // The last name needs no closing slash: "a/b" and "a/b/" both give a and b. Names are taken
    // from the text alone; the count at 40 is not compared with them.
    if (start < end)
        names.Append(start, end);
    return true;
}

}  // namespace

uint32_t List(MPIF::Session* session, const char* nameSpace, qvsrv::StringList& names)
{
    QVSRV_DEBUG(DBG_DETAIL, "Zem::BLOB::List: %s\n", shown(nameSpace));
    names.Clear();
    if (!session || !validName(nameSpace))
        return kInvalidArgument;
    MPIF::CMD::LegacyBLOB command(session);
    uint32_t start = 0;
    // One wait is allowed for the whole listing, not one for each page. A second 101 goes to
    // Outcome, which turns it into result 6.
    bool busyRetry = true;
    for (;;) {
        command.ClearPayload();
        uint8_t* request = command.Request();
        request[8] = 7;
        MPIF::PutU16(request, 10, 25);
        MPIF::PutText(request, 16, 12, nameSpace);
        MPIF::PutU16(request, 28, 0x002F);
        MPIF::PutU32(request, 32, start);
        bool done = command.Execute(0);
        bool answered = command.TransactionResult() == 0;
        // A page with more to follow comes back as a failed Execute with status 1, so its names
        // must be taken before failure is considered. The status counts only if the transaction
        // itself succeeded.
        if (done || (answered && command.CommandStatus() == kListMoreStatus)) {
            if (!takeNames(command, names)) {
                names.Clear();
                return BadReply(session, "Zem::BLOB::List", "Names run past the reply");
            }
            if (done)
                return kOk;
            // The next start index moves by the processor's count. A count of 0 would ask for the
            // same page again without end.
            uint32_t count = MPIF::GetU32(command.Reply(), 40);
            if (count == 0) {
                names.Clear();
                return BadReply(session, "Zem::BLOB::List", "More names announced without any");
            }
            // Both the names collected and the next start index are limited, because the count and
            // the text of a reply need not agree. The sum is formed in 64 bits so that a huge
            // count can't wrap past the test.
            if (names.Count() >= kMaxListNames || uint64_t(start) + count >= kMaxListNames) {
                names.Clear();
                return BadReply(session, "Zem::BLOB::List", "More names than a store holds");
            }
            // Status 1 announced another page and was not an error, so it is cleared before the
            // command is used again.
            command.ClearCommandStatus();
            start += count;
            continue;
        }
        if (answered && command.CommandStatus() == kListBusyStatus && busyRetry) {
            busyRetry = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kListBusyWaitMs));
            // Repeats the request with the same start index, so names from earlier pages are kept
            // and none are skipped.
            continue;
        }
        return Outcome(command, "Zem::BLOB::List", false);
    }
}

}  // namespace BLOB
}  // namespace Zem
