// qvsrv::NetSocket: one TCP connection, optionally TLS, through the OpenSSL
// the crypto layer loads. Connects, reads and writes end after a time-out.
#pragma once

#include <cstdint>

#include "base/qvstring.h"
#include "crypto/credentials.h"

namespace qvsrv {

class NetSocket {
public:
    static const uint32_t kDefaultConnectTimeoutMs = 10000;
    static const uint32_t kDefaultIoTimeoutMs = 60000;

    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual bool IsOpen() const = 0;
        virtual void Close() = 0;
        virtual int32_t Connect(const char* host, uint32_t port, bool tls,
                                const CREDENTIALS* credentials) = 0;
        virtual int32_t Read(void* buffer, uint32_t count, uint32_t* received) = 0;
        virtual int32_t ReadLine(char* buffer, uint32_t size, uint32_t* length) = 0;
        virtual int32_t ReadLine(String& line) = 0;
        virtual int32_t Write(const void* bytes, uint32_t count) = 0;
        virtual int32_t WriteString(const char* text) = 0;
        virtual int32_t Flush() = 0;
        // Received bytes not read yet.
        virtual uint32_t Pending() = 0;
        // For the next connect; 0 keeps a value.
        virtual void SetTimeouts(uint32_t connectMs, uint32_t ioMs) = 0;
    };

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    bool IsOpen() const { return impl_->IsOpen(); }
    // Frees the connection; the TLS context stays.
    void Close() { impl_->Close(); }
    // TLS when wanted or on port 443; the server's chain must lead to a
    // trusted anchor and its certificate must name the host. Certificate
    // credentials (processed, type 8) give the client certificate.
    int32_t Connect(const char* host, uint32_t port, bool tls, const CREDENTIALS* credentials)
    {
        return impl_->Connect(host, port, tls, credentials);
    }
    // One read of at most count bytes; 0 received at the end of the stream.
    int32_t Read(void* buffer, uint32_t count, uint32_t* received)
    {
        return impl_->Read(buffer, count, received);
    }
    // One line of at most size - 1 bytes, its line end included.
    int32_t ReadLine(char* buffer, uint32_t size, uint32_t* length)
    {
        return impl_->ReadLine(buffer, size, length);
    }
    // One line of at most 4 095 bytes (a longer one arrives in pieces).
    int32_t ReadLine(String& line) { return impl_->ReadLine(line); }
    int32_t Write(const void* bytes, uint32_t count) { return impl_->Write(bytes, count); }
    int32_t WriteString(const char* text) { return impl_->WriteString(text); }
    int32_t Flush() { return impl_->Flush(); }
    uint32_t Pending() { return impl_->Pending(); }
    void SetTimeouts(uint32_t connectMs, uint32_t ioMs) { impl_->SetTimeouts(connectMs, ioMs); }

    // Digits and dots with a dot, or hexadecimal digits, ":", "[", "]" and
    // "%" with a colon: such a host gets no server name indication.
    static bool IsIpAddressLiteral(const char* host);

private:
    ImplBase* impl_;
};

}  // namespace qvsrv
