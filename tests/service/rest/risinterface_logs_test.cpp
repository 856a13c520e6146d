// The offline log gathering against the simulator's BLOB store: a planted log
// script names an archive of a chosen size, which is read back from the store
// in its chunks; the order of the store's deletes and creates; the failures
// and their zero count; the private local files; the gatherer the exit step
// takes.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interfacefixture.h"
#include "rest/offlineloggatherer.h"
#include "updatemanager/qvloqadapter.h"

namespace {

using namespace resttest;

// The entry under this key holds the number of chunks as decimal text, and the chunks lie under
// kChunk plus an index from 0. Two chunks give the count "2" and the indexes 0 and 1.
const char kCount[] = "FWU_QVLOQDETAILLOG_NCHUNKS";
const std::string kChunk = "FWU_QVLOQDETAILLOG_CHUNK";
const std::string kBase = "/opt/kiv/tmp/stagingdirectory";
const std::string kApplication = "/opt/kiv/bin";
const std::string kScenario = "/run/kivgatherlogs";
const int kChunkSize = 15280;

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
// calling test is marked as failed but goes on.
void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// Two lower-case digits for each byte, the form in which the simulator's state holds entries; the
// text "2" becomes "32". The loop variable is unsigned because a negative char would index before
// the digit table.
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

// Bytes that differ from chunk to chunk.
std::string archiveOf(size_t size, unsigned seed = 7)
{
    std::string bytes(size, '\0');
    // The quotient i / kChunkSize shifts the pattern by one from chunk to chunk. With seed 7, byte
    // 0 is 7 and byte 15280, the first of chunk 1, is 214, so swapped or repeated chunks do not
    // compare equal.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed + i / kChunkSize) % 251);
    return bytes;
}

// The store's creates and deletes as "create KEY" / "delete KEY".
using Steps = std::vector<std::string>;

// A test hands an archive to gather(), then compares store() for the content and steps() for the
// order in which the keys were deleted and created. expectNoLocalFiles() checks the disk side of
// the same run.
class OfflineLogs : public InterfaceTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        // The log script is looked for in this directory, so it has to be planted there too.
        CGlobal::applicationDirectory.setPath(QString::fromStdString(kApplication));
        // The log script copies the scenario's archive, or makes a sparse one
        // of the size in "sparse".
        sh("mkdir -p " + kBase + " " + kScenario + " && rm -f " + kScenario + "/* /tmp/chunknumber");
        // $$ is the process number of the shell, so each run makes an archive of a new name, and
        // the last line of output tells that name. The name has no directory, so the archive lands
        // where the script is run.
        kivtest::writeFile(kApplication + "/gatherlogs.sh",
                           "#!/bin/sh\nname=LOQ_KIV_Logs_$$.tar.gz\n"
                           "if [ -f " +
                               kScenario + "/sparse ]; then truncate -s \"$(cat " + kScenario +
                               "/sparse)\" \"$name\"; else cp " + kScenario +
                               "/archive \"$name\"; fi\n"
                               "echo \"Logs are saved in $name\"\n");
        sh("chmod 0755 " + kApplication + "/gatherlogs.sh");
        setState("blobStore.namespaces.tmp", "{}");
        sim->expectOk(R"({"cmd":"clear"})");
    }
    void TearDown() override
    {
        // Faults planted by a test must not reach the next one, so they are dropped before the
        // base class takes the rest down.
        sim->expectOk(R"({"cmd":"clear"})");
        sh("rm -f " + kApplication + "/gatherlogs.sh");
        InterfaceTest::TearDown();
    }

    int gather(const std::string& archive)
    {
        kivtest::writeFile(kScenario + "/archive", archive);
        return gatherNow();
    }
    int gatherNow()
    {
        // Remembers how many requests there were before the run, so that steps() reports just this
        // run and not the planting or an earlier gathering.
        m_requests = SimControl::requests().size();
        return cache->gatherOfflineLogs(QString::fromStdString(kBase), QStringLiteral("Error"),
                                        &CQVLOQAdapter::gatherOfflineArchive);
    }
    // The store's entries of "tmp": key -> hex.
    std::map<std::string, std::string> store()
    {
        std::map<std::string, std::string> out;
        const Json::Value tmp = state("blobStore.namespaces.tmp");
        for (const std::string& key : tmp.getMemberNames())
            out[key] = tmp[key]["hex"].asString();
        return out;
    }
    void plantEntry(const std::string& key, const std::string& bytes)
    {
        // Merging adds one key and leaves the others in the namespace, so a count and several
        // chunks can be planted one after another.
        merge(R"({"blobStore":{"namespaces":{"tmp":{")" + key + R"(":{"hex":")" + hex(bytes) + R"("}}}}})");
    }
    Steps steps() const
    {
        Steps out;
        const std::vector<Json::Value> all = SimControl::requests();
        for (size_t i = m_requests; i < all.size(); ++i) {
            const std::string op = all[i]["op"].asString();
            // The mask drops the top bit of a 16-bit command, so 0x811C is taken as 0x011C as
            // well. Operations other than create and delete are left out of the list.
            if ((all[i]["command"].asUInt() & 0x7FFF) == 0x011C && (op == "create" || op == "delete"))
                out.push_back(op + " " + all[i]["blobKey"].asString());
        }
        return out;
    }
    // Nothing local stays behind: no count or chunk file, no archive.
    void expectNoLocalFiles(bool archiveKept = false)
    {
        // The output is compared and not the exit code, because grep also exits with a non-zero
        // code when it simply finds nothing.
        EXPECT_EQ(kivtest::run("ls -A /opt/kiv/tmp | grep chunknumber").output, "");
        EXPECT_EQ(kivtest::run("ls -A " + kBase).output, "");
        EXPECT_FALSE(kivtest::fileExists("/tmp/chunknumber"));
        EXPECT_EQ(kivtest::run("ls " + kApplication + " | grep -c LOQ_KIV_Logs").output,
                  archiveKept ? "1\n" : "0\n");
    }
    // A count of 3 uses up the three tries of one write and lets a later write of the same key
    // through, as the revert of the count needs. The tests give 0 where the write has to go on
    // failing.
    void faultOn(const std::string& key, int count)
    {
        fault(R"("kind":"blob-status","op":1,"status":222,"count":)" + std::to_string(count) + R"(,"key":")" +
              key + R"(")");
    }

private:
    size_t m_requests = 0;
};

TEST_F(OfflineLogs, ArchiveIsCutIntoChunks)
{
    // The number of chunks is size / 15280 + 1 in whole numbers: 15279 gives 1, 15280 gives 2 and
    // 30561 gives 3. An exact multiple therefore ends with an empty chunk.
    const struct {
        size_t size;
        int chunks;
    } cases[] = {{15279, 1}, {15280, 2}, {30561, 3}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        setState("blobStore.namespaces.tmp", "{}");
        const std::string archive = archiveOf(c.size);
        ASSERT_EQ(gather(archive), 0);
        // The count is created first and then the chunks in rising order. The store is emptied for
        // each size, so no deletes are expected.
        std::map<std::string, std::string> expected{{kCount, hex(std::to_string(c.chunks))}};
        Steps order{std::string("create ") + kCount};
        for (int i = 0; i < c.chunks; ++i) {
            // For 15280 bytes, chunk 1 starts at 15280, which is the end of the archive, and
            // substr() gives an empty text. A start beyond the end would throw, which std::min
            // rules out.
            expected[kChunk + std::to_string(i)] =
                hex(archive.substr(std::min(archive.size(), size_t(i) * kChunkSize), kChunkSize));
            order.push_back("create " + kChunk + std::to_string(i));
        }
        EXPECT_EQ(store(), expected);
        EXPECT_EQ(steps(), order);
        EXPECT_TRUE(log->has("INFO", "The Number of chunks to be written is " + std::to_string(c.chunks)));
        expectNoLocalFiles();
    }
    EXPECT_TRUE(log->has("INFO", "Reading from original file failed")) << "the empty last chunk";
    EXPECT_TRUE(
        log->has("INFO", "The Logs have been correctly written onto the blob. Gatherlogs successful."));
}

TEST_F(OfflineLogs, EarlierKeysAreReplacedAndLaterOnesKept)
{
    // An earlier single chunk: the store does not create over it, so it goes first.
    plantEntry(kChunk + "0", "old");
    plantEntry(kCount, "1");
    const std::string small = archiveOf(100, 3);
    ASSERT_EQ(gather(small), 0);
    EXPECT_EQ(store()[kChunk + "0"], hex(small));
    // The delete of each key comes directly before its create, and the count is replaced before
    // the chunk is touched.
    EXPECT_EQ(steps(), (Steps{std::string("delete ") + kCount, std::string("create ") + kCount,
                              "delete " + kChunk + "0", "create " + kChunk + "0"}));

    // Five older chunks, two new ones: 2 to 4 stay as they were.
    setState("blobStore.namespaces.tmp", "{}");
    plantEntry(kCount, "5");
    for (int i = 0; i < 5; ++i)
        plantEntry(kChunk + std::to_string(i), "old " + std::to_string(i));
    // 20000 bytes make a full chunk of 15280 and a second of 4720.
    const std::string archive = archiveOf(20000);
    ASSERT_EQ(gather(archive), 0);
    std::map<std::string, std::string> now = store();
    // The new count is what limits the valid chunks: with 2, the entries 2 to 4 are still in the
    // store but no longer belong to the archive.
    EXPECT_EQ(now[kCount], hex("2"));
    EXPECT_EQ(now[kChunk + "0"], hex(archive.substr(0, kChunkSize)));
    EXPECT_EQ(now[kChunk + "1"], hex(archive.substr(kChunkSize)));
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(now[kChunk + std::to_string(i)], hex("old " + std::to_string(i)));
    EXPECT_EQ(steps(), (Steps{std::string("delete ") + kCount, std::string("create ") + kCount,
                              "delete " + kChunk + "0", "create " + kChunk + "0", "delete " + kChunk + "1",
                              "create " + kChunk + "1"}));
    expectNoLocalFiles();
}

TEST_F(OfflineLogs, FailedWritesLeaveAZeroCount)
{
    // The count write fails all three tries: the revert writes "0", and the
    // archive stays for a later look.
    faultOn(kCount, 3);
    EXPECT_EQ(gather(archiveOf(40000)), 1);
    EXPECT_EQ(store(), (std::map<std::string, std::string>{{kCount, hex("0")}}));
    EXPECT_TRUE(log->has("INFO", "Successfully reverted the content from Blob data."));
    expectNoLocalFiles(true);
    // The archive kept by the failed count write has to go, or the later checks would find it in
    // the application directory.
    sh("rm -f " + kApplication + "/*LOQ_KIV_Logs_*");

    // Chunk 1 of 3: chunk 0 stays written, the count written before becomes "0".
    faultOn(kChunk + "1", 0);
    // 40000 bytes make three chunks: two of 15280 and one of 9440.
    const std::string archive = archiveOf(40000);
    EXPECT_EQ(gather(archive), 63);
    // Chunk 0 is not taken back. The zero count alone marks the store as holding no usable
    // archive, and chunk 2 is never written once chunk 1 has failed.
    EXPECT_EQ(store(), (std::map<std::string, std::string>{
                           {kCount, hex("0")}, {kChunk + "0", hex(archive.substr(0, kChunkSize))}}));
    EXPECT_TRUE(log->has("ERROR",
                         "The write operation numbered 1 has failed. Reverting changes, Gatherlogs "
                         "operation failed"));
    EXPECT_TRUE(
        log->has("ERROR", "Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
    EXPECT_FALSE(
        log->has("ERROR", "Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    expectNoLocalFiles();

    // A single chunk that cannot be written.
    sim->expectOk(R"({"cmd":"clear"})");
    setState("blobStore.namespaces.tmp", "{}");
    faultOn(kChunk + "0", 0);
    EXPECT_EQ(gather(archiveOf(10)), 63);
    EXPECT_EQ(store(), (std::map<std::string, std::string>{{kCount, hex("0")}}));
    // The message for a single chunk carries no chunk number, unlike the one for several chunks
    // above.
    EXPECT_TRUE(
        log->has("ERROR", "The write operation has failed. Reverting changes, Gatherlogs operation failed"));
    expectNoLocalFiles();
}

TEST_F(OfflineLogs, NothingIsWrittenWithoutAUsableArchive)
{
    plantEntry(kCount, "3");
    // The planted count must survive all four failures below, so the store is compared with this
    // copy at the end: an early failure may not even write the zero count.
    const std::map<std::string, std::string> before = store();

    EXPECT_EQ(gather(""), 61);
    EXPECT_TRUE(log->has(
        "ERROR", "The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
    EXPECT_TRUE(steps().empty());
    expectNoLocalFiles();

    // One byte beyond the signed 32-bit count (a sparse file).
    kivtest::writeFile(kScenario + "/sparse", "2147483648");
    EXPECT_EQ(gatherNow(), 63);
    EXPECT_TRUE(steps().empty());
    expectNoLocalFiles();
    // The script prefers "sparse" over the archive, so the next gather() would otherwise still get
    // the oversized file.
    sh("rm " + kScenario + "/sparse");

    // No place for the count file.
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/missing"));
    EXPECT_EQ(gather("abc"), 62);
    // The directory is shared by the whole process, so it is set back before anything else runs.
    // The EXPECT above does not end the test on failure, so this line is reached either way.
    CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
    EXPECT_TRUE(steps().empty());
    expectNoLocalFiles();

    sh("rm " + kApplication + "/gatherlogs.sh");
    EXPECT_EQ(gather("abc"), 1);
    EXPECT_TRUE(log->has("ERROR", "Unable to gatherlogs"));
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(store(), before);
}

TEST_F(OfflineLogs, TheArchiveStepGetsTheLabelAndTheDirectory)
{
    const std::string made = kApplication + "/Error_made.tar.gz";
    // The step first reports failure and then success. The failing round leaves the path unset, so
    // nothing may be written and the file at that place has to stay.
    for (bool archived : {false, true}) {
        SCOPED_TRACE(archived);
        setState("blobStore.namespaces.tmp", "{}");
        kivtest::writeFile(made, "packed");
        std::vector<std::string> seen;
        const CRISInterface::LogArchiveStep step = [&](const QString& prefix, const QString& directory,
                                                       QString& archivePath) {
            seen.push_back(prefix.toStdString() + " " + directory.toStdString());
            if (archived)
                archivePath = QString::fromStdString(made);
            return archived;
        };
        EXPECT_EQ(cache->gatherOfflineLogs(QString::fromStdString(kBase), QStringLiteral("Error"), step),
                  archived ? 0 : 1);
        EXPECT_EQ(seen, (std::vector<std::string>{"Error " + kBase}));
        // "packed" is 6 bytes and fits one chunk, so success leaves two entries: the count and
        // chunk 0.
        EXPECT_EQ(store().size(), archived ? 2u : 0u);
        EXPECT_EQ(kivtest::fileExists(made), !archived) << "a handed archive is removed once written";
    }
    sh("rm -f " + made);
    EXPECT_TRUE(log->has("ERROR", "Unable to gatherlogs"));
}

TEST_F(OfflineLogs, ExitStepGathersThroughItsOwnAdapter)
{
    // 16000 bytes are 15280 and 720, so the second chunk shows that the archive was cut and not
    // just stored as one piece.
    const std::string archive = archiveOf(16000);
    kivtest::writeFile(kScenario + "/archive", archive);
    // The gatherer is registered for the whole process. It brings its own adapter, so this path
    // does not go through the fixture's cache, and it is set back to null below so that no later
    // test runs it.
    CGlobal::setOfflineLogGatherer([](const QString& application, bool isRedfish, bool miniIso,
                                      const QString& directory, const QString& label) {
        return COfflineLogGatherer::gather(application, isRedfish, miniIso, directory, label,
                                           &CQVLOQAdapter::gatherOfflineArchive);
    });
    CGlobal::collectOfflineLogs(QString::fromStdString(kApplication), true, true, false);
    CGlobal::setOfflineLogGatherer(nullptr);
    std::map<std::string, std::string> now = store();
    EXPECT_EQ(now[kCount], hex("2"));
    EXPECT_EQ(now[kChunk + "1"], hex(archive.substr(kChunkSize)));
    EXPECT_TRUE(log->has("INFO", "In gatherlogs(); programName=/opt/kiv/bin/gatherlogs.sh argList=-kivlogs"));
}

}  // namespace
