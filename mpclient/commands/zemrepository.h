// Files of the management processor's component repository.
#pragma once

#include <cstdint>

#include "commands/mpifsession.h"

namespace Zem {

// Copies a repository file to a local path in pieces of up to 2048 bytes;
// 0 success, 1 failure. A null session works on a temporary one.
int GetFileFromRepo(MPIF::Session* session, const char* fileName, const char* localPath);

}  // namespace Zem
