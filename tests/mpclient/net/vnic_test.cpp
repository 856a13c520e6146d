// The virtual NIC probe on type-42 records planted at the SMBIOS device file
// in the sandbox, probing TCP ports on 127.0.0.1; each table is read by
// vnic_tool in a process of its own, as the probe's state is process-wide.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "netservers.h"
#include "smbios/smbios.h"

namespace {

using Lines = std::vector<std::string>;

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Redfish-over-IP protocol data: host address, service address and port,
// host name.
std::string redfishOverIp(int serviceFormat, std::initializer_list<int> service, int port,
                          const std::string& name = "bmc", int nameLength = -1)
{
    std::string data(91, '\0');
    data[17] = 1;
    data.replace(18, 4, bytes({192, 168, 0, 2}));
    data[51] = static_cast<char>(serviceFormat);
    std::string address = bytes(service);
    data.replace(52, address.size(), address);
    data[84] = static_cast<char>(port & 0xFF);
    data[85] = static_cast<char>(port >> 8);
    data[90] = static_cast<char>(nameLength < 0 ? static_cast<int>(name.size()) : nameLength);
    return data + name;
}

std::string protocol(int type, const std::string& data)
{
    return bytes({type, static_cast<int>(data.size())}) + data;
}

// The device file: an entry point, then one type-42 record (interface type,
// the interface-specific data, the protocol records) and the end record.
std::string table(const std::vector<std::string>& protocols, int specificLength = 9, int interfaceType = 0x40,
                  int deviceType = 2)
{
    std::string formatted = bytes({interfaceType, specificLength, deviceType}) +
                            std::string(static_cast<size_t>(specificLength - 1), '\x11') +
                            static_cast<char>(protocols.size());
    for (const std::string& p : protocols)
        formatted += p;
    std::string record =
        bytes({42, static_cast<int>(4 + formatted.size()), 0x10, 0}) + formatted + bytes({0, 0});
    return std::string(31, 'E') + record + bytes({127, 4, 0xFF, 0xFF, 0, 0});
}

struct Answer {
    Lines lines;
    std::string log;
};

Answer ask(const std::string& content, std::initializer_list<const char*> queries, bool faketime = false)
{
    kivtest::writeFile(Smbios::kDevicePath, content);
    kivtest::TempDir dir;
    std::string command = faketime ? "env ASAN_OPTIONS=verify_asan_link_order=0 faketime -f '+0 x50' " : "";
    command += kivtest::shellQuote(VNIC_TOOL);
    for (const char* q : queries)
        command += " " + kivtest::shellQuote(q);
    kivtest::CommandResult r = kivtest::run(command + " 2>" + dir.file("log"));
    EXPECT_EQ(r.exitCode, 0) << command;
    Answer a;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        a.lines.push_back(line);
    a.log = kivtest::readFile(dir.file("log"));
    return a;
}

class Vnic : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kivtest::inSandbox()); }
};

TEST_F(Vnic, Descriptions)
{
    struct Case {
        const char* name;
        std::string table;
        Lines answers;  // exists, address, port, hostaddress, hostname
    } cases[] = {
        {"no type-42 record",
         std::string(31, 'E') + bytes({127, 4, 0xFF, 0xFF, 0, 0}),
         {"0", "", "443", "", "[]"}},
        {"service 16.1.15.1, no port",
         table({protocol(4, redfishOverIp(1, {16, 1, 15, 1}, 0))}),
         {"1", "16.1.15.1", "0", "192.168.0.2", "[bmc]"}},
        {"interface-specific data of 7 bytes",
         table({protocol(4, redfishOverIp(1, {16, 1, 15, 1}, 0))}, 7),
         {"0", "", "443", "", "[]"}},
        {"not a network interface",
         table({protocol(4, redfishOverIp(1, {16, 1, 15, 1}, 0))}, 9, 0x41),
         {"0", "", "443", "", "[]"}},
        {"not USB",
         table({protocol(4, redfishOverIp(1, {16, 1, 15, 1}, 0))}, 9, 0x40, 3),
         {"0", "", "443", "", "[]"}},
        {"IPv6 only",
         table({protocol(4, redfishOverIp(2, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443))}),
         {"0", "", "443", "", "[]"}},
        {"other records skipped",
         table({protocol(2, "abc"), protocol(4, std::string(50, '\0')),
                protocol(4, redfishOverIp(1, {10, 0, 0, 7}, 8443))}),
         {"1", "10.0.0.7", "8443", "192.168.0.2", "[bmc]"}},
        {"a name longer than its record",
         table({protocol(4, redfishOverIp(1, {10, 0, 0, 7}, 1, "bmc", 200))}),
         {"1", "10.0.0.7", "1", "192.168.0.2", "[bmc]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = ask(c.table, {"exists", "address", "port", "hostaddress", "hostname"});
        EXPECT_EQ(a.lines, c.answers) << a.log;
    }
    EXPECT_EQ(ask(cases[0].table, {"available"}).lines, (Lines{"-33"}));
    Answer v6 = ask(cases[5].table, {"exists"});
    EXPECT_NE(v6.log.find("Zem::VNIC::Exists: No IPv4 protocol"), std::string::npos) << v6.log;

    // A record count beyond the formatted area stops at its end.
    std::string cut = table({protocol(4, redfishOverIp(1, {10, 0, 0, 7}, 0))});
    cut[31 + 4 + 3 + 8] = 9;
    EXPECT_EQ(ask(cut, {"exists", "interface"}).lines, (Lines{"1", "[]"}));
}

TEST_F(Vnic, ProbeAndServerName)
{
    nettest::Listener service;
    std::string ready = table({protocol(4, redfishOverIp(1, {127, 0, 0, 1}, service.port()))});
    Answer a = ask(ready, {"ready", "available", "server"});
    EXPECT_EQ(a.lines, (Lines{"1", "0", "0 https://127.0.0.1:" + std::to_string(service.port())})) << a.log;
    EXPECT_NE(a.log.find("Zem::VNIC::ReadyToUse: VNIC is ready"), std::string::npos);

    // A closed port; the answer is kept until a recheck.
    int closed;
    {
        nettest::Listener gone;
        closed = gone.port();
    }
    a = ask(table({protocol(4, redfishOverIp(1, {127, 0, 0, 1}, closed))}),
            {"ready", "ready", "recheck", "available"});
    EXPECT_EQ(a.lines, (Lines{"0", "0", "0", "-4"}));
    size_t probes = 0;
    for (size_t at = a.log.find("Checking VNIC"); at != std::string::npos;
         at = a.log.find("Checking VNIC", at + 1))
        ++probes;
    EXPECT_EQ(probes, 2u) << "the second call answers without probing";

    // Port 443 (or none) adds no port to the URL.
    a = ask(table({protocol(4, redfishOverIp(1, {16, 1, 15, 1}, 443))}), {"server"});
    EXPECT_EQ(a.lines, (Lines{"0 https://16.1.15.1"}));
    a = ask(std::string(31, 'E') + bytes({127, 4, 0xFF, 0xFF, 0, 0}), {"server"});
    EXPECT_EQ(a.lines, (Lines{"-6 none"}));
}

TEST_F(Vnic, ServiceThatNeverAnswersWithinTenSeconds)
{
    nettest::Listener full(true);
    std::string silent = table({protocol(4, redfishOverIp(1, {127, 0, 0, 1}, full.port()))});
    auto start = std::chrono::steady_clock::now();
    Answer a = ask(silent, {"ready"}, true);
    EXPECT_EQ(a.lines, (Lines{"0"})) << a.log;
    EXPECT_NE(a.log.find("Can't connect using VNIC!"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "ten seconds, at 50 times the speed";
}

}  // namespace
