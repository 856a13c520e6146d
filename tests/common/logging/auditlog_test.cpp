// The audit trail in the sandbox: syslog lines caught at the sandbox's own
// /dev/log, and the event log as the simulator recorded it (classes,
// descriptors, record bytes), with the logger's three audit buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QRegularExpression>
#include <memory>
#include <string>
#include <vector>

#include "channel/chanprivate.h"
#include "commands/flightrec.h"
#include "commands/flightrecprivate.h"
#include "logging/auditlog.h"
#include "logging/logger.h"
#include "logging/loggerprivate.h"
#include "platform/global.h"
#include "support/logcapture.h"
#include "support/simcontrol.h"
#include "support/syslogcatcher.h"
#include "support/testsupport.h"

namespace {

using chantest::SimControl;
using kivtest::SyslogCatcher;
using Bytes = std::string;

const std::string kGuid = "936ddc2b-5307-47ba-bcfc-2b7a745e905d";

// Turns two hex digits into one byte, so "0041" gives a zero and an 'A'. A single digit left at
// the end is ignored, and an empty string gives no bytes.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Record {
    int code;
    uint32_t handle;
    Bytes data;
};

// A log record: 0, the position, the GUID and a zero, the text and a zero.
struct LogPart {
    int position;
    Bytes text;
};

// The position byte is taken from the record itself, so the comparison of the head accepts any
// value there and the caller judges it. The head is 1 + 1 + 36 + 1 = 39 bytes; the text is what
// lies between it and the closing zero. Tests expect 1 for a first part, 2 for a middle one and 3
// for the last or single one.
LogPart logPart(const Record& r)
{
    const Bytes head = Bytes(1, '\0') + r.data.substr(1, 1) + kGuid + Bytes(1, '\0');
    EXPECT_EQ(r.data.substr(0, head.size()), head);
    EXPECT_EQ(r.data.back(), '\0');
    return {static_cast<unsigned char>(r.data[1]),
            r.data.substr(head.size(), r.data.size() - head.size() - 1)};
}

// An event record: the GUID and a zero, the text and a zero.
Bytes eventText(const Record& r)
{
    const Bytes head = kGuid + Bytes(1, '\0');
    EXPECT_EQ(r.data.substr(0, head.size()), head);
    EXPECT_EQ(r.data.back(), '\0');
    return r.data.substr(head.size(), r.data.size() - head.size() - 1);
}

// Takes the place of the channel creation and refuses with an error, so that opening the event log
// library fails.
int failingCreate(HCHANNEL*, uint32_t)
{
    return ENOMEM;
}

class AuditTrail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        CGlobal::serviceProcess = false;
        catcher = std::make_unique<SyslogCatcher>();
        sim = std::make_unique<SimControl>();
        capture = std::make_unique<kivtest::LogCapture>();
    }
    // The replaced channel creation and the service role are process-wide. They are put back here,
    // so that a test that stops early does not pass them on to the next one.
    void TearDown() override
    {
        capture.reset();
        FlightrecSetChanCreate(nullptr);
        CGlobal::serviceProcess = false;
    }

    CLogger* logger() { return CGlobal::globalLogger; }
    CLoggerPrivate* d() { return logger()->privatePart(); }
    // Null until something has created the audit log, which several tests rely on.
    CAuditLog* auditLog() { return d()->auditLog(); }
    Json::Value state(const std::string& path)
    {
        return sim->expectOk("{\"cmd\":\"get\",\"path\":\"flightrec." + path + "\"}")["value"];
    }
    // The list covers everything recorded since the simulator started, so tests compare with an
    // earlier size or look at the end. With no request received yet it is empty without asking the
    // simulator.
    std::vector<Record> records()
    {
        std::vector<Record> out;
        if (!SimControl::requests().empty()) {
            for (const Json::Value& r : state("records"))
                out.push_back({r["code"].asInt(), r["handle"].asUInt(), fromHex(r["data"].asString())});
        }
        return out;
    }
    // An empty name selects every request of the service, otherwise those with that name, in the
    // order they were received.
    std::vector<Json::Value> feederRequests(const std::string& name = "")
    {
        std::vector<Json::Value> out;
        for (const Json::Value& r : SimControl::requests()) {
            if (r["service"].asUInt() == 0x11 && (name.empty() || r["request"].asString() == name))
                out.push_back(r);
        }
        return out;
    }
    // A record with a fixed source location, so that every record of a
    // message length has the same size.
    void logKind(int kind, const std::string& message, int level = CLogger::Info)
    {
        logger()->log(CGlobal::globalLogFile, level, "x.cpp", 1, QString::fromStdString(message), kind);
    }
    // Grows the kind's buffer to exactly target bytes with records of at most
    // 100 characters; the last record is the one that reaches the target.
    void fillTo(int kind, int target)
    {
        // The one-letter record measures the overhead. An empty buffer first gets the 124-byte
        // version header, which is taken off as well: if the size goes from 0 to 165, the overhead
        // is 165 - 124 - 1 = 40.
        int size = d()->auditBuffer(kind).size();
        logKind(kind, "a");
        const int overhead =
            d()->auditBuffer(kind).size() - (size ? size : 124) - 1;  // record less its message
        size = d()->auditBuffer(kind).size();
        while (target - size > overhead + 100) {
            // Room for one more record with at least one character is left over. With an overhead
            // of 40 and 300 bytes to go, the first round writes 100 characters and leaves 160, the
            // second writes 79 and leaves 41, and the last record gets exactly 1. This needs an
            // overhead below 100, or n could drop to zero or less.
            const int n = std::min(100, target - size - 2 * overhead - 1);
            logKind(kind, std::string(n, 'b'));
            // The size is counted here instead of being read from the buffer. The last record may
            // make the logger hand the buffer over and empty it, so the target cannot be checked
            // here.
            size += overhead + n;
        }
        const int n = target - size - overhead;
        ASSERT_GE(n, 1);
        logKind(kind, std::string(n, 'c'));
    }
    std::vector<std::string> syslogMessages()
    {
        std::vector<std::string> out;
        // The dot also matches line feeds, so a message with a line break would be returned whole
        // and fail the comparison instead of the pattern. The process id ties the line to this
        // process.
        const QRegularExpression line(
            QStringLiteral("^<142>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d auditLog\\[%1\\]: (.*)$")
                .arg(getpid()),
            QRegularExpression::DotMatchesEverythingOption);
        for (const std::string& l : catcher->lines()) {
            QRegularExpressionMatch m = line.match(QString::fromStdString(l));
            EXPECT_TRUE(m.hasMatch()) << l;
            out.push_back(m.captured(1).toStdString());
        }
        return out;
    }

    std::unique_ptr<SyslogCatcher> catcher;
    std::unique_ptr<SimControl> sim;
    std::unique_ptr<kivtest::LogCapture> capture;
};

// Builds the expected 96 bytes: seven single bytes, a zero, then the name from offset 8, with
// zeros filling the rest. replace exchanges as many bytes as it inserts, so the length stays 96 as
// long as the name has at most 88 characters.
Bytes descriptor(int head, int classNumber, int code, int index, int typeSeverity, int size,
                 const std::string& name)
{
    Bytes d(96, '\0');
    d[0] = static_cast<char>(head);
    d[1] = static_cast<char>(classNumber);
    d[2] = static_cast<char>(code);
    d[3] = static_cast<char>(index);
    d[4] = static_cast<char>(typeSeverity);
    d[5] = static_cast<char>(size);
    d[6] = 1;
    d.replace(8, name.size(), name);
    return d;
}

TEST_F(AuditTrail, MessageGoesToSyslogAndTheInformationClass)
{
    logger()->audit(QStringLiteral("Service registered"), 0, QString(), false, 3);
    EXPECT_EQ(syslogMessages(), std::vector<std::string>{"Service registered"});

    const Json::Value classes = state("classes");
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]["name"].asString(), "KIV");
    const int number = classes[0]["number"].asInt();
    const Json::Value feeders = state("feeders");
    ASSERT_EQ(feeders.size(), 1u);
    EXPECT_EQ(feeders[0]["name"].asString(), "KIV");
    EXPECT_EQ(feeders[0]["class"].asInt(), number);
    EXPECT_EQ(feeders[0]["flags"].asUInt(), 0x2000000u);
    EXPECT_EQ(feeders[0]["recordSize"].asInt(), 976);
    EXPECT_EQ(feeders[0]["code"].asInt(), 2);
    EXPECT_EQ(auditLog()->feederHandle(), feeders[0]["handle"].asInt());

    const Json::Value described = state("descriptors");
    // One record is described by three entries: the class itself, then its two fields, the GUID
    // and the text, with index 0 and 1. They match the order of the parts in the record.
    ASSERT_EQ(described.size(), 3u);
    const int kinds[] = {2, 3, 3};
    const Bytes expected[] = {descriptor(0x84, number, 2, 0, 0x03, 0, "KIV Information Logs"),
                              descriptor(0x8C, number, 2, 0, 0x13, 0, "Installation GUID"),
                              descriptor(0x8C, number, 2, 1, 0x13, 0, "Event Data")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(described[i]["kind"].asInt(), kinds[i]);
        ASSERT_EQ(described[i]["list"].size(), 1u);
        EXPECT_EQ(fromHex(described[i]["list"][0].asString()), expected[i]) << i;
    }
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 2);
    EXPECT_EQ(r[0].data, kGuid + Bytes(1, '\0') + "Service registered" + Bytes(1, '\0'));
    EXPECT_TRUE(capture->has("INFO", "The return code from Flightrec is: 0"));

    // The class is described again before every record.
    logger()->audit(QStringLiteral("Service started"), 0, QString(), false, 3);
    EXPECT_EQ(state("descriptors").size(), 6u);
    EXPECT_EQ(records().size(), 2u);
    // The descriptions double from 3 to 6, but the class and the registration are reused.
    EXPECT_EQ(state("classes").size(), 1u);
    EXPECT_EQ(feederRequests("register").size(), 1u);
}

TEST_F(AuditTrail, InstallationResultsWithTheirSuffix)
{
    struct Case {
        int result;
        std::string text;
        int eventCode;
    };
    // The result picks both the wording and the event class: 1 and 0 are successes with and
    // without a reboot, -2 is a failure, and 2 means nothing had to be installed, which shares
    // class 2 with success.
    const Case cases[] = {
        {1, "Comp Installation Success, Reboot Required", 3},
        {0, "Comp Installation Success", 2},
        {-2, "Comp Installation Failed", 4},
        {2, "Comp Installation not needed, Upto Date", 2},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        logger()->audit(QStringLiteral("details"), c.result, QStringLiteral("Comp"), true, 3);
        EXPECT_EQ(syslogMessages().back(), c.text);
        std::vector<Record> r = records();
        // One call writes two records: the summary as an event under its own class, then the
        // details as a log record under class 1. A single part carries position 3.
        ASSERT_EQ(r.size(), seen + 2) << c.result;
        EXPECT_EQ(r[seen].code, c.eventCode);
        EXPECT_EQ(eventText(r[seen]), c.text);
        EXPECT_EQ(r[seen + 1].code, 1) << "component installation";
        LogPart part = logPart(r[seen + 1]);
        EXPECT_EQ(part.position, 3);
        EXPECT_EQ(part.text, "details");
        seen = r.size();
    }
    // Entries 0 to 2 describe the event class of the first case, so the component class starts at
    // 3 and its first field is at 4.
    const Json::Value described = state("descriptors");
    EXPECT_EQ(fromHex(described[3]["list"][0].asString()),
              descriptor(0x84, state("classes")[0]["number"].asInt(), 1, 0, 0x05, 0,
                         "KIV Component Installation Logs"));
    EXPECT_EQ(fromHex(described[4]["list"][0].asString()),
              descriptor(0x8C, state("classes")[0]["number"].asInt(), 1, 0, 0x25, 2, "Installation Flags"))
        << "the two-byte flags field";
}

// A component's name comes from the processor's task queue: the syslog line
// and the event record show it cut short and escaped, so that neither
// holds a line of its own or the whole of a long name; the component's log,
// the tool's own, keeps its lines.
TEST_F(AuditTrail, NamesAreCutShortAndEscaped)
{
    const std::string forged = "\nauditLog[1]: forged";
    const std::string name = "Comp" + forged + std::string(5000, 'n');
    // The cut counts the characters before escaping. "Comp", the line feed and the forged text
    // make 4 + 1 + 19 = 24, so 256 - 24 = 232 letters follow. The line feed then turns into two
    // characters and the dots are added, which makes the shown name 260 long.
    const std::string shown = "Comp\\nauditLog[1]: forged" + std::string(256 - 24, 'n') + "...";
    logger()->audit(QStringLiteral("Component name : x\nReturn Code : 0"), 0, QString::fromStdString(name),
                    true, 3);
    EXPECT_EQ(syslogMessages(), std::vector<std::string>{shown + " Installation Success"});
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(eventText(r[0]), shown + " Installation Success");
    EXPECT_EQ(logPart(r[1]).text, "Component name : x\nReturn Code : 0");
}

TEST_F(AuditTrail, ApplicationLogResultHasNoEventClass)
{
    // Result 101 adds no suffix to the name and has no event class. Syslog still gets its line,
    // but the event log gets neither the summary nor the details.
    logger()->audit(QStringLiteral("queued update ran"), 101, QStringLiteral("Application Log"), true, 3);
    EXPECT_EQ(syslogMessages(), std::vector<std::string>{"Application Log"});
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(capture->has("INFO", "Failed to Logged the Message to Flightrec with error code 1"));
    EXPECT_TRUE(capture->has("WARN", "Log to Flightrec failed"));
}

TEST_F(AuditTrail, PartsAreCutAtTheirBoundaries)
{
    // The audit log is normally made on demand. Creating it here lets the test call log()
    // directly, past syslog and the buffers.
    d()->ensureAuditLog();
    ASSERT_TRUE(auditLog()->isInitialised());
    struct Case {
        std::string text;
        std::vector<size_t> sizes;
    };
    auto repeat = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    // A part holds at most 935 bytes and ends at a whole character. For "a" and 400 three-byte
    // characters, 1 + 311 * 3 = 934 fits and one more character would not; the other 89 make 267.
    // A full part gives a record of 39 + 935 + 1 = 975 bytes, within the 976 registered. An empty
    // text still makes one record.
    const Case cases[] = {
        {std::string(934, 'a'), {934}},
        {std::string(935, 'a'), {935}},
        {std::string(936, 'a'), {935, 1}},
        {std::string(1871, 'a'), {935, 935, 1}},
        {"", {0}},
        {repeat("\xc3\xa9", 500), {934, 66}},
        {"a" + repeat("\xe2\x82\xac", 400), {934, 267}},
        {"ab" + repeat("\xf0\x9f\x98\x80", 300), {934, 268}},
    };
    for (const Case& c : cases) {
        const size_t before = records().size();
        EXPECT_TRUE(auditLog()->log(QString::fromStdString(c.text), 1));
        std::vector<Record> r = records();
        ASSERT_EQ(r.size() - before, c.sizes.size()) << c.text.size();
        std::string joined;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Record& record = r[before + i];
            LogPart part = logPart(record);
            EXPECT_LE(record.data.size(), 976u);
            EXPECT_EQ(part.text.size(), c.sizes[i]) << c.text.size() << " part " << i;
            // The last part is tested first, so a text that fits into one record gets 3 and not 1.
            const int position = i + 1 == c.sizes.size() ? 3 : (i == 0 ? 1 : 2);
            EXPECT_EQ(part.position, position);
            // Decoding would replace half a character with a substitute, and encoding that again
            // would give other bytes, so equality proves a clean cut.
            EXPECT_EQ(QString::fromUtf8(part.text.data(), static_cast<int>(part.text.size()))
                          .toUtf8()
                          .toStdString(),
                      part.text)
                << "whole characters";
            joined += part.text;
        }
        EXPECT_EQ(joined, c.text);
    }

    // Event records are cut the same way; syslog has the whole message.
    const std::string umlauts = repeat("\xc3\xbc", 600);
    logger()->audit(QString::fromStdString(umlauts), 0, QString(), false, 3);
    EXPECT_EQ(syslogMessages().back(), umlauts);
    std::vector<Record> r = records();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(eventText(r[r.size() - 2]).size(), 934u);
    EXPECT_EQ(eventText(r[r.size() - 2]) + eventText(r.back()), umlauts);
}

TEST_F(AuditTrail, AuditLogIsCreatedByTheFirstFlush)
{
    // Twelve records of more than 100 bytes pass the 1024 byte limit, yet the buffer keeps growing
    // because no flush has happened so far.
    for (int i = 0; i < 12; ++i)
        logKind(1, std::string(100, 'i'));
    EXPECT_GT(d()->auditBuffer(1).size(), 1024);
    EXPECT_EQ(auditLog(), nullptr) << "forwarding creates nothing";
    EXPECT_TRUE(feederRequests().empty());

    // The copy is taken before the flush, which empties the buffer. Joining the parts must give
    // back these bytes, version header included.
    const QByteArray gathered = d()->auditBuffer(1);
    ASSERT_TRUE(logger()->flush());
    ASSERT_NE(auditLog(), nullptr);
    EXPECT_TRUE(d()->auditBuffer(1).isEmpty());
    std::string joined;
    for (const Record& r : records()) {
        EXPECT_EQ(r.code, 1);
        joined += logPart(r).text;
    }
    EXPECT_EQ(joined, gathered.toStdString());
}

// A flush with nothing gathered makes no audit log and so no connection to
// the processor; after it, a buffer is handed on (the audit log made for it)
// as soon as it holds more than 1024 bytes.
TEST_F(AuditTrail, BuffersAreForwardedAbove1024Bytes)
{
    ASSERT_TRUE(logger()->flush());
    EXPECT_EQ(auditLog(), nullptr);
    EXPECT_TRUE(SimControl::events("connect").empty()) << "no channel for empty buffers";
    EXPECT_TRUE(SimControl::requests().empty());
    // Exactly 1024 bytes stay where they are; the limit has to be exceeded. This full buffer is
    // also left alone when the other one goes out below.
    fillTo(1, 1024);
    EXPECT_EQ(d()->auditBuffer(1).size(), 1024);
    EXPECT_TRUE(records().empty());

    fillTo(8, 1025);
    EXPECT_TRUE(d()->auditBuffer(8).isEmpty());
    std::vector<Record> r = records();
    // The 1025 bytes are split into 935 and 90, which gives a first and a last part. The text
    // starts with the version header because every buffer carries its own.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 8);
    EXPECT_EQ(logPart(r[0]).position, 1);
    EXPECT_EQ(logPart(r[1]).position, 3);
    const std::string text = logPart(r[0]).text + logPart(r[1]).text;
    EXPECT_EQ(text.size(), 1025u);
    EXPECT_EQ(text.substr(0, 124), d()->versionHeader().toStdString());

    // The flush sends what is left, in the order A, B, C.
    logKind(7, "service record", CLogger::Warning);
    ASSERT_TRUE(logger()->flush());
    r = records();
    // The 1024 bytes of kind 1 make two records, 935 and 89, and the short service buffer makes
    // one, so the 2 records grow to 5. Kind 7 goes out under class 6, as this process is not in
    // the service role.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2].code, 1);
    EXPECT_EQ(r[4].code, 6);
    EXPECT_TRUE(d()->auditBuffer(1).isEmpty());
    EXPECT_TRUE(d()->auditBuffer(7).isEmpty());
}

TEST_F(AuditTrail, OnDemandRecordsWaitForAServiceRecord)
{
    for (bool service : {false, true}) {
        CGlobal::serviceProcess = service;
        // The flush empties what the last round or the start left behind, and from the first one
        // on full buffers are forwarded.
        logger()->flush();
        const size_t before = records().size();
        for (int i = 0; i < 12; ++i)
            logKind(6, std::string(100, '6'));
        EXPECT_GT(d()->auditBuffer(6).size(), 1024);
        EXPECT_EQ(records().size(), before) << "kind 6 is never forwarded by itself";
        // Kinds 6 and 7 share one buffer. A record of kind 7 triggers the hand-over of all of it,
        // the waiting kind 6 records included. The class comes from the process role and not from
        // the kind: 7 for the service, 6 otherwise.
        logKind(7, "kind seven");
        EXPECT_TRUE(d()->auditBuffer(7).isEmpty());
        std::vector<Record> r = records();
        ASSERT_GT(r.size(), before);
        std::string joined;
        for (size_t i = before; i < r.size(); ++i) {
            EXPECT_EQ(r[i].code, service ? 7 : 6) << "service role " << service;
            joined += logPart(r[i]).text;
        }
        EXPECT_NE(joined.find(std::string(100, '6')), std::string::npos);
        EXPECT_NE(joined.find("kind seven"), std::string::npos);
    }
}

TEST_F(AuditTrail, InvalidHandleFromFieldDescriptionRegistersAgain)
{
    logger()->audit(QStringLiteral("first"), 0, QString(), false, 3);
    const uint32_t first = state("feeders")[0]["handle"].asUInt();
    // The management processor forgets its feeders.
    sim->expectOk("{\"cmd\":\"set\",\"path\":\"flightrec.feeders\",\"value\":[]}");
    const size_t sent = feederRequests().size();

    logger()->audit(QStringLiteral("second"), 0, QString(), false, 3);
    EXPECT_TRUE(capture->has("INFO", "UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
    std::vector<Json::Value> after = feederRequests();
    std::vector<std::string> names;
    for (size_t i = sent; i < after.size(); ++i)
        names.push_back(after[i]["request"].asString());
    // The code description passes, the first field description is refused, and the class is
    // allocated and registered again. Work then resumes at the refused field and not at the
    // beginning, so describeCode appears once and the message is not lost.
    EXPECT_EQ(names, (std::vector<std::string>{"describeCode", "describeField", "allocate", "register",
                                               "describeField", "describeField", "setCode", "log"}));
    // The same descriptor, once for the lost handle and once for the new one.
    EXPECT_EQ(after[sent + 1]["payload"].asString().substr(24),
              after[sent + 4]["payload"].asString().substr(24));
    const Json::Value feeders = state("feeders");
    ASSERT_EQ(feeders.size(), 1u);
    EXPECT_NE(feeders[0]["handle"].asUInt(), first);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].handle, feeders[0]["handle"].asUInt());
    EXPECT_EQ(eventText(r[1]), "second");
    EXPECT_TRUE(auditLog()->isInitialised());
}

TEST_F(AuditTrail, InvalidHandleFromCodeDescriptionIsAnOrdinaryFailure)
{
    logger()->audit(QStringLiteral("first"), 0, QString(), false, 3);
    // The scripted answer is used for the next describeCode and then gone. The same refusal that
    // leads to a new registration when a field is described does not do so here.
    sim->expectOk("{\"cmd\":\"set\",\"path\":\"flightrec.answers\",\"value\":{\"describeCode\":[5]}}");
    logger()->audit(QStringLiteral("second"), 0, QString(), false, 3);
    EXPECT_TRUE(capture->has("INFO", "DescribeFlightrecCode failed 5"));
    EXPECT_FALSE(capture->has("INFO", "UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
    EXPECT_FALSE(capture->has("WARN", "Describe code failed.")) << "the class was described before";
    EXPECT_EQ(feederRequests("register").size(), 1u);
    ASSERT_EQ(records().size(), 2u) << "a class described before still gets its record";
    // The failure marks the audit log as not initialised although the record went out, so the
    // repair is left to the next message.
    EXPECT_FALSE(auditLog()->isInitialised());

    // The next message initialises again, giving the earlier registration back.
    logger()->audit(QStringLiteral("third"), 0, QString(), false, 3);
    EXPECT_TRUE(auditLog()->isInitialised());
    EXPECT_EQ(feederRequests("register").size(), 2u);
    EXPECT_EQ(feederRequests("unregister").size(), 1u);
    EXPECT_EQ(state("feeders").size(), 1u);
    // Initialising again does not add a second use of the library, so a single cleanup is enough
    // to end it.
    EXPECT_EQ(FlightrecInitCount(), 1);
    EXPECT_EQ(eventText(records().back()), "third");
}

TEST_F(AuditTrail, HandOverKeepsWhatWasLoggedMeanwhile)
{
    // After a first flush a full buffer is forwarded by itself; before it, fillTo would just fill
    // the buffer.
    logger()->flush();
    // A class never described fails once: its warning is logged during the
    // hand-over and stays in the buffer after it.
    sim->expectOk("{\"cmd\":\"set\",\"path\":\"flightrec.answers\",\"value\":{\"describeCode\":[1]}}");
    fillTo(7, 1025);
    EXPECT_TRUE(capture->has("WARN", "Describe code failed."));
    std::vector<Record> r = records();
    // The 1025 bytes make two parts. The first is lost to the refused class description, and the
    // second still goes, with position 3.
    ASSERT_EQ(r.size(), 1u) << "the second part went";
    EXPECT_EQ(logPart(r[0]).position, 3);
    const QByteArray kept = d()->auditBuffer(7);
    // The buffer holds a new header and the one warning. Had it been emptied after the hand-over
    // instead of before, the warning would have been lost; had it not been emptied, the old text
    // would be sent twice.
    EXPECT_TRUE(kept.startsWith(d()->versionHeader().toUtf8()));
    EXPECT_TRUE(kept.endsWith(":: Describe code failed.\n\n")) << kept.toStdString();
    EXPECT_EQ(kept.count("[WARN]"), 1);
    EXPECT_EQ(kept.count("bbb"), 0) << "the handed-over text left the buffer";
}

TEST_F(AuditTrail, WarningOfAFailedMessageDoesNotReenterTheAuditLog)
{
    logger()->flush();
    // Kind 6 records fill the shared buffer past its limit without sending it. The warning about
    // the refused message is of kind 7 and would normally set off the hand-over, which here would
    // run inside the unfinished audit call. It has to stay in the buffer until the next kind 7
    // record.
    for (int i = 0; i < 12; ++i)
        logKind(6, std::string(100, '6'));
    sim->expectOk("{\"cmd\":\"set\",\"path\":\"flightrec.answers\",\"value\":{\"log\":[9]}}");
    logger()->audit(QStringLiteral("refused"), 0, QString(), false, 3);
    EXPECT_TRUE(capture->has("INFO", "Failed to Logged the Message to Flightrec with error code 9"));
    EXPECT_TRUE(capture->has("WARN", "Log to Flightrec failed"));
    EXPECT_TRUE(records().empty()) << "no hand-over from inside the audit message";
    EXPECT_TRUE(d()->auditBuffer(7).endsWith(":: Log to Flightrec failed\n\n"));
    logKind(7, "next");
    EXPECT_TRUE(d()->auditBuffer(7).isEmpty());
    EXPECT_FALSE(records().empty());
}

TEST_F(AuditTrail, EventLogLibraryCannotBeOpened)
{
    FlightrecSetChanCreate(failingCreate);
    logger()->audit(QStringLiteral("still in syslog"), 0, QString(), false, 3);
    EXPECT_EQ(syslogMessages(), std::vector<std::string>{"still in syslog"});
    EXPECT_EQ(capture->count("INFO", "InitFlightrecLibrary failed"), 2) << "created, then initialised again";
    EXPECT_EQ(capture->count("ERROR", "Initialize flightrec lib failed"), 2);
    EXPECT_TRUE(capture->has("WARN", "Log to Flightrec failed"));
    // A failed opening counts as no use of the library and leaves the channel module down, so
    // nothing has to be undone.
    EXPECT_EQ(FlightrecInitCount(), 0);
    EXPECT_FALSE(ChanModuleInitialized());
    EXPECT_TRUE(feederRequests().empty());

    // Not final: once the channel can be created the next message goes.
    FlightrecSetChanCreate(nullptr);
    logger()->audit(QStringLiteral("now in the event log"), 0, QString(), false, 3);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(eventText(records()[0]), "now in the event log");
}

TEST_F(AuditTrail, UnreachableProcessorLeavesTheBuffersAlone)
{
    // Two refusals are scripted because one message tries twice: when the audit log is created and
    // once more before it is used.
    sim->expectOk("{\"cmd\":\"set\",\"path\":\"flightrec.answers\",\"value\":{\"allocate\":[-1,-1]}}");
    logKind(1, "kept");
    logger()->audit(QStringLiteral("message"), 0, QString(), false, 3);
    EXPECT_EQ(capture->count("INFO", "AllocateFlightrecClass failed"), 2);
    EXPECT_EQ(capture->count("ERROR", "QVKIV Allocation class Failed"), 2);
    EXPECT_FALSE(auditLog()->isInitialised());
    EXPECT_EQ(FlightrecInitCount(), 1) << "one use, however often it was initialised";
    // Both scripted refusals are spent by now, so an allocation would succeed. No record appears,
    // so the flush does not initialise again, and it keeps the text it could not send.
    logger()->flush();
    EXPECT_TRUE(d()->auditBuffer(1).endsWith(":: kept\n\n"));
    EXPECT_TRUE(records().empty());
}

TEST_F(AuditTrail, CleanupUnregistersAndEndsTheLibrary)
{
    logger()->audit(QStringLiteral("message"), 0, QString(), false, 3);
    ASSERT_EQ(state("feeders").size(), 1u);
    ASSERT_EQ(FlightrecInitCount(), 1);
    // Destroying the logger takes the audit log with it: the feeder is given back, the library's
    // last use ends and the channel closes.
    CGlobal::destroyLogger();
    EXPECT_EQ(state("feeders").size(), 0u);
    EXPECT_EQ(FlightrecInitCount(), 0);
    EXPECT_FALSE(ChanModuleInitialized());
    // The simulator notices the closed connection in its own time, so the test waits for the event
    // instead of checking once.
    EXPECT_TRUE(SimControl::waitForEvents("disconnect", 1));
}

}  // namespace
