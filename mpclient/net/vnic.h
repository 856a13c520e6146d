// Zem::VNIC: the management processor's Redfish service on the host's
// virtual network interface, as the SMBIOS host-interface record (type 42)
// with its Redfish-over-IP protocol record describes it. Process-wide.
#pragma once

#include <cstdint>

#include "base/qvstring.h"

namespace Zem {

class VNIC {
public:
    // A USB network host interface with an IPv4 Redfish-over-IP record.
    static bool Exists();
    // The service answers a TCP connection (within 10 s); the answer is kept
    // until a call with recheck.
    static bool ReadyToUse(bool recheck);
    // 0, -33 without a description, -4 when the service does not answer.
    static int CheckAvailable();
    // The service's address as text; empty without a description.
    static qvsrv::String GetAddress();
    // The stored service port (0: none given); 443 without a description.
    static uint16_t GetPort();
    static qvsrv::String GetHostAddress();
    static qvsrv::String GetHostName();
    // This platform names no interface: always empty.
    static qvsrv::String GetInterfaceName();
};

}  // namespace Zem
