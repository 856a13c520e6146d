// The event-log feeder client against the simulator in the sandbox: request
// layout, argument checks, the simulator's record of the event log, the file
// store, the one channel repair and the library's own use of the CHAN module.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "commands/flightrec.h"
#include "commands/flightrecprivate.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;
using Bytes = std::vector<uint8_t>;

// Turns two hex digits into one byte, so "6865" gives 0x68, 0x65. The bound i + 1 < hex.size()
// also covers the empty string and passes over a single digit left at the end.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads four bytes in host order, counted from the start of the packet. memcpy spares the caller
// any alignment rule, but offset + 4 must lie within the packet, as there is no range check.
uint32_t word(const Bytes& packet, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, packet.data() + offset, 4);
    return value;
}

// The requests of the feeder service in the journal.
std::vector<Json::Value> feederRequests()
{
    std::vector<Json::Value> out;
    for (const Json::Value& r : SimControl::requests()) {
        if (r["service"].asUInt() == kChanServiceFeeder)
            out.push_back(r);
    }
    return out;
}

// A journalled request as a whole packet (its header rebuilt from the journal).
Bytes packetOf(const Json::Value& request)
{
    // Eight zero bytes hold the header's place, so offsets in the tests are offsets in the whole
    // packet: payload byte 0 is found at offset 8.
    Bytes packet(8, 0);
    Bytes payload = fromHex(request["payload"].asString());
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

int failingCreate(HCHANNEL*, uint32_t)
{
    return ENOMEM;
}

// Gives each test a simulator control and takes back whatever library uses the test leaves.
// InitFlightrecLibrary is left to the tests, because starting and failing to start are themselves
// tested.
class Feeder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps googletest from running the test body, so no request is sent
        // outside the sandbox.
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
    }
    void TearDown() override
    {
        // The creation hook and the use count outlive a test object, so both are put back here
        // even after a failed ASSERT; otherwise the next test could start with failingCreate or a
        // running library.
        FlightrecSetChanCreate(nullptr);
        while (FlightrecInitCount() > 0)
            TerminateFlightrecLibrary();
    }
    Json::Value state(const std::string& path)
    {
        return sim->expectOk("{\"cmd\":\"get\",\"path\":\"flightrec." + path + "\"}")["value"];
    }

    std::unique_ptr<SimControl> sim;
};

// Follows one feeder through its life and looks at both ends: the bytes in the journal and the
// state the simulator made of them. Journal indexes follow the order of the calls: 0 and 1
// allocate, 2 registers, 3 to 5 describe, 6 sets the code, 7 to 12 log and 13 sets the filter. A
// call put in between shifts the later indexes.
TEST_F(Feeder, RequestLayoutAndTheSimulatorsRecord)
{
    ASSERT_EQ(InitFlightrecLibrary(), 1);
    const std::string longName(40, 'N');
    const int classNumber = AllocateFlightrecClass(longName.c_str());
    ASSERT_GT(classNumber, 0);
    // The second call is answered by the service and not from a local table: three requests are
    // journalled below, two of them allocations.
    EXPECT_EQ(AllocateFlightrecClass(longName.c_str()), classNumber) << "a known name keeps its number";
    uint32_t handle = 0;
    ASSERT_EQ(RegisterFlightrecFeeder("KIV", classNumber, 0x2000000, 976, &handle), 0);
    EXPECT_NE(handle, 0u);

    std::vector<Json::Value> requests = feederRequests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["seq"].asUInt(), i + 1) << "sequence numbers from 1";
        EXPECT_EQ(requests[i]["size"].asUInt(), 1008u);
        EXPECT_EQ(requests[i]["len"].asUInt(), 1008u);
        EXPECT_EQ(requests[i]["command"].asUInt(), 0u);
        EXPECT_EQ(requests[i]["flags"].asUInt(), 0u) << "in clear";
    }
    Bytes allocate = packetOf(requests[0]);
    // Word 12 tells the requests apart: 13 allocates a class, 1 registers a feeder, 4 describes.
    // Word 8 is 2 here and 1 in the file store's write request.
    EXPECT_EQ(word(allocate, 8), 2u);
    EXPECT_EQ(word(allocate, 12), 13u);
    // The string stops at the first zero, so this compares the name as cut. The field runs from 20
    // to 51: 31 characters fill 20 to 50, and 51 holds the zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&allocate[20])), std::string(31, 'N'));
    EXPECT_EQ(allocate[51], 0) << "cut to 31 characters and a zero";
    EXPECT_EQ(allocate[52], 0) << "nothing beyond the field";
    Bytes reg = packetOf(requests[2]);
    // The 32-byte name from 16 ends at 47, which puts the class at 48, the flags at 52 and the
    // size at 56. Word 60 is zero for a plain feeder and carries the count for an array feeder.
    EXPECT_EQ(word(reg, 12), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reg[16])), "KIV");
    EXPECT_EQ(word(reg, 48), static_cast<uint32_t>(classNumber));
    EXPECT_EQ(word(reg, 52), 0x2000000u);
    EXPECT_EQ(word(reg, 56), 976u);
    EXPECT_EQ(word(reg, 60), 0u);

    uint8_t descriptor[192] = {0x84, static_cast<uint8_t>(classNumber), 2};
    descriptor[96] = 0x8C;
    EXPECT_EQ(DescribeFlightrecCode(handle, 96, descriptor), 0);
    EXPECT_EQ(DescribeFlightrecField(handle, 192, descriptor), 0);
    EXPECT_EQ(DescribeFlightrecClass(handle, 96, descriptor), 0);
    EXPECT_EQ(SetFlightrecFeederCode(handle, 7), 0);
    Bytes data(976);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(LogFlightrecData(handle, data.data(), 976), 0);
    EXPECT_EQ(LogFlightrecText(handle, "hello"), 0);
    EXPECT_EQ(LogFlightrecDataInstance(handle, 4, "i", 1), 0);
    EXPECT_EQ(LogFlightrecDataField(handle, 5, 6, "f", 1), 0);
    EXPECT_EQ(LogFlightrecDataArray(handle, "a", 1), 0);
    // No data with length 0 is accepted and still makes a record, while a null pointer with length
    // 1 is refused in BadArgumentsSendNothing.
    EXPECT_EQ(LogFlightrecDataStatic(handle, nullptr, 0), 0);
    const uint32_t entries[2] = {0x11, 0x22};
    EXPECT_EQ(SetFlightrecFilter(handle, 3, 2, entries), 0);

    requests = feederRequests();
    Bytes describe = packetOf(requests[4]);
    EXPECT_EQ(word(describe, 12), 4u);
    EXPECT_EQ(word(describe, 16), handle);
    EXPECT_EQ(word(describe, 20), 3u) << "field";
    EXPECT_EQ(word(describe, 24), 192u);
    EXPECT_EQ(Bytes(describe.begin() + 28, describe.begin() + 28 + 192), Bytes(descriptor, descriptor + 192));
    Bytes code = packetOf(requests[6]);
    EXPECT_EQ(word(code, 20), 2u);
    EXPECT_EQ(word(code, 28), 7u);
    Bytes text = packetOf(requests[8]);
    EXPECT_EQ(word(text, 20), 6u) << "the text and its zero";

    const Json::Value records = state("records");
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(fromHex(records[0]["data"].asString()), data);
    EXPECT_EQ(records[0]["code"].asInt(), 7);
    EXPECT_EQ(records[0]["class"].asInt(), classNumber);
    EXPECT_EQ(records[1]["data"].asString(), "68656c6c6f00");
    // Request number, instance and field for records 2 to 5, in call order. The instance call
    // gives {9, 4, 0} and the field call {8, 5, 6}; the array and static calls take neither number
    // and are recorded with zeros.
    const int expected[][3] = {{9, 4, 0}, {8, 5, 6}, {7, 0, 0}, {11, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[2 + i]["request"].asInt(), expected[i][0]);
        EXPECT_EQ(records[2 + i]["instance"].asInt(), expected[i][1]);
        EXPECT_EQ(records[2 + i]["field"].asInt(), expected[i][2]);
    }
    EXPECT_EQ(state("filters")[0]["entries"][1].asUInt(), 0x22u);
    const Json::Value descriptors = state("descriptors");
    ASSERT_EQ(descriptors.size(), 3u);
    EXPECT_EQ(descriptors[1]["list"].size(), 2u);

    uint32_t array = 0;
    ASSERT_EQ(RegisterFlightrecArrayFeeder("ARR", classNumber, 0x10, 16, 3, &array), 0);
    Bytes arrayRequest = packetOf(feederRequests().back());
    // The library adds the array flag itself: 0x10 | 0x08000000 = 0x08000010. A caller who passes
    // that flag to RegisterFlightrecFeeder is refused.
    EXPECT_EQ(word(arrayRequest, 52), 0x08000010u);
    EXPECT_EQ(word(arrayRequest, 60), 3u);

    // The service's own answers come back as they are.
    EXPECT_EQ(UnregisterFlightrecFeeder(handle), 0);
    // The handle is no longer registered but is not 0, so it passes the argument checks and the
    // service answers 5. The library's own refusal would be -1.
    EXPECT_EQ(LogFlightrecData(handle, "x", 1), 5);
    EXPECT_EQ(DescribeFlightrecField(handle, 96, descriptor), 5);
    EXPECT_EQ(UnregisterFlightrecFeeder(handle), 5);
}

// Runs a table of calls that the library has to refuse by itself. The lambdas capture the locals
// by reference, so the buffers must stay in scope until the loop has run.
TEST_F(Feeder, BadArgumentsSendNothing)
{
    // Started first, since AllocateFlightrecClass, for one, also returns -1 without a channel,
    // which would hide a missing argument check.
    ASSERT_EQ(InitFlightrecLibrary(), 1);
    uint32_t handle = 77;
    // 1056 is 11 * 96, one descriptor more than the ten that fit; the same buffer serves the
    // accepted length 960 at the end.
    uint8_t list[1056] = {};
    const uint32_t entries[1] = {1};
    char buffer[16];
    FLIGHTREC_DIR_ENTRY entry;
    const Bytes big(977);
    std::string longText(976, 't');
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"class 0", [&] { return RegisterFlightrecFeeder("K", 0, 0, 976, &handle); }},
        {"class 256", [&] { return RegisterFlightrecFeeder("K", 256, 0, 976, &handle); }},
        {"array flag", [&] { return RegisterFlightrecFeeder("K", 1, 0x08000000, 976, &handle); }},
        {"no name", [&] { return RegisterFlightrecFeeder(nullptr, 1, 0, 976, &handle); }},
        {"size 0", [&] { return RegisterFlightrecFeeder("K", 1, 0, 0, &handle); }},
        {"no handle", [&] { return RegisterFlightrecFeeder("K", 1, 0, 976, nullptr); }},
        {"array count 0", [&] { return RegisterFlightrecArrayFeeder("K", 1, 0, 976, 0, &handle); }},
        {"unregister 0", [&] { return UnregisterFlightrecFeeder(0); }},
        {"code 256", [&] { return SetFlightrecFeederCode(1, 256); }},
        {"code handle 0", [&] { return SetFlightrecFeederCode(0, 1); }},
        {"describe 95", [&] { return DescribeFlightrecCode(1, 95, list); }},
        {"describe 100", [&] { return DescribeFlightrecField(1, 100, list); }},
        {"describe 0", [&] { return DescribeFlightrecClass(1, 0, list); }},
        {"describe 1056", [&] { return DescribeFlightrecCode(1, 1056, list); }},
        {"describe no list", [&] { return DescribeFlightrecCode(1, 96, nullptr); }},
        {"describe handle 0", [&] { return DescribeFlightrecCode(0, 96, list); }},
        {"filter count -1", [&] { return SetFlightrecFilter(1, 0, -1, entries); }},
        {"filter no entries", [&] { return SetFlightrecFilter(1, 0, 1, nullptr); }},
        {"filter 246", [&] { return SetFlightrecFilter(1, 0, 246, entries); }},
        {"log 977", [&] { return LogFlightrecData(1, big.data(), 977); }},
        {"log no data", [&] { return LogFlightrecData(1, nullptr, 1); }},
        {"log handle 0", [&] { return LogFlightrecData(0, "x", 1); }},
        {"instance -1", [&] { return LogFlightrecDataInstance(1, -1, "x", 1); }},
        {"field -1", [&] { return LogFlightrecDataField(1, 0, -1, "x", 1); }},
        {"text 976 + zero", [&] { return LogFlightrecText(1, longText.c_str()); }},
        {"no text", [&] { return LogFlightrecText(1, nullptr); }},
        {"allocate no name", [&] { return AllocateFlightrecClass(nullptr); }},
        {"open no mode", [&] { return OpenFlightrecFile("f", nullptr); }},
        {"open no name", [&] { return OpenFlightrecFile(nullptr, "r"); }},
        {"close 0", [&] { return CloseFlightrecFile(0); }},
        {"read no buffer", [&] { return ReadFlightrecFile(1, nullptr, 4); }},
        {"read length 0", [&] { return ReadFlightrecFile(1, buffer, 0); }},
        {"write no data", [&] { return WriteFlightrecFile(1, nullptr, 4); }},
        {"write handle 0", [&] { return WriteFlightrecFile(0, buffer, 4); }},
        {"seek origin 3", [&] { return SeekFlightrecFile(1, 0, 3); }},
        {"delete no name", [&] { return DeleteFlightrecFile(nullptr); }},
        {"size no name", [&] { return GetFlightrecFileSize(nullptr); }},
        {"open dir no name", [&] { return OpenFlightrecDir(nullptr); }},
        {"read dir no entry", [&] { return ReadFlightrecDir(1, nullptr); }},
        {"read dir handle 0", [&] { return ReadFlightrecDir(0, &entry); }},
        {"rewind 0", [&] { return RewindFlightrecDir(0); }},
        {"close dir 0", [&] { return CloseFlightrecDir(0); }},
        {"change dir no name", [&] { return ChangeFlightrecDir(nullptr); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second(), -1) << c.first;
    EXPECT_EQ(handle, 77u) << "the out handle is left alone";
    EXPECT_TRUE(feederRequests().empty());

    longText.pop_back();
    // Handle 1 was never registered here, so 5 is the service's answer and shows that the text got
    // past the length check: 975 + 1 = 976. The code description below is answered with 0 for the
    // same handle.
    EXPECT_EQ(LogFlightrecText(1, longText.c_str()), 5) << "975 characters and the zero fit";
    EXPECT_EQ(DescribeFlightrecCode(1, 960, list), 0) << "ten descriptors fit";
}

TEST_F(Feeder, FileStoreRequests)
{
    ASSERT_EQ(InitFlightrecLibrary(), 1);
    EXPECT_EQ(OpenFlightrecFile("missing.bin", "r"), -1);
    const int file = OpenFlightrecFile("log.bin", "w+");
    ASSERT_GT(file, 0);
    // Longer than the 512 bytes one write request carries, so the call has to cut. A caller with
    // more must call again: 600 bytes leave 88.
    Bytes data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(WriteFlightrecFile(file, data.data(), 600), 512);
    Bytes write = packetOf(feederRequests().back());
    EXPECT_EQ(word(write, 8), 1u);
    EXPECT_EQ(word(write, 12), 4u);
    EXPECT_EQ(word(write, 20), static_cast<uint32_t>(file));
    EXPECT_EQ(word(write, 68), 512u);
    EXPECT_EQ(Bytes(write.begin() + 80, write.begin() + 592), Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(std::vector<uint8_t>(write.begin() + 592, write.end()), Bytes(1008 - 592, 0));

    // Origin 2 counts from the end, 512 - 12 = 500; origin 1 from the current place, 500 + 2 =
    // 502; origin 0 from the start. The result is the new position.
    EXPECT_EQ(SeekFlightrecFile(file, -12, 2), 500);
    EXPECT_EQ(SeekFlightrecFile(file, 2, 1), 502);
    EXPECT_EQ(SeekFlightrecFile(file, 0, 0), 0);
    Bytes back(600, 0xEE);
    EXPECT_EQ(ReadFlightrecFile(file, back.data(), 600), 512);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 512), Bytes(data.begin(), data.begin() + 512));
    EXPECT_EQ(back[512], 0xEE) << "nothing beyond what was read";
    EXPECT_EQ(ReadFlightrecFile(file, back.data(), 8), 0) << "at the end";
    EXPECT_EQ(CloseFlightrecFile(file), 0);
    EXPECT_EQ(GetFlightrecFileSize("log.bin"), 512);
    EXPECT_EQ(GetFlightrecFileSize("missing.bin"), -1);
    const int other = OpenFlightrecFile("a.txt", "w");
    ASSERT_GT(other, 0);
    EXPECT_EQ(CloseFlightrecFile(other), 0);
    EXPECT_EQ(CloseFlightrecFile(other), 9) << "the service's answer";

    const int dir = OpenFlightrecDir("/");
    ASSERT_GT(dir, 0);
    FLIGHTREC_DIR_ENTRY entry;
    std::vector<std::string> names;
    int r;
    // Any result but 0 ends the loop, so the check after it is needed to tell the end of the
    // directory from an error.
    while ((r = ReadFlightrecDir(dir, &entry)) == 0)
        names.push_back(std::string(entry.name, entry.nameLength));
    EXPECT_EQ(r, kFlightrecEndOfDirectory);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "log.bin"}));
    EXPECT_EQ(RewindFlightrecDir(dir), 0);
    ASSERT_EQ(ReadFlightrecDir(dir, &entry), 0);
    EXPECT_EQ(std::string(entry.name, entry.nameLength), "a.txt");
    EXPECT_EQ(CloseFlightrecDir(dir), 0);
    EXPECT_EQ(CloseFlightrecDir(dir), 0) << "the answer is not looked at";
    EXPECT_EQ(ChangeFlightrecDir("/"), 0);
    EXPECT_EQ(ChangeFlightrecDir("elsewhere"), 0);
    EXPECT_EQ(DeleteFlightrecFile("log.bin"), 0);
    EXPECT_EQ(DeleteFlightrecFile("log.bin"), 2);
    EXPECT_EQ(state("files").getMemberNames(), std::vector<std::string>{"a.txt"});
}

TEST_F(Feeder, OneResetAndRepeatOnlyWhenTheChannelNeedsIt)
{
    ASSERT_EQ(InitFlightrecLibrary(), 1);
    ASSERT_GT(AllocateFlightrecClass("KIV"), 0);

    // A broken connection: reset, and the same request once more.
    sim->expectOk("{\"cmd\":\"fault\",\"kind\":\"hangup\",\"service\":17}");
    EXPECT_GT(AllocateFlightrecClass("KIV"), 0);
    std::vector<Json::Value> requests = feederRequests();
    // The good call, the one cut off and its repeat. The last two carry the same sequence number,
    // so a repeat can be told from a new request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["seq"], requests[2]["seq"]);
    EXPECT_EQ(requests[1]["fault"].asString(), "hangup");

    // Broken twice: one repeat only.
    sim->expectOk("{\"cmd\":\"fault\",\"kind\":\"hangup\",\"service\":17,\"count\":2}");
    EXPECT_EQ(AllocateFlightrecClass("KIV"), -1);
    // 3 + 2 = 5: the second hangup hits the repeat, and the call gives up with -1.
    EXPECT_EQ(feederRequests().size(), 5u);

    // An error reply leaves the channel whole: no reset, no repeat.
    sim->expectOk("{\"cmd\":\"fault\",\"kind\":\"error\",\"service\":17}");
    EXPECT_EQ(AllocateFlightrecClass("KIV"), -1);
    EXPECT_EQ(feederRequests().size(), 6u);
    EXPECT_GT(AllocateFlightrecClass("KIV"), 0);
}

TEST_F(Feeder, OwnChannelUseSurvivesAnotherUser)
{
    ASSERT_FALSE(ChanModuleInitialized());
    ASSERT_EQ(InitFlightrecLibrary(), 1) << "the library starts the CHAN module itself";
    ASSERT_GT(AllocateFlightrecClass("KIV"), 0);
    const size_t connects = SimControl::events("connect").size();

    // A REST client's whole life on the channel module.
    ASSERT_EQ(ChanInitialize(), 0);
    HCHANNEL other = nullptr;
    ASSERT_EQ(ChanCreate(&other, 0), 0);
    EXPECT_EQ(ChanPing(other), 0);
    EXPECT_EQ(ChanClose(other), 0);
    EXPECT_EQ(ChanTerminate(), 0);

    // The other user's ChanTerminate ends just its own use; the one the library took when it
    // started still counts.
    EXPECT_TRUE(ChanModuleInitialized());
    EXPECT_GT(AllocateFlightrecClass("KIV"), 0);
    EXPECT_EQ(SimControl::events("connect").size(), connects + 1) << "only the other user connected";

    // Counted uses: the channel lives until the last one ends.
    EXPECT_EQ(InitFlightrecLibrary(), 1);
    // Takes the count from 2 to 1, so the channel stays; the next one takes it to 0 and closes it.
    TerminateFlightrecLibrary();
    EXPECT_GT(AllocateFlightrecClass("KIV"), 0);
    TerminateFlightrecLibrary();
    EXPECT_EQ(FlightrecChannel(), nullptr);
    EXPECT_FALSE(ChanModuleInitialized()) << "the library's use is given back";
    // Two disconnects: the other user's and the library's. They are waited for, as the journal may
    // not show them at once.
    EXPECT_TRUE(SimControl::waitForEvents("disconnect", 2));
    // One call too many. The count must end at 0 and not at -1, or the next start would be counted
    // wrongly.
    TerminateFlightrecLibrary();
    EXPECT_EQ(FlightrecInitCount(), 0) << "a negative count is restored";
    const size_t sent = feederRequests().size();
    EXPECT_EQ(AllocateFlightrecClass("KIV"), -1) << "no channel";
    EXPECT_EQ(feederRequests().size(), sent);
}

TEST_F(Feeder, FailedStartGivesItsCountBackAndIsNotFinal)
{
    FlightrecSetChanCreate(failingCreate);
    // A failed start has to undo what it did, the use count as well as the start of the CHAN
    // module, so that a later try begins afresh.
    EXPECT_EQ(InitFlightrecLibrary(), 0);
    EXPECT_EQ(FlightrecInitCount(), 0);
    EXPECT_FALSE(ChanModuleInitialized());
    EXPECT_EQ(AllocateFlightrecClass("KIV"), -1);

    FlightrecSetChanCreate(nullptr);
    EXPECT_EQ(InitFlightrecLibrary(), 1);
    EXPECT_EQ(FlightrecInitCount(), 1);
    EXPECT_GT(AllocateFlightrecClass("KIV"), 0);
    EXPECT_EQ(feederRequests().size(), 1u);
}

}  // namespace
