// What the BLOB store's sources share: one BLOB command's set-up and outcome.
#pragma once

#include <cstdint>

#include "commands/mpifcommands.h"
#include "commands/zemblob.h"

namespace Zem {
namespace BLOB {

// Clears the payload and sets the operation, the namespace and the key.
void Prepare(MPIF::CMD::BLOB& command, Operation operation, const char* nameSpace, const char* key);
// The BLOB result of an executed command; logs the failure report.
uint32_t Outcome(MPIF::COMMAND& command, const char* operation, bool succeeded);
// A reply that cannot be used: logged, the session's last result EPROTO, 0xFFFF.
uint32_t BadReply(MPIF::Session* session, const char* operation, const char* what);

}  // namespace BLOB
}  // namespace Zem
