// redfish::Client: carries Redfish requests to the management processor's
// Redfish service and owns the Redfish session (token and location).
#pragma once

#include <cstdint>

#include "base/httpheaderlist.h"
#include "base/qvstring.h"
#include "commands/mpifsession.h"
#include "crypto/credentials.h"
#include "net/redfishrequest.h"

namespace redfish {

class Transport;

class Client {
public:
    // Without a server name; a name chooses a transport by SetServerName.
    explicit Client(const char* serverName = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int32_t SetServerName(const char* name);
    // Works over the given MPIF session, which stays its owner's.
    int32_t UseLocalServer(MPIF::Session* session);
    // The transport processes the caller's record; the caller keeps it.
    int32_t Login(const CREDENTIALS* credentials);
    int32_t Login(const char* userName, const char* password);
    // "user:password".
    int32_t LoginWithText(const char* text);
    int32_t SetSession(const char* token, const char* location);
    int32_t Logout();
    void Close();

    // One request: the default and extra headers, the body and its length.
    int32_t Transaction(const char* method, const char* uri, const HttpHeaderList* extraHeaders,
                        const void* body, uint32_t length, Response* response);
    int32_t Transaction(Request* request, Response* response);

    static const char* GetErrorText(int32_t code);

    int32_t LastResult() const { return lastResult_; }
    const qvsrv::String& SessionToken() const { return token_; }
    const qvsrv::String& SessionLocation() const { return location_; }
    bool SecurityDisabled() const { return m_SecurityDisabled != 0; }
    bool EndsSession() const { return endSession_ != 0; }
    HttpHeaderList& DefaultHeaders() { return defaultHeaders_; }
    Transport* GetTransport() const { return transport_; }

private:
    friend class Transport;
    friend class LocalTransport;
    friend class NetworkTransport;

    int32_t Done(int32_t result)
    {
        lastResult_ = result;
        return result;
    }
    int32_t Exchange(Request* request, Response* response);

    int32_t lastResult_;
    qvsrv::String token_;
    qvsrv::String location_;
    uint8_t m_SecurityDisabled;
    uint8_t endSession_;
    uint8_t noODataVersion_;
    HttpHeaderList defaultHeaders_;
    Transport* transport_;
};

}  // namespace redfish
