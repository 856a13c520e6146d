// The HTTP client's implementations: what every client keeps (the target,
// the credentials, the own header fields), and the client over a socket.
#pragma once

#include "base/httpheaderlist.h"
#include "net/httpclient.h"
#include "net/netsocket.h"

namespace qvsrv {

class HttpClientImplCommon : public HttpClient::ImplBase {
public:
    HttpClientImplCommon();
    ~HttpClientImplCommon() override;

    int32_t UseCredentials(const CREDENTIALS& credentials) override;
    int32_t Connect(const Url& url) override;
    void SetHeader(const char* name, const char* value) override;

protected:
    bool ready_;
    bool secure_;
    uint32_t port_;
    String host_;
    CREDENTIALS credentials_;  // processed
    HttpHeaderList headers_;
};

class HttpClientImpl : public HttpClientImplCommon {
public:
    HttpClientImpl();
    ~HttpClientImpl() override;

    int32_t Connect(const Url& url) override;
    void Close() override;
    int32_t SendRequest(const redfish::Request& request) override;
    int32_t ReceiveResponse(redfish::Response& response) override;
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) override;

private:
    int32_t ReceiveResponseStatus(redfish::Response& response);
    int32_t ReceiveResponseHeaders(redfish::Response& response);
    int32_t ReceiveResponseBody(redfish::Response& response);
    // Appends exactly count bytes to the body.
    int32_t ReadBytes(String& body, uint64_t count);
    // Closes the connection and gives the result.
    int32_t Fail(int32_t result);

    NetSocket socket_;
    int32_t socketResult_;
    bool connected_;
    bool pending_;
};

}  // namespace qvsrv
