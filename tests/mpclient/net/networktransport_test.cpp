// The Redfish client over the network transport, against the simulator's
// Redfish service behind HTTPS: GET, session login and logout, the 308
// resend, a certificate login; and how a server name picks a transport.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "base/debuglog.h"
#include "crypto/crypto.h"
#include "net/vnic.h"
#include "netservers.h"
#include "redfish/localtransport.h"
#include "redfish/networktransport.h"
#include "redfish/redfishclient.h"

namespace {

using nettest::HttpFixture;
using nettest::Pki;

std::string s(const qvsrv::String& text)
{
    return std::string(text.c_str(), text.Length());
}

Json::Value json(const redfish::Response& reply)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(s(reply.body), value)) << s(reply.body);
    return value;
}

class NetworkRedfish : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        ASSERT_EQ(qvsrv::crypto::Initialize(), 0);
    }
    std::unique_ptr<HttpFixture> start(const std::string& state = "{}")
    {
        return std::make_unique<HttpFixture>(std::vector<std::string>{
            "--tls", pki.server, pki.serverKey, "--client-ca", pki.ca, "--redfish", "--state", state});
    }
    std::string server(int port) const { return "https://localhost:" + std::to_string(port); }
    int send(redfish::Client& client, const char* method, const char* uri, redfish::Response& reply)
    {
        return client.Transaction(method, uri, nullptr, nullptr, 0, &reply);
    }
    Pki pki;
};

TEST_F(NetworkRedfish, GetLoginAndLogout)
{
    auto service = start(
        R"({"redfish": {"redirects": {"/redfish/v1/Old/": "https://localhost/redfish/v1/Systems/1/"}}})");
    redfish::Client client(server(service->port()).c_str());
    auto* transport = dynamic_cast<redfish::NetworkTransport*>(client.GetTransport());
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->IsConnected());

    redfish::Response reply;
    ASSERT_EQ(send(client, "GET", "/redfish/v1/", reply), 0);
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(json(reply)["RedfishVersion"].asString(), "1.6.0");
    EXPECT_EQ(send(client, "GET", "/redfish/v1/Systems/1/", reply), -12) << "a session is needed";
    EXPECT_EQ(reply.statusCode, 401);

    EXPECT_EQ(client.Login("Administrator", "wrong"), -12);
    ASSERT_EQ(client.Login("Administrator", "kiv-sim-password"), 0);
    EXPECT_EQ(client.SessionToken().Length(), 32u);
    EXPECT_EQ(s(client.SessionLocation()), "/redfish/v1/SessionService/Sessions/1/");
    ASSERT_EQ(send(client, "GET", "/redfish/v1/Systems/1/", reply), 0);
    EXPECT_EQ(json(reply)["Id"].asString(), "1");
    ASSERT_EQ(send(client, "GET", "/redfish/v1/Old/", reply), 0) << "the 308 is followed";
    EXPECT_EQ(json(reply)["@odata.id"].asString(), "/redfish/v1/Systems/1/");

    ASSERT_EQ(client.Logout(), 0);
    EXPECT_TRUE(client.SessionToken().IsEmpty());
    ASSERT_EQ(client.Login("Administrator", "kiv-sim-password"), 0);
    ASSERT_EQ(send(client, "GET", "/redfish/v1/SessionService/Sessions/", reply), 0);
    EXPECT_EQ(json(reply)["Members@odata.count"].asInt(), 1) << "the first session has ended";
}

TEST_F(NetworkRedfish, CertificateLogin)
{
    auto service = start();
    redfish::Client client(server(service->port()).c_str());
    CREDENTIALS certificate = {};
    certificate.CredentialType = CREDENTIAL_CERTIFICATE;
    certificate.Certificate.pszPfxFile = const_cast<char*>(pki.clientP12.c_str());
    certificate.Certificate.pszKeyPassword = const_cast<char*>(Pki::kP12Password);
    ASSERT_EQ(client.Login(&certificate), 0);
    EXPECT_EQ(client.SessionToken().Length(), 32u);
    EXPECT_EQ(s(client.SessionLocation()), "/redfish/v1/SessionService/Sessions/cert1/")
        << "the session's segment in lower case";
    redfish::Response reply;
    ASSERT_EQ(send(client, "GET", "/redfish/v1/Systems/1/", reply), 0);
    EXPECT_EQ(client.Logout(), 0);

    redfish::Client anonymous(server(service->port()).c_str());
    EXPECT_EQ(send(anonymous, "GET", "/html/login_cert.html", reply), -12)
        << "without a certificate the server makes no session";
}

TEST_F(NetworkRedfish, ServerNames)
{
    kivtest::TempDir dir;
    std::string log = dir.file("debug.log");
    DebugLogInitialize(nullptr, log.c_str(), nullptr);
    DebugLogSetLevel(static_cast<uint32_t>(-1), 15);

    redfish::Client client;
    EXPECT_EQ(client.SetServerName(nullptr), -2);
    EXPECT_EQ(client.SetServerName(""), -2);
    ASSERT_EQ(client.SetServerName("LOCAL:"), 0);
    EXPECT_NE(dynamic_cast<redfish::LocalTransport*>(client.GetTransport()), nullptr);
    EXPECT_EQ(client.SetServerName("chan:"), -4) << "the client has a transport";
    client.Close();

    EXPECT_FALSE(Zem::VNIC::Exists());
    EXPECT_EQ(client.SetServerName("vnic:"), -6) << "no virtual NIC";
    EXPECT_EQ(client.GetTransport(), nullptr);

    ASSERT_EQ(client.SetServerName("http://admin:s3cret@bmc.example:8443/redfish"), 0);
    auto* network = dynamic_cast<redfish::NetworkTransport*>(client.GetTransport());
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(s(network->Server()), "https://bmc.example:8443/redfish") << "https, and no user information";
    EXPECT_TRUE(network->IsConnected());
    client.Close();

    ASSERT_EQ(client.SetServerName("https://"), 0) << "installed all the same";
    EXPECT_FALSE(client.GetTransport()->IsConnected());
    client.Close();
    // Passwords holding "@" or a blank, a name without a scheme.
    for (const char* name : {"https://admin:p@ssw0rd@bmc.example/", "https://admin:pass word@bmc.example/",
                             "admin:hidden@bmc.example"}) {
        client.SetServerName(name);
        client.Close();
    }

    setenv("ZORVEXDEBUGLOG", "none", 1);
    DebugLogInitialize(nullptr, nullptr, nullptr);
    unsetenv("ZORVEXDEBUGLOG");
    std::string text = kivtest::readFile(log);
    for (const char* record : {"redfish::Client::SetServerName: http://<********>bmc.example:8443/redfish\n",
                               "redfish::NetworkTransport: Invalid server: https://\n",
                               "redfish::Client::SetServerName: https://<********>bmc.example/\n",
                               "redfish::Client::SetServerName: <********>bmc.example\n"})
        EXPECT_NE(text.find(record), std::string::npos) << record << text;
    for (const char* secret : {"s3cret", "ssw0rd", "pass word", "hidden"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << ": the password stays out of the log";
}

}  // namespace
