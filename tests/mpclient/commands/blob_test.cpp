// The BLOB store, the list, the repository file transfer, the status queries
// and the command layer's retry against the simulator in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/chan.h"
#include "channel/chansec.h"
#include "commands/mpifsession.h"
#include "commands/zemblob.h"
#include "commands/zemrepository.h"
#include "commands/zemstatus.h"
#include "support/simcontrol.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;

// The faults in the tests name commands in decimal: 0x011C is 284, 0x0108 is 264 and 0x0129 is
// 297. A number changed here must be changed in those JSON strings too.
const unsigned kBlob = 0x011C;
const unsigned kList = 0x0108;
const unsigned kTransfer = 0x0129;

// Filters the simulator's record, which grows through a test and keeps its order. Tests that need
// one step's requests therefore note the count beforehand and compare or slice from there. A null
// op takes every operation of the command.
std::vector<Json::Value> requestsOf(unsigned command, const char* op = nullptr)
{
    std::vector<Json::Value> out;
    for (const Json::Value& r : SimControl::requests()) {
        if (r["command"].asUInt() == command && (!op || r["op"].asString() == op))
            out.push_back(r);
    }
    return out;
}

// Turns one numeric field into a vector, so that a whole sequence of offsets or lengths is
// compared at once. A request without the field counts as 0, since JsonCpp reads a null value as
// 0.
std::vector<unsigned> field(const std::vector<Json::Value>& requests, const char* name)
{
    std::vector<unsigned> out;
    for (const Json::Value& r : requests)
        out.push_back(r[name].asUInt());
    return out;
}

// The sequence repeats after 256 bytes, and 3820 is no multiple of that. The second piece of a
// long write therefore begins with 1 where the first begins with 5, and swapped or repeated pieces
// show up in a comparison.
std::string bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + 5) % 256);
    return s;
}

// The bytes of a repository file given by size.
std::string pattern(size_t n)
{
    // The simulator must fill its sized files by the same formula, or the comparisons fail. The
    // period of 251 does not divide 2048: the byte at offset 0 is 7 and the one at 2048 is 243, so
    // a misplaced piece is noticed.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((31 * i + 7) % 251);
    return s;
}

// Copies each name with its explicit length and keeps empty ones, because the list tests check
// where empty names appear.
std::vector<std::string> names(const qvsrv::StringList& list)
{
    std::vector<std::string> out;
    for (const qvsrv::String& s : list)
        out.emplace_back(s.c_str(), s.Length());
    return out;
}

// Runs the real channel and command code against a simulator that can be told to misbehave. The
// simulator is up before the channel layer starts, and security is off before the session is
// created. Tests share the one session, so a fault that breaks the channel also acts on the calls
// after it.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here leaves SetUp at once and GoogleTest skips the test body, so
        // nothing is sent from outside the sandbox. TearDown still runs.
        ASSERT_TRUE(kivtest::inSandbox());
        sim = std::make_unique<SimControl>();
        ASSERT_EQ(ChanInitialize(), 0);
        ChanDisableSecurity();  // as in Production, where the REST client switches it off
        ASSERT_EQ(session.Create(0), 0);
    }
    void TearDown() override
    {
        // The session goes first, while the channel layer that serves it is still initialised.
        session.Close();
        ChanTerminate();
    }
    // Hands the result out through a pointer, because the return value is the data. A test can
    // thus check the bytes, the result or both from one call.
    std::string read(const char* ns, const char* key, uint32_t* result, Zem::BLOB::Info* info = nullptr,
                     const char* ifMatch = nullptr)
    {
        qvsrv::Buffer data;
        *result = Zem::BLOB::Read(&session, ns, key, data, info, ifMatch);
        return std::string(reinterpret_cast<const char*>(data.Data()), static_cast<size_t>(data.Length()));
    }
    // The caller passes the members of a JSON object without its braces. For example
    // "kind":"hangup","command":284 goes out as {"cmd":"fault","kind":"hangup","command":284}.
    void fault(const std::string& options) { sim->expectOk(R"({"cmd":"fault",)" + options + "}"); }
    // Merges a JSON object (written over several lines) into the state.
    void merge(std::string json)
    {
        // The command must go out as one line, so the line breaks of the raw string are dropped.
        // In JSON they are mere white space between tokens.
        json.erase(std::remove(json.begin(), json.end(), '\n'), json.end());
        sim->expectOk(R"({"cmd":"merge","value":)" + json + "}");
    }

    std::unique_ptr<SimControl> sim;
    MPIF::Session session;
};

// Takes one BLOB through its whole life, each step relying on the state the previous one left: its
// content, its tag and whether it is finalized. Steps cannot be reordered or removed without
// checking the later expectations.
TEST_F(Store, CreateWriteReadInformationAndDelete)
{
    EXPECT_EQ(Zem::BLOB::Create(&session, "tmp", "K1", nullptr, nullptr), 0u);
    EXPECT_EQ(Zem::BLOB::Create(&session, "tmp", "K1", nullptr, nullptr), 17u) << "exists";
    std::string data = bytes(7641);
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K1", data.data(), 7641, nullptr, nullptr), 0u);
    std::vector<Json::Value> writes = requestsOf(kBlob, "write");
    // 7641 is twice 3820 plus 1, so the write needs two full pieces and a last one of a single
    // byte. The read further down is cut in the same way.
    EXPECT_EQ(field(writes, "offset"), (std::vector<unsigned>{0, 3820, 7640}));
    EXPECT_EQ(field(writes, "length"), (std::vector<unsigned>{3820, 3820, 1}));
    EXPECT_TRUE(writes[0]["newTag"].isNull()) << "no new tag: 63 bytes of 0xFF and a NUL";

    Zem::BLOB::Info info;
    uint32_t length = 0;
    ASSERT_EQ(Zem::BLOB::GetInfo(&session, "tmp", "K1", &info, &length), 0u);
    EXPECT_EQ(length, 7641u);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 4), "application/json");
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + 164), "zavodedi");
    // Create was given null for both optional arguments, yet its request carries a filled
    // information block. These are the defaults a caller gets without asking.
    Json::Value create = requestsOf(kBlob, "create")[0];
    EXPECT_EQ(create["info"]["flags"].asInt(), 2);
    EXPECT_EQ(create["info"]["contentEncoding"].asString(), "identity");
    EXPECT_EQ(create["info"]["text2"].asString(), "none");

    uint32_t r;
    EXPECT_EQ(read("tmp", "K1", &r, &info), data);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(field(requestsOf(kBlob, "read"), "offset"), (std::vector<unsigned>{0, 3820, 7640}));
    EXPECT_EQ(field(requestsOf(kBlob, "read"), "length"), (std::vector<unsigned>{3820, 3820, 1}));
    std::string etag = info.ETag();
    EXPECT_EQ(etag.size(), 8u);
    EXPECT_NE(etag, "00000000") << "the store tags what it was given";

    // The sixth argument is the tag the BLOB must have now, the seventh the tag it gets. This
    // write changes the tag to v2, so the next one, still naming the old tag, is refused with 1.
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K1", "abc", 3, etag.c_str(), "v2"), 0u);
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K1", "abc", 3, etag.c_str(), nullptr), 1u) << "stale tag";
    read("tmp", "K1", &r, nullptr, "wrong");
    EXPECT_EQ(r, 1u);
    // Only the first three bytes are compared, which leaves open whether the rest of the earlier
    // 7641 bytes still follows the short write.
    EXPECT_EQ(read("tmp", "K1", &r, &info, "v2").substr(0, 3), "abc");
    EXPECT_STREQ(info.ETag(), "v2");
    size_t before = SimControl::requests().size();
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K1", "", 0, nullptr, nullptr), 0u);
    EXPECT_EQ(SimControl::requests().size(), before) << "an empty write sends nothing";

    // Finalizing blocks further writes with 13 but not the deletion. The tag is still v2 here: the
    // empty write sent nothing that could have changed it.
    EXPECT_EQ(Zem::BLOB::Finalize(&session, "tmp", "K1", nullptr), 0u);
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K1", "x", 1, nullptr, nullptr), 13u);
    EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "K1", "v2"), 0u);
    read("tmp", "K1", &r);
    EXPECT_EQ(r, 2u) << "gone";

    // Names are cut to their fields: a 20-character namespace to 15.
    EXPECT_EQ(Zem::BLOB::Create(&session, "abcdefghijklmnopqrst", "K", nullptr, nullptr), 2u);
    // The request is on record, so the 2 above is an answer to the shortened name and not a
    // refusal before sending.
    EXPECT_EQ(requestsOf(kBlob, "create").back()["namespace"].asString(), "abcdefghijklmno");
    EXPECT_EQ(Zem::BLOB::Create(&session, "tmp", "", nullptr, nullptr), 2u);
    EXPECT_EQ(Zem::BLOB::Write(&session, "tmp", "K", nullptr, 1, nullptr, nullptr), 2u);
}

// The status word lies at offset 8 of the reply and is little-endian, so the hex d4000000 is 212,
// which becomes result 12. 100 becomes 1 and 101 becomes 6, while 150 passes through unchanged.
TEST_F(Store, ProcessorStatusesAsResults)
{
    struct Case {
        const char* hex;
        uint32_t result;
    } cases[] = {{"64000000", 1}, {"65000000", 6}, {"d4000000", 12}, {"96000000", 150}};
    for (const Case& c : cases) {
        fault(std::string(R"("kind":"patch","command":284,"at":8,"hex":")") + c.hex + "\"");
        EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "none", nullptr), c.result) << c.hex;
    }
}

TEST_F(Store, ReadsThatCannotAddUp)
{
    // BIG holds one byte but claims 33554433, which is 32 * 1024 * 1024 + 1. The limit is thus
    // passed by a single byte without storing that much data.
    merge(R"({"blobStore":{"namespaces":{"tmp":{
        "BIG":{"hex":"00","length":33554433},"SMALL":{"hex":"0102030405"}}}}})");
    uint32_t r;
    EXPECT_EQ(read("tmp", "BIG", &r), "");
    EXPECT_EQ(r, Zem::BLOB::kTransactionFailed) << "above 32 MiB";
    EXPECT_EQ(requestsOf(kBlob, "getinfo").size(), 1u);
    EXPECT_TRUE(requestsOf(kBlob, "read").empty()) << "refused after the information alone";

    EXPECT_EQ(read("tmp", "SMALL", &r), "\x01\x02\x03\x04\x05");
    // A piece with no bytes would leave the read without progress, and one longer than asked for
    // would not fit the announced length. Both end the read as a protocol error.
    for (const char* kind : {"empty-piece", "long-piece"}) {
        fault(std::string(R"("kind":")") + kind + "\"");
        // Cleared in each round, so that EPROTO left by the first kind cannot satisfy the check
        // for the second.
        session.lastResult = 0;
        read("tmp", "SMALL", &r);
        EXPECT_EQ(r, Zem::BLOB::kTransactionFailed) << kind;
        EXPECT_EQ(session.lastResult, EPROTO) << kind;
    }
}

TEST_F(Store, ListAcrossRepliesAndNameSplitting)
{
    merge(R"({"blobStore":{"listPageSize":2,"namespaces":{
        "five":{"a":{},"b":{},"c":{},"d":{},"e":{}},
        "gap":{"a":{},"":{},"b":{}},
        "tail":{"a":{},"b":{},"":{}}}}})");
    qvsrv::StringList list;
    ASSERT_EQ(Zem::BLOB::List(&session, "five", list), 0u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // Each request starts at the number of names received so far: two names, two more, then the
    // fifth.
    EXPECT_EQ(field(requestsOf(kList), "start"), (std::vector<unsigned>{0, 2, 4}));

    // With room for ten names the whole list comes in one reply, so the next checks are about
    // splitting names and not about paging. The same list object is reused, and each call replaces
    // what it held.
    sim->expectOk(R"({"cmd":"set","path":"blobStore.listPageSize","value":10})");
    ASSERT_EQ(Zem::BLOB::List(&session, "gap", list), 0u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "", "b"})) << "a, two separators, b";
    ASSERT_EQ(Zem::BLOB::List(&session, "tail", list), 0u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b"})) << "a final separator adds nothing";

    EXPECT_EQ(Zem::BLOB::List(&session, "abcdefghijklmnopqrst", list), 2u);
    // The list request has a shorter namespace field than the BLOB command: 11 characters are left
    // here, where a create keeps 15.
    EXPECT_EQ(requestsOf(kList).back()["namespace"].asString(), "abcdefghijk");
    EXPECT_TRUE(list.Count() == 0);

    // More announced without a name would ask for ever; names must end inside the reply.
    std::string more = "01000000" + std::string(56, '0') + "00000000";
    // The patch begins at offset 8 with status 1, which announces more. The 56 zero digits are 28
    // bytes and cover offsets 12 to 39, and the last word makes the one at 40 zero, so no name is
    // there to advance the start.
    fault(R"("kind":"patch","command":264,"at":8,"hex":")" + more + "\"");
    EXPECT_EQ(Zem::BLOB::List(&session, "five", list), Zem::BLOB::kTransactionFailed);
    fault(R"("kind":"patch","command":264,"at":-1,"hex":"41")");
    EXPECT_EQ(Zem::BLOB::List(&session, "five", list), Zem::BLOB::kTransactionFailed);
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(Store, BrokenChannelIsRepairedOnceAnswersAreNot)
{
    ASSERT_EQ(Zem::BLOB::Create(&session, "tmp", "R", nullptr, nullptr), 0u);
    fault(R"("kind":"hangup","command":284)");
    // Preset to 1 so that the 0 expected below proves the repeated query filled it in.
    uint32_t length = 1;
    EXPECT_EQ(Zem::BLOB::GetInfo(&session, "tmp", "R", nullptr, &length), 0u);
    EXPECT_EQ(length, 0u);
    std::vector<Json::Value> queries = requestsOf(kBlob, "getinfo");
    ASSERT_EQ(queries.size(), 2u) << "one repeat after the reset";
    // The first connection is the one the fixture's session made, the second comes from the reset.
    EXPECT_EQ(SimControl::events("connect").size(), 2u) << "on a new connection";

    fault(R"("kind":"error","command":284,"code":1)");
    EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "R", nullptr), Zem::BLOB::kTransactionFailed);
    // 4294901764 is 0xFFFF0004. This code reaches the session as EACCES, though the caller sees
    // the same result as for code 1.
    fault(R"("kind":"error","command":284,"code":4294901764)");
    EXPECT_EQ(Zem::BLOB::Delete(&session, "tmp", "R", nullptr), Zem::BLOB::kTransactionFailed);
    EXPECT_EQ(session.lastResult, EACCES);
    EXPECT_EQ(requestsOf(kBlob, "delete").size(), 2u) << "refusals are not repeated";
}

// Adds files whose sizes lie around the piece size of 2048 bytes: exactly two pieces, one byte
// more, and one byte less than a single piece. The base SetUp has to come first, because merge
// needs the simulator.
class Repository : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        merge(R"({"repository":{"files":{
            "f4096":{"size":4096},"f4097":{"size":4097},"f2047":{"size":2047},"f1":{"text":"x"}}}})");
    }
    kivtest::TempDir dir;
};

// A piece shorter than 2048 bytes ends the transfer. After 4096 bytes both pieces were full, so a
// third request at 4096 is needed to learn that nothing follows. For 4097 the same request brings
// the last byte, and 2047 bytes end with the first piece.
TEST_F(Repository, FilesArriveInPiecesOf2048Bytes)
{
    struct Case {
        const char* name;
        size_t size;
        std::vector<unsigned> offsets;
    } cases[] = {
        {"f4096", 4096, {0, 2048, 4096}},  // ends with an empty piece
        {"f4097", 4097, {0, 2048, 4096}},
        {"f2047", 2047, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = requestsOf(kTransfer).size();
        std::string path = dir.file(c.name);
        // Without a session: the library opens a channel of its own.
        ASSERT_EQ(Zem::GetFileFromRepo(nullptr, c.name, path.c_str()), 0);
        EXPECT_TRUE(kivtest::readFile(path) == pattern(c.size));
        std::vector<Json::Value> all = requestsOf(kTransfer);
        // The record still holds the transfers of the earlier cases, so only the requests added
        // since this case began are kept.
        std::vector<Json::Value> mine(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(field(mine, "offset"), c.offsets);
        EXPECT_EQ(mine.back()["name"].asString(), c.name) << "no end request after a whole file";
    }
}

// Each failing case must add exactly two requests: one for the file and a closing one with an
// empty name and offset 0. The failures come from the processor, from an oversized piece and from
// a target path that cannot be created.
TEST_F(Repository, FailuresEndTheTransfer)
{
    struct Case {
        const char* fault;  // null: none
        const char* name;
        std::string path;
    } cases[] = {
        {nullptr, "missing", dir.file("missing")},
        {R"("kind":"long-piece")", "f4096", dir.file("long")},
        {nullptr, "f1", "/nonexistent/dir/f1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            fault(c.fault);
        size_t before = requestsOf(kTransfer).size();
        EXPECT_EQ(Zem::GetFileFromRepo(&session, c.name, c.path.c_str()), 1);
        std::vector<Json::Value> all = requestsOf(kTransfer);
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(all.back()["name"].asString(), "") << "the end request";
        EXPECT_EQ(all.back()["offset"].asUInt(), 0u);
    }

    // An empty first piece is asked for again.
    fault(R"("kind":"empty-piece","count":2)");
    // Two empty answers and then the 2047 bytes make three requests. An empty piece means the end
    // only after data has arrived, as in the 4096-byte case.
    std::string path = dir.file("again");
    size_t before = requestsOf(kTransfer).size();
    EXPECT_EQ(Zem::GetFileFromRepo(&session, "f2047", path.c_str()), 0);
    EXPECT_EQ(requestsOf(kTransfer).size(), before + 3);
    EXPECT_TRUE(kivtest::readFile(path) == pattern(2047));

    // The transfer never resets the channel itself.
    fault(R"("kind":"hangup","command":297)");
    before = requestsOf(kTransfer).size();
    EXPECT_EQ(Zem::GetFileFromRepo(&session, "f4096", dir.file("hangup").c_str()), 1);
    // One request in all: neither a repeat nor an end request reaches the simulator once the
    // connection is gone.
    EXPECT_EQ(requestsOf(kTransfer).size(), before + 1);
}

TEST_F(Store, StatusQueries)
{
    EXPECT_STREQ(Zem::GetFirmwareVersionString(nullptr).c_str(), "Zem 5 version 2.72 (06/17/2024)");
    // The value packs generation, major and minor into its upper three bytes: 5, 2 and 72, which
    // is 0x48.
    EXPECT_EQ(Zem::GetFirmwareVersionValue(&session), 0x05024800u);
    EXPECT_EQ(Zem::GetGeneration(&session), 5u);
    EXPECT_EQ(Zem::GetSecurityState(&session), 3u);
    EXPECT_STREQ(Zem::GetPassString(&session).c_str(), "KIV-SIM-PASS-0001");
    sim->expectOk(R"({"cmd":"merge","value":{"processor":{"securityState":6}}})");
    EXPECT_EQ(Zem::GetSecurityState(nullptr), 6u);
    sim->expectOk(R"({"cmd":"merge","value":{"processor":{"generationNumber":4}}})");
    // The simulator still holds state 6 from the merge above, so the 3 comes from the generation
    // check. This query sees the new generation 4, while GetGeneration keeps the 5 it had before.
    EXPECT_EQ(Zem::GetSecurityState(&session), 3u) << "generation 4 has no security state";
    EXPECT_EQ(Zem::GetGeneration(&session), 5u) << "remembered";
}

}  // namespace
