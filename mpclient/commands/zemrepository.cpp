/*
 * Fetches one file from the processor piece by piece and writes it to a local path. Each round
 * sends the current offset and the file name, checks the length of the returned piece against the
 * packet and the size bound, and appends it to the file. A piece shorter than 2048 bytes ends the
 * transfer. Errors leave the loop through one exit, where a request with offset 0 and no name ends
 * the transfer on the processor before the local file is closed.
 */
#include "commands/zemrepository.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/debuglog.h"
#include "commands/mpifcommands.h"
#include "commands/mpifwire.h"
#include "commands/zemtempsession.h"

namespace Zem {

namespace {

const uint32_t kSubOperation = 7;
const uint32_t kPieceSize = 2048;
const uint32_t kPieceOffset = 40;
// An empty first piece is asked for again, but not for ever.
const int kMaxEmptyFirstPieces = 10;
const int kEmptyFirstPieceWaitMs = 200;

// Rebuilds the whole payload for each piece. A null fileName leaves the name field zero, which
// together with offset 0 forms the request that ends a transfer.
void prepare(MPIF::CMD::GetOEM& command, uint32_t offset, const char* fileName)
{
    command.ClearPayload();
    uint8_t* request = command.Request();
    MPIF::PutU32(request, 8, kSubOperation);
    MPIF::PutU32(request, 16, offset);
    MPIF::PutText(request, 24, 128, fileName);
}

}  // namespace

int GetFileFromRepo(MPIF::Session* given, const char* fileName, const char* localPath, uint64_t maxBytes)
{
    // Declared before the command, so it is destroyed after it and the session outlives the
    // command that uses it.
    TemporarySession temporary(given);
    MPIF::Session* session = temporary.get();
    MPIF::CMD::GetOEM command(session);
    // The offset never wraps: the transfer stops at the stated size, and
    // at the most the offset can name.
    const uint64_t bound = maxBytes != 0 && maxBytes < kRepoTransferLimit ? maxBytes : kRepoTransferLimit;
    uint32_t offset = 0;
    int emptyFirstPieces = 0;
    FILE* file = nullptr;
    bool failed = false;
    bool tooLong = false;

    for (;;) {
        prepare(command, offset, fileName);
        if (!command.Execute(0)) {
            command.ReportFailure("Zem::GetFileFromRepo");
            failed = true;
            break;
        }
        const uint8_t* reply = command.Reply();
        uint32_t length = MPIF::GetU32(reply, 24);
        // The limit of 2048 is tested first, so 40 + length can't wrap in the second test.
        if (length > kPieceSize || kPieceOffset + length > command.ReplySize()) {
            QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: Piece is too long (%lu bytes)\n",
                        static_cast<unsigned long>(length));
            failed = true;
            break;
        }
        // Tested before writing, so the local file doesn't grow past the bound. With a bound of
        // 3000, a second full piece would make 4096 and stops the transfer with 2048 bytes
        // written.
        if (static_cast<uint64_t>(offset) + length > bound) {
            QVSRV_DEBUG(DBG_ERROR,
                        "Zem::GetFileFromRepo: More than %llu bytes sent, the transfer is stopped\n",
                        static_cast<unsigned long long>(bound));
            failed = true;
            tooLong = true;
            break;
        }
        // Opened only once a valid piece has arrived, so a refused first request leaves an
        // existing local file untouched.
        if (!file) {
            file = localPath ? std::fopen(localPath, "wb") : nullptr;
            if (!file) {
                QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: Can't create %s\n", localPath ? localPath : "");
                failed = true;
                break;
            }
        }
        if (length && std::fwrite(reply + kPieceOffset, 1, length, file) != length) {
            QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: Can't write %s\n", localPath);
            failed = true;
            break;
        }
        offset += length;
        // The offset is still 0 only if nothing but empty pieces has come so far; an empty piece
        // later on is the normal end.
        if (offset == 0) {
            if (++emptyFirstPieces >= kMaxEmptyFirstPieces) {
                QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: No data received\n");
                failed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kEmptyFirstPieceWaitMs));
            continue;
        }
        // A file of exactly 4096 bytes takes a third request, whose empty piece ends the loop.
        if (length != kPieceSize)
            break;
    }

    if (failed) {
        // Ends the transfer on the processor.
        prepare(command, 0, nullptr);
        if (!command.Execute(0))
            QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: Reseting the file transfer request failed\n");
    }
    // Closing flushes buffered data, so a full disk may show only here. After a failure the partly
    // written file is left in place.
    if (file && std::fclose(file) != 0 && !failed) {
        QVSRV_DEBUG(DBG_ERROR, "Zem::GetFileFromRepo: Can't write %s\n", localPath);
        return 1;
    }
    // Exceeding the bound sets both flags, so tooLong has to be tested first.
    return tooLong ? 2 : failed ? 1 : 0;
}

}  // namespace Zem
