// The process-wide virtual NIC probe, one answer line per query:
//   vnic_tool QUERY...
// exists | address | port | hostaddress | hostname ("[text]") | interface
// available | ready | recheck (ReadyToUse with recheck) | server (the result
// of SetServerName("vnic:") and the network transport's URL)
#include <cstdio>
#include <string>

#include "base/debuglog.h"
#include "net/vnic.h"
#include "redfish/networktransport.h"
#include "redfish/redfishclient.h"

namespace {

std::string text(const qvsrv::String& s)
{
    return std::string(s.c_str(), s.Length());
}

std::string answer(const std::string& query)
{
    using Zem::VNIC;
    if (query == "exists")
        return std::to_string(VNIC::Exists());
    if (query == "address")
        return text(VNIC::GetAddress());
    if (query == "port")
        return std::to_string(VNIC::GetPort());
    if (query == "hostaddress")
        return text(VNIC::GetHostAddress());
    if (query == "hostname")
        return "[" + text(VNIC::GetHostName()) + "]";
    if (query == "interface")
        return "[" + text(VNIC::GetInterfaceName()) + "]";
    if (query == "available")
        return std::to_string(VNIC::CheckAvailable());
    if (query == "ready")
        return std::to_string(VNIC::ReadyToUse(false));
    if (query == "recheck")
        return std::to_string(VNIC::ReadyToUse(true));
    if (query == "server") {
        redfish::Client client;
        int r = client.SetServerName("vnic:");
        auto* network = dynamic_cast<redfish::NetworkTransport*>(client.GetTransport());
        return std::to_string(r) + " " + (network ? text(network->Server()) : "none");
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    // The library's debug log to standard error, for the tests to read.
    DebugLogInitialize(nullptr, "/dev/stderr", nullptr);
    DebugLogSetLevel(static_cast<uint32_t>(-1), 15);
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", answer(argv[i]).c_str());
    return 0;
}
