// redfish::LocalTransport: Redfish requests as HTTP/1.1 text through the BLOB
// store's Redfish operation over an MPIF session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/qvstring.h"
#include "commands/mpifsession.h"
#include "redfish/redfishtransport.h"

namespace redfish {

class LocalTransport : public Transport {
public:
    // A null session: the transport's own.
    LocalTransport(Client* client, MPIF::Session* session);
    ~LocalTransport() override;

    int32_t UseCredentials(const CREDENTIALS& credentials) override;
    int32_t Login() override;
    int32_t Logout() override;
    bool IsConnected() override;
    int32_t SendRequest(Request& request, Response& response) override;

    // The request as HTTP/1.1 text.
    static qvsrv::String RequestText(const Request& request);
    // Parses an HTTP/1.1 reply text into the response; its result.
    static int32_t ParseHttpResponse(const void* data, size_t length, Response& response);

    MPIF::Session* SessionInUse() const { return session_; }

private:
    bool OpenChannel();
    void TryChannelToken();
    // While the token is the channel's session id: takes the channel's
    // current id; true when it changed.
    bool RefreshChannelToken();

    MPIF::Session own_;
    MPIF::Session* session_;
    bool tokenTried_;
    bool channelToken_;
};

}  // namespace redfish
