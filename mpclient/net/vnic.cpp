/*
 * Finds the Redfish-over-IP description in the SMBIOS tables, reads the service's address, port
 * and name from it, and tests by a TCP connection whether the service answers. Exists does the
 * search and keeps the record and protocol data in one process-wide state; the getters call it
 * first, so they need no set order. ReadyToUse adds the probe and keeps its answer, good or bad,
 * and CheckAvailable turns both steps into a result code.
 */
#include "net/vnic.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "smbios/smbios.h"

namespace Zem {

namespace {

const int kHostInterfaceType = 42;
const uint8_t kNetworkHostInterface = 0x40;
const uint8_t kUsbNetworkInterface = 2;
const uint8_t kRedfishOverIp = 4;
const uint8_t kIpv4 = 1;
const uint8_t kIpv6 = 2;
const int kProbeTimeoutMs = 10000;

// Offsets in the Redfish-over-IP protocol data.
const int kHostAddressFormat = 17;
// These offsets count from the first byte of the protocol data, after its type and length bytes,
// and not from the start of the SMBIOS record.
const int kHostAddress = 18;
const int kServiceAddressFormat = 51;
const int kServiceAddress = 52;
const int kServicePort = 84;
const int kServiceNameLength = 90;
const int kServiceName = 91;

struct State {
    // Both pointers lead into the SMBIOS data and are not owned here, so that data has to stay in
    // place as long as they are used. Exists sets them together with the length, and a non-null
    // record means that all three are valid.
    Smbios::Record record = nullptr;
    const uint8_t* protocol = nullptr;  // the protocol data
    uint8_t protocolLength = 0;
    bool answered = false;
    bool ready = false;
};

State& state()
{
    static State s;
    return s;
}

qvsrv::String addressText(uint8_t format, const uint8_t* address)
{
    qvsrv::String text;
    if (format == kIpv4) {
        text.Format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    } else if (format == kIpv6) {
        char buffer[INET6_ADDRSTRLEN];
        text = inet_ntop(AF_INET6, address, buffer, sizeof buffer) ? buffer : "[0::0]";
    }
    return text;
}

bool probe(const uint8_t* protocol)
{
    sockaddr_storage address = {};
    socklen_t length;
    // The port is stored low byte first: the bytes BB 01 give 0x01BB, which is 443. A stored 0
    // means that no port was given, and the HTTPS port is tried.
    uint16_t port = static_cast<uint16_t>(protocol[kServicePort] | (protocol[kServicePort + 1] << 8));
    if (port == 0)
        port = 443;
    if (protocol[kServiceAddressFormat] == kIpv4) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, protocol + kServiceAddress, 4);
        length = sizeof *in;
    } else if (protocol[kServiceAddressFormat] == kIpv6) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, protocol + kServiceAddress, 16);
        length = sizeof *in6;
    } else {
        return false;
    }
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = false;
    int flags = fcntl(fd, F_GETFL);
    // Without O_NONBLOCK, connect would block for the system's own time-out instead of the one
    // given to poll. Any error other than EINPROGRESS means the attempt has already failed.
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd wait = {fd, POLLOUT, 0};
            int n;
            do {
                n = poll(&wait, 1, kProbeTimeoutMs);
            } while (n < 0 && errno == EINTR);
            // A refused connection is writable too: its error decides.
            int error = 0;
            socklen_t size = sizeof error;
            connected = n == 1 && (wait.revents & POLLOUT) &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    close(fd);
    return connected;
}

}  // namespace

bool VNIC::Exists()
{
    State& s = state();
    // Only a successful search is remembered; after a failed one the next call searches again.
    if (s.record)
        return true;
    Smbios& smbios = Smbios::Instance();
    Smbios::Record r = smbios.FindRecord(kHostInterfaceType, 0);
    // Bytes 4 to 6 hold the interface type, the length of the interface-specific data and the
    // device type, and must be present before they are read.
    if (!r || !smbios.Holds(r, 4, 3))
        return false;
    const int specificLength = r[5];
    if (r[4] != kNetworkHostInterface || specificLength <= 7 || r[6] != kUsbNetworkInterface)
        return false;
    // The interface-specific data starts at 6, and the protocol count follows it. With a length of
    // 8 the count is at 14 and the first protocol record at 15.
    int at = 6 + specificLength;
    if (!smbios.Holds(r, at))
        return false;
    const int count = r[at++];
    // Every protocol record must lie inside the record's formatted area.
    for (int i = 0; i < count && smbios.Holds(r, at, 2); ++i) {
        const uint8_t type = r[at];
        const uint8_t length = r[at + 1];
        if (!smbios.Holds(r, at + 2, length))
            break;
        const uint8_t* data = r + at + 2;
        // A length above kServiceName guarantees that every offset used on this data, up to the
        // first byte of the name, lies inside it. The probe and the getters rely on this and do
        // not check again.
        if (type == kRedfishOverIp && length > kServiceName && data[kServiceAddressFormat] == kIpv4) {
            s.record = r;
            s.protocol = data;
            s.protocolLength = length;
            return true;
        }
        // The length byte leaves out the type and length bytes themselves: a record at 15 with
        // length 100 is followed by one at 117.
        at += length + 2;
    }
    QVSRV_DEBUG(DBG_ERROR, "Zem::VNIC::Exists: No IPv4 protocol\n");
    return false;
}

bool VNIC::ReadyToUse(bool recheck)
{
    State& s = state();
    if (recheck)
        s.answered = false;
    if (s.answered)
        return s.ready;
    // Marked before the search and the probe, so a negative answer is kept as well and later calls
    // do not wait for the time-out again.
    s.answered = true;
    s.ready = false;
    if (!Exists())
        return false;
    QVSRV_DEBUG(DBG_DETAIL, "Zem::VNIC::ReadyToUse: Checking VNIC\n");
    if (probe(s.protocol)) {
        QVSRV_DEBUG(DBG_DETAIL, "Zem::VNIC::ReadyToUse: VNIC is ready\n");
        s.ready = true;
    } else {
        QVSRV_DEBUG(DBG_ERROR, "Zem::VNIC::ReadyToUse: Can't connect using VNIC!\n");
    }
    return s.ready;
}

int VNIC::CheckAvailable()
{
    if (!Exists())
        return qvsrv::QVSRV_E_NOT_FOUND;
    // Uses the kept answer: a service that comes up after a failed probe is reported as
    // unavailable until ReadyToUse(true) is called.
    if (!ReadyToUse(false))
        return qvsrv::QVSRV_E_NOT_SUPPORTED;
    return qvsrv::QVSRV_OK;
}

qvsrv::String VNIC::GetAddress()
{
    if (!Exists())
        return qvsrv::String();
    const uint8_t* p = state().protocol;
    return addressText(p[kServiceAddressFormat], p + kServiceAddress);
}

uint16_t VNIC::GetPort()
{
    if (!Exists())
        return 443;
    const uint8_t* p = state().protocol;
    // A stored 0 is returned as it is, unlike in probe, so the caller has to choose a port then.
    return static_cast<uint16_t>(p[kServicePort] | (p[kServicePort + 1] << 8));
}

qvsrv::String VNIC::GetHostAddress()
{
    if (!Exists())
        return qvsrv::String();
    const uint8_t* p = state().protocol;
    return addressText(p[kHostAddressFormat], p + kHostAddress);
}

qvsrv::String VNIC::GetHostName()
{
    if (!Exists())
        return qvsrv::String();
    const State& s = state();
    // Never past the protocol data, whatever the stored length says.
    uint32_t length = s.protocol[kServiceNameLength];
    // At least 1, because Exists accepts only data longer than kServiceName. With 100 bytes of
    // data and a stored length of 20, room is 9 and 9 bytes are copied.
    uint32_t room = static_cast<uint32_t>(s.protocolLength - kServiceName);
    qvsrv::String name;
    name.Assign(s.protocol + kServiceName, length < room ? length : room);
    return name;
}

qvsrv::String VNIC::GetInterfaceName()
{
    Exists();
    return qvsrv::String();
}

}  // namespace Zem
