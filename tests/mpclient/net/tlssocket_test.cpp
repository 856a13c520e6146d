// The TLS socket against openssl s_server: a chain through "/etc/bmc-ca.pem",
// a chain nobody trusts, a certificate for another host, the server name
// indication, and a server that asks for a client certificate (given as a
// PKCS #12 file and as a PEM certificate with its key).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "crypto/crypto.h"
#include "net/httpclient.h"
#include "net/netsocket.h"
#include "netservers.h"

namespace {

using nettest::Pki;
using nettest::TlsServer;

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(qvsrv::crypto::Initialize(), 0);
    }
    static int connect(const char* host, int port)
    {
        qvsrv::NetSocket socket;
        int r = socket.Connect(host, static_cast<uint32_t>(port), true, nullptr);
        EXPECT_EQ(socket.IsOpen(), r == 0);
        return r;
    }
    // GET / through an HTTP client holding the credentials; the result of
    // the whole exchange, and the status.
    static int get(int port, const CREDENTIALS* credentials, int* status)
    {
        qvsrv::HttpClient client;
        if (credentials) {
            EXPECT_EQ(client.UseCredentials(*credentials), 0);
        }
        qvsrv::Url url;
        std::string text = "https://localhost:" + std::to_string(port) + "/";
        EXPECT_TRUE(qvsrv::Url::Parse(url, text.c_str()));
        EXPECT_EQ(client.Connect(url), 0);
        redfish::Request request;
        request.method = "GET";
        request.uri = "/";
        redfish::Response reply;
        int r = client.SendRequest(request);
        if (r == 0)
            r = client.ReceiveResponse(reply);
        *status = reply.statusCode;
        return r;
    }
    Pki pki;
};

TEST_F(Tls, ServerChainAndHostName)
{
    struct Case {
        const char* name;
        std::string certificate;
        std::string key;
        const char* host;
        int result;
    } cases[] = {
        {"trusted", pki.server, pki.serverKey, "localhost", 0},
        {"trusted, by address", pki.server, pki.serverKey, "127.0.0.1", 0},
        {"untrusted chain", pki.rogue, pki.rogueKey, "localhost", -27},
        {"another host's certificate", pki.wrongHost, pki.wrongHostKey, "localhost", -27},
        {"a name certificate asked by address", pki.nameOnly, pki.nameOnlyKey, "127.0.0.1", -27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server({"-cert", c.certificate, "-key", c.key});
        EXPECT_EQ(connect(c.host, server.port()), c.result);
    }

    TlsServer server({"-cert", pki.server, "-key", pki.serverKey});
    int status = 0;
    EXPECT_EQ(get(server.port(), nullptr, &status), 0);
    EXPECT_EQ(status, 200) << "the status page's HTTP/1.0 reply";

    unlink("/etc/bmc-ca.pem");
    EXPECT_EQ(connect("localhost", server.port()), -27) << "without the anchor the chain is not trusted";
}

TEST_F(Tls, ServerNameIndication)
{
    // The named certificate only for a client that names the host; the
    // address certificate otherwise.
    TlsServer server({"-cert", pki.addressOnly, "-key", pki.addressOnlyKey, "-servername", "localhost",
                      "-cert2", pki.nameOnly, "-key2", pki.nameOnlyKey});
    EXPECT_EQ(connect("localhost", server.port()), 0) << "a host name is sent";
    EXPECT_EQ(connect("127.0.0.1", server.port()), 0) << "an address is not";
}

TEST_F(Tls, ClientCertificates)
{
    TlsServer server({"-cert", pki.server, "-key", pki.serverKey, "-Verify", "1", "-verify_return_error",
                      "-CAfile", pki.ca});
    int status = 0;
    EXPECT_NE(get(server.port(), nullptr, &status), 0) << "the server insists on a certificate";

    CREDENTIALS pfx = {};
    pfx.CredentialType = CREDENTIAL_CERTIFICATE;
    pfx.Certificate.pszPfxFile = const_cast<char*>(pki.clientP12.c_str());
    pfx.Certificate.pszKeyPassword = const_cast<char*>(Pki::kP12Password);
    status = 0;
    EXPECT_EQ(get(server.port(), &pfx, &status), 0);
    EXPECT_EQ(status, 200);

    CREDENTIALS pem = {};
    pem.CredentialType = CREDENTIAL_CERTIFICATE;
    pem.Certificate.pszCertificateFile = const_cast<char*>(pki.client.c_str());
    pem.Certificate.pszPrivateKeyFile = const_cast<char*>(pki.clientKey.c_str());
    status = 0;
    EXPECT_EQ(get(server.port(), &pem, &status), 0);
    EXPECT_EQ(status, 200);

    CREDENTIALS stranger = pem;
    stranger.Certificate.pszCertificateFile = const_cast<char*>(pki.rogue.c_str());
    stranger.Certificate.pszPrivateKeyFile = const_cast<char*>(pki.rogueKey.c_str());
    EXPECT_NE(get(server.port(), &stranger, &status), 0) << "a certificate the server does not trust";
}

}  // namespace
