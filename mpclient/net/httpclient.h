// qvsrv::HttpClient: HTTP/1.1 requests and replies over a NetSocket, to the
// host and port of a URL; keeps the connection while the server does.
#pragma once

#include <cstdint>

#include "crypto/credentials.h"
#include "net/redfishrequest.h"
#include "net/url.h"

namespace qvsrv {

class HttpClient {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int32_t UseCredentials(const CREDENTIALS& credentials) = 0;
        virtual int32_t Connect(const Url& url) = 0;
        virtual void Close() = 0;
        virtual void SetHeader(const char* name, const char* value) = 0;
        virtual int32_t SendRequest(const redfish::Request& request) = 0;
        virtual int32_t ReceiveResponse(redfish::Response& response) = 0;
        virtual void SetTimeouts(uint32_t connectMs, uint32_t ioMs) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Processes the caller's credentials into the held ones (the caller keeps
    // its record): a user name and password for Basic authorization (sent
    // over TLS only), a certificate for TLS, or a session token.
    int32_t UseCredentials(const CREDENTIALS& credentials) { return impl_->UseCredentials(credentials); }
    // Records where requests go; connects nothing yet.
    int32_t Connect(const Url& url) { return impl_->Connect(url); }
    void Close() { impl_->Close(); }
    // A field sent with every request (replacing one of that name).
    void SetHeader(const char* name, const char* value) { impl_->SetHeader(name, value); }
    // Connects when needed and sends the request; 0 leaves it pending.
    int32_t SendRequest(const redfish::Request& request) { return impl_->SendRequest(request); }
    // The reply to the pending request.
    int32_t ReceiveResponse(redfish::Response& response) { return impl_->ReceiveResponse(response); }
    // For the next connection; 0 keeps a value.
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) { impl_->SetTimeouts(connectMs, ioMs); }

private:
    ImplBase* impl_;
};

}  // namespace qvsrv
