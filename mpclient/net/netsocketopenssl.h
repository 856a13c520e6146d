// The socket over OpenSSL: a buffering filter on a connect channel, with a
// TLS layer between them for TLS.
#pragma once

#include "crypto/openssl.h"
#include "net/netsocket.h"

namespace qvsrv {

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase {
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;

    bool IsOpen() const override { return connection_ != nullptr; }
    void Close() override;
    int32_t Connect(const char* host, uint32_t port, bool tls, const CREDENTIALS* credentials) override;
    int32_t Read(void* buffer, uint32_t count, uint32_t* received) override;
    int32_t ReadLine(char* buffer, uint32_t size, uint32_t* length) override;
    int32_t ReadLine(String& line) override;
    int32_t Write(const void* bytes, uint32_t count) override;
    int32_t WriteString(const char* text) override;
    int32_t Flush() override;
    uint32_t Pending() override;
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) override;

private:
    int32_t MakeContext();
    int32_t SetUpTls(const char* host, const CREDENTIALS* credentials);
    // The TCP connection of the connect channel, within the connect time-out;
    // then the socket blocks with the I/O time-out.
    bool ConnectChannel(crypto::ossl::BIO* channel);

    bool ready_;
    bool tls_;
    crypto::ossl::SSL_CTX* context_;
    crypto::ossl::BIO* connection_;
    crypto::ossl::SSL* session_;  // borrowed from the connection
    uint32_t connectTimeoutMs_;
    uint32_t ioTimeoutMs_;
};

}  // namespace qvsrv
