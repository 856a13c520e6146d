// Servers for the network tests, all on 127.0.0.1: programs started for one
// test (the HTTP fixture, openssl s_server), listeners that never answer, and
// a small PKI made with openssl for the TLS cases.
#pragma once

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace nettest {

// A program whose standard output announces its port in a line starting
// with the marker (the port is the number after the line's last ":" or
// blank); ended with SIGTERM when the object goes.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, const std::string& marker);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    int port() const { return port_; }
    std::string output() const;

private:
    kivtest::TempDir dir_;
    int pid_;
    int port_;
};

// tests/mpclient/net/httpfixture.py with its options.
class HttpFixture : public ServerProcess {
public:
    explicit HttpFixture(const std::vector<std::string>& options = {});
};

// openssl s_server answering GET requests with its status page.
class TlsServer : public ServerProcess {
public:
    explicit TlsServer(const std::vector<std::string>& options);
};

// A listening socket that never accepts: the kernel completes connections
// (up to its backlog) and nothing ever answers. With full, one connection
// fills the backlog first, so a further connect never completes.
class Listener {
public:
    explicit Listener(bool full = false);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int filler_;
    int port_;
};

// Certificates and keys (EC P-384) in a directory of their own; the CA is
// also written to "/etc/bmc-ca.pem" (inside the sandbox).
struct Pki {
    Pki();
    std::string ca, caKey;
    std::string server, serverKey;            // localhost and 127.0.0.1
    std::string nameOnly, nameOnlyKey;        // localhost only
    std::string addressOnly, addressOnlyKey;  // 127.0.0.1 only
    std::string wrongHost, wrongHostKey;      // other.example
    std::string rogue, rogueKey;              // localhost, from a CA nobody trusts
    std::string client, clientKey, clientP12;
    static const char kP12Password[];

private:
    std::string make(const std::string& name, const std::string& subject, const std::string& names,
                     const std::string& issuer, std::string* key);
    kivtest::TempDir dir_;
};

}  // namespace nettest
