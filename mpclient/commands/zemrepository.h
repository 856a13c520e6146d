// Files of the management processor's component repository.
#pragma once

#include <cstdint>

#include "commands/mpifsession.h"

namespace Zem {

// The most a transfer can carry: the offset of a request is 32 bits wide.
const uint64_t kRepoTransferLimit = 0xFFFFFFFFull;

// Copies a repository file to a local path in pieces of up to 2048 bytes;
// 0 success, 1 failure, 2 when the processor sends more than maxBytes (the
// size the repository states; 0 for none) or than kRepoTransferLimit: the
// transfer stops there. A null session works on a temporary one.
int GetFileFromRepo(MPIF::Session* session, const char* fileName, const char* localPath,
                    uint64_t maxBytes = 0);

}  // namespace Zem
