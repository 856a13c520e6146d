// redfish::Transport: how a Redfish client reaches its server; holds the
// credentials the client logs in with.
#pragma once

#include "crypto/credentials.h"
#include "net/redfishrequest.h"

namespace redfish {

class Client;

class Transport {
public:
    explicit Transport(Client* client);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Processes a caller's credentials into the held record.
    virtual int32_t UseCredentials(const CREDENTIALS& credentials);
    virtual int32_t Login();
    virtual int32_t Logout();
    virtual bool IsConnected();
    virtual int32_t SendRequest(Request& request, Response& response);

protected:
    // The session of a login reply: its token and location.
    void TakeSession(const Response& response);

    Client* client_;
    CREDENTIALS credentials_;  // processed
};

}  // namespace redfish
