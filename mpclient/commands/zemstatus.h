// Management-processor queries: firmware version, generation, security state,
// the version text and the pass string. A null session works on a temporary one.
#pragma once

#include <cstdint>

#include "base/qvstring.h"
#include "commands/mpifsession.h"

namespace Zem {

struct FirmwareVersion {
    int32_t generation;
    int32_t major;
    int32_t minor;
    int32_t year;
    int32_t month;
    int32_t day;
};

// True on success; each out argument may be null. Remembers the generation
// the first time.
bool GetFirmwareVersion(MPIF::Session* session, uint32_t* major, uint32_t* minor, uint32_t* generation,
                        uint32_t* dateWord);
bool GetFirmwareVersion(MPIF::Session* session, FirmwareVersion* version);
// generation << 24 | major << 16 | minor << 8, or 0 on failure.
uint32_t GetFirmwareVersionValue(MPIF::Session* session);
// The remembered generation, querying once when none is; 0 on failure.
uint32_t GetGeneration(MPIF::Session* session);
// 3 Production (and every generation below 5), 4 High Security, 5 FIPS,
// 6 CNSA; 0 on failure.
uint32_t GetSecurityState(MPIF::Session* session);
// "Zem 5 version 2.72 (05/17/2022)"; empty on failure.
qvsrv::String GetFirmwareVersionString(MPIF::Session* session);
qvsrv::String GetPassString(MPIF::Session* session);

}  // namespace Zem
