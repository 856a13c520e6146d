// The REST gateway against the simulator: the inter-process lock, the client
// it creates and the credentials handed to it, the read-back after a write,
// the error message identifier, the registries and schemas, the version
// check, the TPM flag, component downloads and copies of an adapter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "model/hintent.h"
#include "rest/redfishlib.h"
#include "rest/risadapter.h"
#include "restfixture.h"
#include "smbios/smbios.h"
#include "verification/cryptointerfacelinux.h"

namespace {

using resttest::kPassword;
using resttest::kSystem;
using resttest::kUser;

// The path is spelled out again in the grep of lockDescriptors and in the flock command of the
// two-process test, so the three have to change together.
const char kLock[] = "/opt/kiv/tmp/zemrest.lock";
// These URIs are compared with the recorded ones as whole strings, so the closing slash and the
// version in the name count.
const char kRegistryEn[] = "/redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/";
const char kRegistryJp[] = "/redfish/v1/registrystore/registries/jp/kivreg.v2_9_1.kivreg/";

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// Open descriptors of this process on the lock file.
int lockDescriptors()
{
    // The shell resolves every link under this process's fd directory and grep counts those that
    // name the lock file. The pid is written into the command because "self" would mean the
    // shell's own child. With no match grep still prints 0; the fallback is for no output at all.
    // A lock file that was unlinked while open no longer matches, as Linux adds " (deleted)" to
    // the link.
    kivtest::CommandResult r =
        kivtest::run("for f in /proc/" + std::to_string(getpid()) +
                     "/fd/*; do readlink \"$f\"; done | grep -c '^/opt/kiv/tmp/zemrest.lock$'");
    return std::stoi(r.output.empty() ? "0" : r.output);
}

class RISAdapter : public resttest::RestTest {
protected:
    // The directory passed here is not where the data files are looked for: the registration test
    // still expects the path /opt/kiv/bin/../data in the error record.
    std::unique_ptr<CRISAdapter> make()
    {
        return std::make_unique<CRISAdapter>(QStringLiteral("/somewhere/else"), false, true);
    }
    int get(CRISAdapter& adapter, const QString& uri)
    {
        // Both results are emptied first, so that a check after a failed call cannot pass on what
        // an earlier call left in the fixture.
        body.clear();
        etag.clear();
        return adapter.executeRESTCall(QStringLiteral("rawget"), uri, body, etag, CHIntent());
    }
    // A 401 answered twice: 22 at once, without tries or waits.
    void unauthorizedWith(const std::string& method, const std::string& uri, const std::string& bodyJson)
    {
        // The body is spliced in without quotes and must be a complete JSON value, whereas method
        // and URI go between quotes and are not escaped.
        answers(R"([{"method":")" + method + R"(","uri":")" + uri + R"(","status":401,"count":2,"body":)" +
                bodyJson + "}]");
    }

    QByteArray body;
    QString etag;
};

TEST_F(RISAdapter, LockFileIsCreatedOwnerOnlyAndNeverTruncated)
{
    // The file is removed first so that the adapter has to create it; a file left by an earlier
    // test would keep its old mode and the check below would say nothing about creation.
    unlink(kLock);
    {
        auto adapter = make();
        EXPECT_GE(adapter->lockDescriptor(), 0);
        struct stat info;
        ASSERT_EQ(stat(kLock, &info), 0);
        // The mask drops the file type bits of st_mode and leaves the nine permission bits. An
        // exact match also fails if the umask or a wider mode at creation changes them.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(adapter->lock(), 0);
        EXPECT_EQ(adapter->unlock(), 0);
    }
    // Text is put into the existing file and a second adapter opens it. If the open truncated the
    // file, the text read back would be empty.
    kivtest::writeFile(kLock, "held by no one");
    auto again = make();
    EXPECT_EQ(kivtest::readFile(kLock), "held by no one");
    EXPECT_TRUE(again->isRedfish());
    EXPECT_FALSE(again->isClientReady()) << "no client before the first exchange";
    // Neither making two adapters nor locking and unlocking sends a request.
    EXPECT_TRUE(exchanges().empty());
}

TEST_F(RISAdapter, WithoutTheLogDirectoryEveryLockedOperationFails)
{
    // The adapter opens its lock file when it is made, so the directory has to go before make().
    // The descriptor then stays at -1 and each later attempt to lock answers 1.
    ASSERT_EQ(kivtest::run("rm -rf /opt/kiv/tmp").exitCode, 0);
    auto adapter = make();
    EXPECT_TRUE(log->has("ERROR", "Unable to get temp path"));
    EXPECT_TRUE(log->has("ERROR", "Unable to create  file"));
    EXPECT_EQ(adapter->lockDescriptor(), -1);
    EXPECT_EQ(adapter->lock(), 1);
    EXPECT_EQ(adapter->unlock(), 1);

    int generation = 0;
    float version = 0;
    QString securityState;
    EXPECT_EQ(get(*adapter, QString::fromLatin1(kSystem)), 1);
    EXPECT_EQ(
        adapter->putCompressedResource(QStringLiteral("rawput"), QString::fromLatin1(kRegistryEn), "x", 1),
        1);
    EXPECT_EQ(adapter->registerMessageRegistries(), 1);
    EXPECT_EQ(adapter->registerSchemas(), 1);
    EXPECT_EQ(adapter->getZemVersion(generation, version, true), 1);
    // In the VersionCheck table 25 is the answer for firmware that is too old. A lock that cannot
    // be taken must not be reported as an old version, so the plain 1 is expected.
    EXPECT_EQ(adapter->checkZemVersion(), 1) << "not 25";
    EXPECT_EQ(adapter->getZemSecurityMode(securityState), 1);
    EXPECT_EQ(adapter->isTpmEnabled(), 1);
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("c.zip"), QStringLiteral("/tmp/c.zip")), 1);
    // Nine is the number of gateway operations called from the get down to the download, without
    // the bare lock() and unlock() before them. An operation added to that list raises the number.
    EXPECT_EQ(log->count("ERROR", "Unable to lock zemrest.lock"), 9);
    EXPECT_TRUE(exchanges().empty());
    EXPECT_FALSE(adapter->isClientReady());

    // What needs no lock works.
    adapter->setZemCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    QString user, password;
    adapter->getZemCredentials(user, password);
    EXPECT_EQ(user.toStdString(), kUser);
    EXPECT_EQ(password.toStdString(), kPassword);
    EXPECT_TRUE(adapter->isRedfish());
    // The directory is put back because adapters made later open their lock file in it.
    ASSERT_EQ(mkdir("/opt/kiv/tmp", 0755), 0);
}

TEST_F(RISAdapter, AnotherProcessHoldingTheLockHoldsTheExchangeBack)
{
    auto adapter = make();
    // flock starts the inner shell only once it owns the lock, so the appearance of /tmp/held
    // proves that the lock is taken. The job runs in the background with its output redirected,
    // which lets this call come back while the lock is still held. The holder then polls for
    // /tmp/release and gives up the lock by exiting.
    ASSERT_EQ(kivtest::run("(flock /opt/kiv/tmp/zemrest.lock sh -c 'touch /tmp/held; "
                           "while [ ! -e /tmp/release ]; do sleep 0.02; done') > /dev/null 2>&1 &")
                  .exitCode,
              0);
    // Waits at most 250 times 20 ms, that is 5 seconds, for the holder; the assertion after the
    // loop tells a timeout from success.
    for (int i = 0; i < 250 && !kivtest::fileExists("/tmp/held"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(kivtest::fileExists("/tmp/held"));

    // Handing credentials over takes no lock and reaches nothing: the client
    // is made, and logs in, at the first exchange, under the lock.
    adapter->setZemCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_EQ(logins(), 0);
    const size_t before = exchanges().size();

    // The flag is read while the other thread may be writing it, hence the atomic. The plain int,
    // and the fixture's body and etag, are written by that thread alone and are read only after
    // join().
    std::atomic<bool> done{false};
    int result = -1;
    std::thread exchange([&] {
        result = get(*adapter, QString::fromLatin1(kSystem));
        done = true;
    });
    // The pause gives the exchange time to reach the lock. On a slow machine the thread may not
    // have got that far, which makes the check weaker but cannot make it fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the exchange waits for the lock";
    EXPECT_EQ(exchanges().size(), before);
    EXPECT_EQ(logins(), 0);
    // Must come before join(), since the exchange cannot end until the holder has left.
    kivtest::writeFile("/tmp/release", "");
    exchange.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(logins(), 1);
    EXPECT_EQ(exchanges("GET", kSystem).size(), 1u);
}

TEST_F(RISAdapter, WriteIsReadBackWithTheResourceAndItsEtag)
{
    auto adapter = make();
    CHIntent change;
    change.setString(QStringLiteral("Name"), QStringLiteral("patched"));
    // The 204 is scripted for the PATCH alone, so the GET that follows is answered from the
    // simulator's own resource. The call gives 0, the result of that GET.
    answers(R"([{"method":"PATCH","uri":"/redfish/v1/Systems/1/","status":204}])");
    EXPECT_EQ(adapter->executeRESTCall(QStringLiteral("rawpatch"), QString::fromLatin1(kSystem), body, etag,
                                       change),
              0)
        << "the read-back's result";
    // The last exchange has to be the GET, which also shows that it came after the write and that
    // nothing followed it.
    const Json::Value readBack = exchanges().back();
    EXPECT_EQ(readBack["method"].asString(), "GET");
    EXPECT_EQ(readBack["uri"].asString(), kSystem);
    EXPECT_EQ(exchanges("PATCH", kSystem).back()["body"]["Name"].asString(), "patched");
    EXPECT_NE(text(body).find("\"Id\":\"1\""), std::string::npos) << "the resource as read back";
    // The adapter hands out the tag without the quotes that the header carries, so they are added
    // again for the comparison.
    EXPECT_EQ("\"" + etag.toStdString() + "\"", readBack["replyHeaders"]["ETag"].asString());

    // A write the service carries out, then read back.
    EXPECT_EQ(
        adapter->executeRESTCall(QStringLiteral("rawput"), QString::fromLatin1(kSystem), body, etag, change),
        0);
    EXPECT_EQ(exchanges().back()["method"].asString(), "GET");
    // The PUT replaced the whole resource: only the Name sent and the resource's own link are
    // left, and the "Id" seen after the scripted PATCH is gone.
    EXPECT_EQ(text(body), R"({"Name":"patched","@odata.id":"/redfish/v1/Systems/1/"})");

    // A failed write keeps its own result and reply.
    const size_t gets = exchanges("GET", kSystem).size();
    unauthorizedWith("PATCH", kSystem, R"({"error":{"code":"denied"}})");
    EXPECT_EQ(adapter->executeRESTCall(QStringLiteral("rawpatch"), QString::fromLatin1(kSystem), body, etag,
                                       change),
              22);
    EXPECT_NE(text(body).find("denied"), std::string::npos);
    EXPECT_EQ(exchanges("GET", kSystem).size(), gets);
}

TEST_F(RISAdapter, LastErrorMessageIdOfAFailedCall)
{
    auto adapter = make();
    // The cases run in order against one global message identifier. Base.1.4.First, set by the
    // first case, has to survive the six after it, and only the last case replaces it. Moving or
    // inserting a case therefore changes what the others must expect.
    struct Case {
        const char* name;
        const char* method;
        const char* uri;
        const char* body;
        const char* messageId;  // lastZemErrorMessageId afterwards
        const char* record;     // an information record it writes, or null
    } cases[] = {
        {"an entry", "GET", kSystem,
         R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"Base.1.4.First"}]}})", "Base.1.4.First",
         "Zem Error Msg ID is Base.1.4.First"},
        {"the console's namespace is read quietly", "GET", "/redfish/v1/systems/1/QVSERVERSETTINGS/",
         R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"Base.1.4.Console"}]}})", "Base.1.4.First",
         nullptr},
        {"no entries", "GET", kSystem, R"({"error":{"@Message.ExtendedInfo":[]}})", "Base.1.4.First",
         "No error details in response"},
        {"no JSON object", "GET", kSystem, R"({"text":"denied"})", "Base.1.4.First", nullptr},
        {"no JSON after the brace", "GET", kSystem, R"({"text":"denied {here"})", "Base.1.4.First", nullptr},
        {"no error member", "GET", kSystem, R"({"Message":"denied"})", "Base.1.4.First", nullptr},
        {"an entry without MessageId", "GET", kSystem,
         R"({"error":{"@Message.ExtendedInfo":[{"Message":"x"}]}})", "Base.1.4.First", "Zem Error Msg ID is"},
        {"a write to the console's namespace", "PATCH", "/redfish/v1/systems/1/qvserversettings/",
         R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"Base.1.4.Write"}]}})", "Base.1.4.Write",
         "Zem Error Msg ID is Base.1.4.Write"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The log keeps the records of earlier cases, and the seventh case's text is also the
        // beginning of the first case's record. The check is therefore for growth by one and not
        // for a total.
        const int records = k.record ? log->count("INFO", k.record) : 0;
        // Used by the cases that name no record: for them the count of this message must stay as
        // it is.
        const int details = log->count("INFO", "No error details in response");
        unauthorizedWith(k.method, k.uri, k.body);
        CHIntent request;
        request.setString(QStringLiteral("InstallType"), QStringLiteral("None"));
        // The first letter of the method picks the verb, which is enough while the table holds
        // only GET and PATCH.
        EXPECT_EQ(adapter->executeRESTCall(QString::fromLatin1(k.method[0] == 'G' ? "rawget" : "rawpatch"),
                                           QString::fromLatin1(k.uri), body, etag, request),
                  22);
        EXPECT_EQ(lastZemErrorMessageId.toStdString(), k.messageId);
        if (k.record) {
            EXPECT_EQ(log->count("INFO", k.record), records + 1);
        } else {
            EXPECT_EQ(log->count("INFO", "No error details in response"), details);
        }
    }
}

TEST_F(RISAdapter, RegistriesAndSchemasArePutCompressedInTheirOrder)
{
    auto adapter = make();
    ASSERT_EQ(adapter->registerMessageRegistries(), 0);
    // The exchanges also hold the login and the read-backs, so only PUTs to the registry store are
    // collected.
    std::vector<Json::Value> puts;
    for (const Json::Value& e : exchanges()) {
        if (e["method"].asString() == "PUT" &&
            e["uri"].asString().find("/registrystore/") != std::string::npos)
            puts.push_back(e);
    }
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0]["uri"].asString(), kRegistryEn);
    EXPECT_EQ(puts[1]["uri"].asString(), kRegistryJp);
    for (const Json::Value& put : puts) {
        // The headers show that the file goes out still compressed: the type names the JSON
        // inside, the encoding the gzip around it.
        EXPECT_EQ(put["headers"]["Content-Encoding"].asString(), "gzip");
        EXPECT_EQ(put["headers"]["Content-Type"].asString(), "application/json");
        EXPECT_EQ(put["headers"]["X-DOVE-RIS-PROVIDER-ID"].asString(), "KIV-PROVIDER");
        EXPECT_EQ(put["status"].asInt(), 201);
    }
    // Read back, each is the authored document, sent as the build compressed it.
    kivtest::TempDir dir;
    for (auto [uri, stem] :
         {std::pair<const char*, std::string>{kRegistryEn, "/opt/kiv/data/KIVRegistryEN_Redfish"},
          {kRegistryJp, "/opt/kiv/data/KIVRegistryJP_Redfish"}}) {
        SCOPED_TRACE(uri);
        ASSERT_EQ(get(*adapter, QString::fromLatin1(uri)), 0);
        kivtest::writeFile(dir.file("read.json"), text(body));
        // jq -S sorts the keys, so the first cmp compares content and ignores layout. The last
        // part unpacks the gzip file and compares it byte by byte with the authored JSON. Because
        // of the && chain any failing step makes the exit code non-zero.
        kivtest::CommandResult same =
            kivtest::run("jq -S . " + dir.file("read.json") + " > " + dir.file("a") + " && jq -S . " + stem +
                         ".json > " + dir.file("b") + " && cmp " + dir.file("a") + " " + dir.file("b") +
                         " && zcat " + stem + "_zipped.json.gz | cmp - " + stem + ".json 2>&1");
        EXPECT_EQ(same.exitCode, 0) << same.output;
    }

    std::vector<std::string> order;
    // Remembers how many exchanges there were, so that the loop below looks only at those of the
    // schema registration and not at the registry PUTs.
    const size_t earlier = exchanges().size();
    ASSERT_EQ(adapter->registerSchemas(), 0);
    const std::vector<Json::Value> all = exchanges();
    for (size_t i = earlier; i < all.size(); ++i) {
        if (all[i]["method"].asString() == "PUT")
            order.push_back(all[i]["uri"].asString().substr(std::string("/redfish/v1/schemastore/").size()));
    }
    // Each schema goes out in Japanese first and then in English, the reverse of the registries
    // above, where English leads.
    const std::vector<std::string> expected = {"jp/KIV.v2_9_1.json/",
                                               "en/KIV.v2_9_1.json/",
                                               "jp/KIVSettings.v2_9_1.json/",
                                               "en/KIVSettings.v2_9_1.json/",
                                               "jp/KIVTaskSettings.v2_9_1.json/",
                                               "en/KIVTaskSettings.v2_9_1.json/",
                                               "jp/KIVSystemInventory.v2_9_1.json/",
                                               "en/KIVSystemInventory.v2_9_1.json/"};
    EXPECT_EQ(order, expected);
    // The title can be read in the simulator's state only if the compressed body was unpacked and
    // stored as JSON.
    EXPECT_EQ(
        state("redfish.resources")["/redfish/v1/schemastore/en/KIVSettings.v2_9_1.json/"]["title"].asString(),
        "#KIVSettings.v2_9_1.KIVSettings");
}

TEST_F(RISAdapter, RegistrationStopsAtTheFirstFailure)
{
    auto adapter = make();
    // Counts the PUTs whose URI contains the part, refused ones included; each comparison adds 0
    // or 1. The result covers the whole test, so callers take a figure before the step and
    // compare.
    auto putsTo = [&](const std::string& part) {
        size_t n = 0;
        for (const Json::Value& e : exchanges())
            n += e["method"].asString() == "PUT" && e["uri"].asString().find(part) != std::string::npos;
        return n;
    };
    // The third schema's Japanese put fails: the first two schemas stay
    // registered in both languages, the last two not at all.
    const size_t schemas = putsTo("/schemastore/"), inventory = putsTo("KIVSystemInventory"),
                 taskSettings = putsTo("en/KIVTaskSettings");
    answers(
        R"([{"method":"PUT","uri":"/redfish/v1/schemastore/jp/KIVTaskSettings.v2_9_1.json/","status":500}])");
    EXPECT_NE(adapter->registerSchemas(), 0);
    EXPECT_TRUE(log->has(
        "INFO", "Failed to register schema for /redfish/v1/schemastore/jp/KIVTaskSettings.v2_9_1.json/"));
    // Five PUTs: two schemas in two languages make four, and the refused Japanese one of the third
    // schema is the fifth.
    EXPECT_EQ(putsTo("/schemastore/"), schemas + 5);
    EXPECT_EQ(putsTo("KIVSystemInventory"), inventory);
    EXPECT_EQ(putsTo("en/KIVTaskSettings"), taskSettings);

    // A failed English registry put skips the Japanese one.
    const size_t japanese = putsTo("/registries/jp/");
    // English is sent first, so a 500 here must end the registration before the Japanese document
    // is touched.
    answers(
        R"([{"method":"PUT","uri":"/redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/","status":500}])");
    EXPECT_NE(adapter->registerMessageRegistries(), 0);
    EXPECT_EQ(putsTo("/registries/jp/"), japanese);

    // A missing English registry file: 1, nothing put.
    ASSERT_EQ(unlink("/opt/kiv/data/KIVRegistryEN_Redfish_zipped.json.gz"), 0);
    const size_t registryPuts = putsTo("/registrystore/");
    EXPECT_EQ(adapter->registerMessageRegistries(), 1);
    EXPECT_EQ(putsTo("/registrystore/"), registryPuts);
    EXPECT_TRUE(log->has(
        "ERROR", "Could not open the file /opt/kiv/bin/../data/KIVRegistryEN_Redfish_zipped.json.gz"));
}

// The SMBIOS table is read once per process: each case asks in a child.
TEST_F(RISAdapter, TpmCountsAsEnabledWhenTheOemSecurityFlagIsSet)
{
    // The security byte is the fifth of seven bytes that follow 31 bytes of filler. The piece is
    // built from a list of characters because a zero byte inside a string literal would end the
    // string early.
    auto record = [](uint8_t securityByte) {
        std::string table = std::string(31, 'E');
        table +=
            std::string({'\xe0', '\x07', '\x01', '\x00', static_cast<char>(securityByte), '\x00', '\x00'});
        table += std::string(2, '\0');
        return table;
    };
    struct Case {
        const char* name;
        std::string device;  // empty: no device file
        // The expected value is also the child's exit status: 0 means enabled and 1 not enabled.
        // The byte 0x04 is not zero and still gives 1, so the flag is tested as a bit and not as
        // "anything set". A missing table counts as not enabled.
        int result;
    } cases[] = {{"flag set", record(0x01), 0}, {"flag clear", record(0x04), 1}, {"no table", "", 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.device.empty())
            unlink(Smbios::kDevicePath);
        else
            kivtest::writeFile(Smbios::kDevicePath, k.device);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CRISAdapter adapter(QString(), false, true);
            // _exit carries the answer to the parent and skips exit handlers, the flushing of
            // inherited buffers and the destructors, so the child does not act on test state that
            // belongs to the parent.
            _exit(adapter.isTpmEnabled());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Without this check a child killed by a signal could be taken for one that answered.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k.result);
    }
}

TEST_F(RISAdapter, CopiesShareTheLockTheClientAndTheCryptoObject)
{
    auto adapter = make();
    // The exchange comes before the copy because a client is created by the first exchange; only a
    // client that already exists can be shared.
    ASSERT_EQ(get(*adapter, QString::fromLatin1(kSystem)), 0);
    CCryptoInterfaceLinux* crypto = adapter->renewCryptoInterface();
    ASSERT_TRUE(adapter->client());
    EXPECT_EQ(lockDescriptors(), 1);
    {
        CRISAdapter copy(*adapter);
        EXPECT_EQ(copy.lockDescriptor(), adapter->lockDescriptor());
        EXPECT_EQ(copy.client(), adapter->client());
        EXPECT_EQ(copy.cryptoInterface(), crypto);
        EXPECT_EQ(get(copy, QString::fromLatin1(kSystem)), 0);
        // The copy opened nothing of its own: both objects work through the same descriptor.
        EXPECT_EQ(lockDescriptors(), 1);
    }
    // The copy is gone; what it shared stays.
    EXPECT_EQ(lockDescriptors(), 1);
    EXPECT_EQ(get(*adapter, QString::fromLatin1(kSystem)), 0);
    // Uses the crypto object after the copy has been destroyed, which would go wrong if the copy
    // had released it.
    EXPECT_EQ(adapter->cryptoInterface()->generateKey(0), 0);
    EXPECT_EQ(logins(), 1) << "one client, one login";

    // A copy made before any exchange creates a client of its own.
    auto fresh = make();
    CRISAdapter early(*fresh);
    // One descriptor belongs to the first adapter and one is shared by fresh and its copy.
    EXPECT_EQ(lockDescriptors(), 2);
    ASSERT_EQ(get(*fresh, QString::fromLatin1(kSystem)), 0);
    ASSERT_EQ(get(early, QString::fromLatin1(kSystem)), 0);
    EXPECT_NE(early.client(), fresh->client());
    // One login from the first part and one for each of the two separate clients.
    EXPECT_EQ(logins(), 3);
    fresh.reset();
    EXPECT_EQ(get(early, QString::fromLatin1(kSystem)), 0) << "the copy's own client outlives the original";
    EXPECT_EQ(early.lock(), 0) << "and the shared descriptor";
    EXPECT_EQ(early.unlock(), 0);
    adapter.reset();
    // With both originals gone, the descriptor that remains is the one the copy still holds.
    EXPECT_EQ(lockDescriptors(), 1);
}

TEST_F(RISAdapter, CredentialsAndCertificateHandOvers)
{
    auto adapter = make();
    adapter->setZemCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
    EXPECT_FALSE(adapter->isClientReady());
    EXPECT_EQ(logins(), 0) << "a hand-over alone does not reach the processor";
    EXPECT_EQ(get(*adapter, QString::fromLatin1(kSystem)), 0);
    EXPECT_TRUE(adapter->isClientReady());
    EXPECT_EQ(logins(), 1) << "the first exchange creates the client, which logs in";
    // The client is already logged in, so changed credentials cause no new login; they are only
    // stored, and read back below.
    adapter->setZemCredentials(QString::fromLatin1(kUser), QStringLiteral("another"));
    EXPECT_EQ(logins(), 1) << "a later one only hands the values over";
    QString user, password;
    adapter->getZemCredentials(user, password);
    EXPECT_EQ(password.toStdString(), "another");
    EXPECT_EQ(log->text().find("another"), std::string::npos) << "no secret reaches the log";

    // The session is renewed in Production only.
    adapter->refreshSession();
    EXPECT_EQ(logins(), 2);
    // The count of 2 from the renewal before stays the same after the state changes, so the second
    // refreshSession() does nothing.
    setSecurityState(resttest::kHighSecurity);
    adapter->refreshSession();
    EXPECT_EQ(logins(), 2);

    // A certificate login in High Security: a type-6 record, accepted by the
    // processor as one of its client certificates.
    kivtest::TempDir dir;
    const std::string base = dir.file("client");
    // Makes a throwaway self-signed certificate with an unencrypted key. Its text is then entered
    // in the simulator's list of client certificates, without which the login would have nothing
    // to match.
    kivtest::CommandResult made =
        kivtest::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kiv -keyout " + base +
                     ".key -out " + base + ".pem 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    setState("processor.clientCertificates", "[" + resttest::quoted(kivtest::readFile(base + ".pem")) + "]");
    auto secured = make();
    // Counted before the hand-over, so the two later checks can tell the steps apart: the number
    // is unchanged after setZemCertificate and one higher after the first exchange.
    const size_t certificateLogins = requestsOf(0x014A).size();
    secured->setZemCertificate(QString::fromStdString(base + ".pem"), QString::fromStdString(base + ".key"),
                               QString());
    EXPECT_EQ(requestsOf(0x014A).size(), certificateLogins) << "the hand-over alone logs in nowhere";
    const size_t posts = sessionPosts();
    EXPECT_EQ(get(*secured, QString::fromLatin1(kSystem)), 0);
    EXPECT_TRUE(log->has("INFO", "Passing available Zem certificate to login"));
    EXPECT_EQ(requestsOf(0x014A).size(), certificateLogins + 1);
    EXPECT_EQ(sessionPosts(), posts) << "the channel's session serves, no session POST";
}

TEST_F(RISAdapter, ComponentDownload)
{
    auto adapter = make();
    kivtest::TempDir dir;
    // Random content makes a lost, repeated or swapped piece show up in the checksum, which
    // uniform bytes could hide.
    ASSERT_EQ(kivtest::run("head -c 7000 /dev/urandom > " + dir.file("source")).exitCode, 0);
    const std::string source = kivtest::readFile(dir.file("source"));
    std::string hexText;
    static const char digits[] = "0123456789abcdef";
    // The simulator takes its files as JSON, so each byte is written as two hex digits. The byte
    // 0x3f, for example, gives 63 >> 4 = 3 and 63 & 15 = 15, hence "3f".
    for (unsigned char c : source) {
        hexText += digits[c >> 4];
        hexText += digits[c & 15];
    }
    merge(R"({"repository":{"files":{"comp-1.2.zip":{"hex":")" + hexText + R"("}}}})");
    const std::string destination = dir.file("comp-1.2.zip");
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("comp-1.2.zip"), QString::fromStdString(destination)),
              0);
    kivtest::CommandResult sums =
        kivtest::run("sha256sum < " + dir.file("source") + "; sha256sum < " + destination);
    ASSERT_EQ(sums.output.size() % 2, 0u);
    // Both sums are read from standard input, so the two output lines have the same length and no
    // file name. Equal halves of the output therefore mean equal files.
    EXPECT_EQ(sums.output.substr(0, sums.output.size() / 2), sums.output.substr(sums.output.size() / 2));
    EXPECT_GE(requestsOf(0x0129).size(), 4u) << "several pieces";
    EXPECT_TRUE(
        log->has("INFO", "Component to be downloaded is comp-1.2.zip and destLocation is " + destination));

    // Destinations that would write elsewhere are refused before anything is sent.
    const size_t transfers = requestsOf(0x0129).size();
    // Covers an empty path, a directory in place of a file, parent steps at the start and deeper
    // in the path, control characters, and a bare "..".
    for (const std::string& hostile :
         {std::string(""), dir.path() + "/", dir.path() + "/../x.zip", dir.path() + "/sub/../../x.zip",
          dir.path() + "/x\n.zip", dir.path() + "/x\x1b.zip", std::string("..")}) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(adapter->downloadComponent(QStringLiteral("comp-1.2.zip"), QString::fromStdString(hostile)),
                  1);
        QString etag;
        QByteArray ignored;
        // The same destination is given straight to the client, so the refusal is proved there as
        // well and not only in the adapter around it. The client exists because of the download
        // above.
        EXPECT_EQ(adapter->client()->executeRedfishCall(QStringLiteral("downloadcomp"),
                                                        QStringLiteral("comp-1.2.zip"),
                                                        QString::fromStdString(hostile), ignored, etag, 0),
                  1);
    }
    EXPECT_EQ(requestsOf(0x0129).size(), transfers);
    EXPECT_FALSE(kivtest::fileExists("/tmp/x.zip"));
}

// Last: the channel security remembers the first generation it learns for the
// whole process, and the other tests of this program need generation 5.
TEST_F(RISAdapter, VersionCheck)
{
    auto adapter = make();
    // For generation 4 the limit lies between 2.29, which gives 25, and 2.30, which gives 0.
    // Version 1.99 is too old in spite of its larger minor number. Generation 5 passes with 1.0,
    // and generation 6 gives 1 whatever its firmware.
    struct Case {
        int generationNumber, major, minor;
        int check;
    } cases[] = {{4, 2, 29, 25}, {4, 2, 30, 0}, {5, 1, 0, 0}, {6, 2, 30, 1}, {4, 1, 99, 25}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.generationNumber) + " " + std::to_string(k.major) + "." +
                     std::to_string(k.minor));
        setState("processor.generationNumber", std::to_string(k.generationNumber));
        merge(R"({"processor":{"firmware":{"major":)" + std::to_string(k.major) + R"(,"minor":)" +
              std::to_string(k.minor) + "}}}");
        EXPECT_EQ(adapter->checkZemVersion(), k.check);
        int generation = 0;
        float version = 0;
        // Firmware that is too old is still read without error, so a check of 25 goes with 0 here.
        // Only the generation that is not accepted makes the reading itself fail.
        EXPECT_EQ(adapter->getZemVersion(generation, version, true), k.check == 1 ? 1 : 0)
            << "without session";
        if (k.check != 1) {
            EXPECT_EQ(generation, k.generationNumber);
        }
    }
    QString securityState;
    EXPECT_EQ(adapter->getZemSecurityMode(securityState), 0);
    EXPECT_EQ(securityState.toStdString(), "Production");
}

}  // namespace
