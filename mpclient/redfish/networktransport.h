// redfish::NetworkTransport: Redfish requests over HTTPS to a network address
// through the HTTP client.
#pragma once

#include <cstdint>

#include "base/qvstring.h"
#include "net/httpclient.h"
#include "redfish/redfishtransport.h"

namespace redfish {

class NetworkTransport : public Transport {
public:
    // The server's URL; its scheme becomes "https" and a user name and
    // password in it are dropped. A URL the HTTP client refuses leaves the
    // transport unconnected.
    NetworkTransport(Client* client, const char* server);
    ~NetworkTransport() override;

    int32_t Login() override;
    bool IsConnected() override;
    int32_t SendRequest(Request& request, Response& response) override;

    // The URL requests go to, as the transport took it.
    const qvsrv::String& Server() const { return server_; }
    qvsrv::HttpClient& Http() { return http_; }

private:
    qvsrv::HttpClient http_;
    qvsrv::String server_;
    int32_t status_;
};

}  // namespace redfish
