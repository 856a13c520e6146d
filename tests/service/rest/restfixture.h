// What the REST tests share: the simulator's control socket and journal, a
// captured log, scripted Redfish answers and the journal's views of them.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "commands/mpifsession.h"
#include "platform/global.h"
#include "support/logcapture.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace resttest {

using chantest::SimControl;

const char kUser[] = "Administrator";
const char kPassword[] = "kiv-sim-password";
const char kSystem[] = "/redfish/v1/Systems/1/";
const char kSessions[] = "/redfish/v1/SessionService/Sessions/";

// Production (3), High Security (4), FIPS (5), CNSA (6).
const int kProduction = 3;
const int kHighSecurity = 4;

inline std::string quoted(const std::string& text)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, Json::Value(text));
}

// The command layer's channel calls with scripted failures: the next Redfish
// operations of the BLOB command fail with a channel status (ENODEV no
// simulated reply gives; an error reply the simulator shapes would arrive
// unsealed on the client's sealed channel), and status queries may fail.
class ScriptedChannel {
public:
    static void install() { MPIF::SetChannelCalls(&calls()); }
    static void remove()
    {
        MPIF::SetChannelCalls(nullptr);
        redfishFailures() = 0;
        statusFails() = false;
    }
    static void failRedfish(int status, int times = 1)
    {
        redfishStatus() = status;
        redfishFailures() = times;
    }
    static void failStatus(bool on) { statusFails() = on; }

private:
    static int& redfishStatus()
    {
        static int status = 0;
        return status;
    }
    static int& redfishFailures()
    {
        static int failures = 0;
        return failures;
    }
    static bool& statusFails()
    {
        static bool fails = false;
        return fails;
    }
    static int exchange(HCHANNEL channel, const void* request, void* reply, uint32_t replyLength,
                        int32_t timeoutMs)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(request);
        uint16_t command;
        std::memcpy(&command, bytes + 4, sizeof command);
        command &= 0x7FFF;
        if (redfishFailures() > 0 && command == 0x011C && bytes[8] == 7) {
            --redfishFailures();
            return redfishStatus();
        }
        if (statusFails() && command == 0x0002)
            return EIO;
        return ChanPacketExchange(channel, request, reply, replyLength, timeoutMs);
    }
    static int noReset(HCHANNEL, uint32_t) { return EIO; }
    static const MPIF::ChannelCalls& calls()
    {
        static const MPIF::ChannelCalls scripted = {exchange, noReset, ChanReplyWasSealed};
        return scripted;
    }
};

class RestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        // The simulator's default processor, also when the tests of a program
        // run one after another against one simulator.
        merge(R"({"processor":{"securityState":3,"generationNumber":5,"firmware":{"major":2,"minor":72}}})");
        answers("[]");
    }
    void TearDown() override { ScriptedChannel::remove(); }

    void setState(const std::string& path, const std::string& json)
    {
        sim->expectOk(R"({"cmd":"set","path":")" + path + R"(","value":)" + json + "}");
    }
    void setSecurityState(int state) { setState("processor.securityState", std::to_string(state)); }
    void merge(const std::string& json) { sim->expectOk(R"({"cmd":"merge","value":)" + json + "}"); }
    Json::Value state(const std::string& path)
    {
        return sim->expectOk(R"({"cmd":"get","path":")" + path + R"("})")["value"];
    }
    // Scripted replies of the Redfish service (a JSON list of answers).
    void answers(const std::string& json) { setState("redfish.answers", json); }
    void fault(const std::string& json) { sim->expectOk(R"({"cmd":"fault",)" + json + "}"); }

    // The Redfish exchanges, and those of one method and URI.
    static std::vector<Json::Value> exchanges() { return SimControl::events("redfish"); }
    static std::vector<Json::Value> exchanges(const std::string& method, const std::string& uri)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : exchanges()) {
            if (e["method"].asString() == method && e["uri"].asString() == uri)
                out.push_back(e);
        }
        return out;
    }
    // Requests of one command of service 0.
    static std::vector<Json::Value> requestsOf(unsigned command)
    {
        std::vector<Json::Value> out;
        for (const Json::Value& r : SimControl::requests()) {
            if ((r["command"].asUInt() & 0x7FFF) == command && r["service"].asUInt() == 0)
                out.push_back(r);
        }
        return out;
    }
    // The logins the client made: session POSTs and channel logins.
    static size_t sessionPosts() { return exchanges("POST", kSessions).size(); }
    static size_t channelLoginsOf(const std::string& user)
    {
        size_t n = 0;
        for (const Json::Value& r : requestsOf(0x0078))
            n += r["operation"].asString() == "login" && r["user"].asString() == user;
        return n;
    }
    int logins() const { return log->count("INFO", "In CRedfishLib(), retCode of login is 0"); }

    std::unique_ptr<SimControl> sim;
    std::unique_ptr<kivtest::LogCapture> log = std::make_unique<kivtest::LogCapture>();
};

}  // namespace resttest
