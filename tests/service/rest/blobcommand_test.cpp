// BLOB commands through the REST client against the simulator's BLOB store:
// list, delete, read, write, their failures, the channel each command opens
// and closes, and the builder's refusal of values that would change what a
// command says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "channel/chan.h"
#include "rest/blobcommand.h"
#include "rest/redfishlib.h"
#include "restfixture.h"

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class BlobCommands : public resttest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        merge(R"({"blobStore":{"namespaces":{"tmp":{"first":{"hex":"6f6e65"},"second":{"hex":""}}}}})");
        lib = std::make_unique<CRedfishLib>(QString(), QString(), true, QString(), QString(), QString());
    }
    void TearDown() override { lib.reset(); }

    int blob(const QString& command)
    {
        QString etag;
        return lib->executeRedfishCall(QStringLiteral("qvgooey"), command, QString(), output, etag, 0);
    }
    Json::Value entries() { return state("blobStore.namespaces.tmp"); }
    size_t blobRequests() { return requestsOf(0x011C).size() + requestsOf(0x0108).size(); }
    // The client's own nodes aside, no node is held.
    size_t connectedNodes()
    {
        size_t n = 0;
        for (const Json::Value& node : sim->expectOk(R"({"cmd":"nodes"})")["nodes"])
            n += node["connected"].asBool();
        return n;
    }

    std::unique_ptr<CRedfishLib> lib;
    QByteArray output;
    kivtest::TempDir dir;
};

TEST_F(BlobCommands, ListAppendsOneLinePerName)
{
    output = "kept\n";
    ASSERT_EQ(blob(QStringLiteral("--list --namespace tmp")), 0);
    EXPECT_EQ(output.toStdString(), "kept\nfirst\nsecond\n");
    output.clear();
    ASSERT_EQ(blob(QStringLiteral("--LIST --NAMESPACE tmp")), 0) << "operation texts in any letter case";
    EXPECT_EQ(output.toStdString(), "first\nsecond\n");
    output.clear();
    ASSERT_EQ(blob(QStringLiteral("--list --namespace perm")), 0);
    EXPECT_TRUE(output.isEmpty()) << "an empty namespace";
    EXPECT_EQ(blob(QStringLiteral("--list --namespace nowhere")), 1);
    EXPECT_TRUE(log->has("ERROR", "Invalid namespace: nowhere"));
}

TEST_F(BlobCommands, DeleteReadAndWrite)
{
    ASSERT_EQ(blob(QStringLiteral("--delete --key first --namespace tmp")), 0);
    EXPECT_TRUE(log->has("INFO", "Name first deleted from tmp"));
    EXPECT_FALSE(entries().isMember("first"));
    const int errors = log->count("ERROR", "BLOB Store error code = 2");
    EXPECT_EQ(blob(QStringLiteral("--delete --key first")), 1) << "no namespace";
    EXPECT_EQ(log->count("ERROR", "BLOB Store error code = 2"), errors) << "and no record";

    // A read replaces what the local file held.
    const std::string local = dir.file("read.bin");
    kivtest::writeFile(local, "an older and longer content");
    merge(R"({"blobStore":{"namespaces":{"tmp":{"script":{"hex":")" +
          hex(std::string("#!/bin/sh\n\x01\xff", 12)) + R"("}}}}})");
    ASSERT_EQ(blob(QString::fromStdString("--read --key script --namespace tmp -f " + local)), 0);
    EXPECT_EQ(kivtest::readFile(local), std::string("#!/bin/sh\n\x01\xff", 12));
    EXPECT_EQ(blob(QStringLiteral("--read --key script --namespace tmp")), 1);
    EXPECT_TRUE(log->has("ERROR", "Cannot read from the blob, one of the argument value is empty"));
    EXPECT_EQ(blob(QString::fromStdString("--read --key gone --namespace tmp -f " + local)), 1);
    EXPECT_EQ(kivtest::readFile(local), std::string("#!/bin/sh\n\x01\xff", 12))
        << "a failed read writes nothing";
    EXPECT_EQ(blob(QStringLiteral("--read --key script --namespace tmp -f /dev/full")), 1)
        << "a local file that cannot take the bytes is a failure";
    EXPECT_TRUE(log->has("ERROR", "Unable to write to file"));

    // A write of a 5000-byte file (two pieces), then of an empty one.
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>((i * 7 + 3) & 0xFF);
    kivtest::writeFile(dir.file("log.bin"), data);
    ASSERT_EQ(blob(QString::fromStdString("--write --key kivlog1 --namespace tmp -f " + dir.file("log.bin"))),
              0);
    EXPECT_EQ(entries()["kivlog1"]["hex"].asString(), hex(data));
    kivtest::writeFile(dir.file("empty.bin"), "");
    ASSERT_EQ(
        blob(QString::fromStdString("--write --key kivlog2 --namespace tmp -f " + dir.file("empty.bin"))), 0);
    EXPECT_EQ(entries()["kivlog2"]["hex"].asString(), "");

    // An existing entry is not created again and nothing is written.
    kivtest::writeFile(dir.file("other.bin"), "other");
    EXPECT_EQ(
        blob(QString::fromStdString("--write --key kivlog1 --namespace tmp -f " + dir.file("other.bin"))), 1);
    EXPECT_TRUE(log->has("ERROR", "BLOB Create failed for kivlog1, error code = 17"));
    EXPECT_EQ(entries()["kivlog1"]["hex"].asString(), hex(data));
}

// The local file is read before the entry is created: a file that cannot be
// read leaves no empty entry behind and is not reported as written.
TEST_F(BlobCommands, WriteOfAnUnreadableFileCreatesNothing)
{
    const size_t before = requestsOf(0x011C).size();
    EXPECT_EQ(blob(QString::fromStdString("--write --key unread1 --namespace tmp -f " + dir.file("missing"))),
              1);
    kivtest::writeFile(dir.file("locked"), "secret");
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
    if (kivtest::run("cat " + kivtest::shellQuote(dir.file("locked")) + " > /dev/null 2>&1").exitCode != 0) {
        EXPECT_EQ(
            blob(QString::fromStdString("--write --key unread2 --namespace tmp -f " + dir.file("locked"))),
            1);
    }
    EXPECT_FALSE(entries().isMember("unread1"));
    EXPECT_FALSE(entries().isMember("unread2"));
    EXPECT_EQ(requestsOf(0x011C).size(), before) << "no BLOB operation was sent";
}

TEST_F(BlobCommands, EveryCommandClosesItsChannelAndEndsItsModuleUse)
{
    const std::string commands[] = {
        "--list --namespace tmp",
        "--delete --key first --namespace tmp",
        "--read --key second --namespace tmp -f " + dir.file("out"),
        "--write --key third --namespace tmp -f " + dir.file("out"),
        "--rename --key second --namespace tmp",
        "--delete --namespace tmp",
    };
    const size_t held = connectedNodes();
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        blob(QString::fromStdString(command));
        EXPECT_EQ(connectedNodes(), held);
    }
    EXPECT_TRUE(log->has("ERROR",
                         "--rename --key second --namespace tmp is not a valid Blob operation, could not "
                         "perform."));
    // A ping that fails ends the command before the operation.
    fault(R"("kind":"error","command":4095)");
    const size_t lists = requestsOf(0x0108).size();
    EXPECT_EQ(blob(QStringLiteral("--list --namespace tmp")), 1);
    EXPECT_TRUE(log->has("ERROR", "Can't communicate with Zem."));
    EXPECT_EQ(requestsOf(0x0108).size(), lists);
    EXPECT_EQ(connectedNodes(), held);

    // The client's own channel module use is the last: after it the module is down.
    lib.reset();
    EXPECT_EQ(connectedNodes(), 0u);
    HCHANNEL channel = nullptr;
    EXPECT_EQ(ChanCreate(&channel, 0), EILSEQ) << "the channel module is not initialised";
}

TEST_F(BlobCommands, BuilderRefusesValuesThatChangeTheCommand)
{
    QString command;
    ASSERT_TRUE(CBlobCommand::list(QStringLiteral("tmp"), command));
    EXPECT_EQ(command.toStdString(), "--list --namespace tmp");
    ASSERT_TRUE(CBlobCommand::remove(QStringLiteral("tmp"), QStringLiteral("kivlog_1"), command));
    EXPECT_EQ(command.toStdString(), "--delete --key kivlog_1 --namespace tmp");
    ASSERT_TRUE(CBlobCommand::read(QStringLiteral("tmp"), QStringLiteral("cfg.sh"),
                                   QStringLiteral("/tmp/a-file"), command));
    EXPECT_EQ(command.toStdString(), "--read --key cfg.sh --namespace tmp -f /tmp/a-file");
    ASSERT_TRUE(
        CBlobCommand::write(QStringLiteral("tmp"), QStringLiteral("K"), QStringLiteral("/x/y"), command));
    EXPECT_EQ(command.toStdString(), "--write --key K --namespace tmp -f /x/y");

    struct Case {
        const char* nameSpace;
        const char* key;
        const char* file;
    } refused[] = {
        {"tmp", "--list", "/x"},  // would make a write a list
        {"tmp", "a b", "/x"},     // a blank splits the value
        {"tmp", "a\nb", "/x"},    // a control character
        {"tmp", "a\tb", "/x"},
        {"-x", "k", "/x"},             // a leading "-"
        {"tmp", "log-file", "/x"},     // "-f" would take the next token as the file
        {"tmp", "k-KEY", "/x"},        // markers in any letter case
        {"tmp-namespace", "k", "/x"},  // a second namespace marker
        {"tmp", "k", "-rf"},           // a file that is an option
        {"tmp", "k", "/a b"},
        {"tmp", "k", "/a\x7f"},
        {"", "k", "/x"},  // a missing value
        {"tmp", "", "/x"},
        {"tmp", "k", ""},
    };
    const size_t requests = blobRequests();
    for (const Case& k : refused) {
        SCOPED_TRACE(std::string(k.nameSpace) + "|" + k.key + "|" + k.file);
        EXPECT_FALSE(CBlobCommand::write(QString::fromLatin1(k.nameSpace), QString::fromLatin1(k.key),
                                         QString::fromLatin1(k.file), command));
        EXPECT_TRUE(command.isEmpty());
    }
    // A hostile command text that did not come from the builder is refused
    // before any channel is opened.
    for (const char* text : {"--write --key --list --namespace tmp -f /x", "--list --namespace -rf",
                             "--delete --key a\x01 --namespace tmp"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(blob(QString::fromLatin1(text)), 1);
    }
    EXPECT_EQ(blobRequests(), requests) << "nothing reached the BLOB store";
    EXPECT_EQ(entries()["first"]["hex"].asString(), "6f6e65");
}

TEST_F(BlobCommands, ArgumentParsingAsWritten)
{
    QString nameSpace, key, file;
    EXPECT_TRUE(CRedfishLib::parseBlobArguments(QStringLiteral("--read --key k --namespace tmp -f /o"),
                                                nameSpace, key, file));
    EXPECT_EQ((nameSpace + "|" + key + "|" + file).toStdString(), "tmp|k|/o");
    // A key holding "-f" takes the namespace marker as the file.
    EXPECT_FALSE(CRedfishLib::parseBlobArguments(QStringLiteral("--delete --key a-f --namespace tmp"),
                                                 nameSpace, key, file));
    EXPECT_EQ((nameSpace + "|" + key + "|" + file).toStdString(), "|a-f|--namespace");
    EXPECT_FALSE(CRedfishLib::parseBlobArguments(QStringLiteral("--read --key k --namespace tmp"), nameSpace,
                                                 key, file));
    EXPECT_TRUE(CRedfishLib::parseBlobArguments(QStringLiteral("--delete --key k --namespace tmp"), nameSpace,
                                                key, file));
}

}  // namespace
