// Metadata files in the real /opt/kiv/vital: whole-file replacement, mode
// 0600, reading back, removal, failures that leave the old record in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <atomic>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/global.h"
#include "support/testsupport.h"

namespace {

// The tests write, load and remove records in this fixed directory, then check the reported
// results against the bytes, mode and names left on disk. It is the path that
// CHIntent::metadataPath builds, so a test cannot point the code elsewhere. The trailing slash
// lets a file name be appended directly.
const std::string vital = "/opt/kiv/vital/";

// Gives each test a real logger whose file lies in a temporary directory, so that log() can check
// what was reported. The directory is a member, so it outlives the logger, which TearDown destroys
// first.
class MetadataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so outside the sandbox no test
        // touches the real directory.
        ASSERT_TRUE(kivtest::inSandbox());
        CGlobal::globalLogger = new CLogger("Global", true, 3);
        CGlobal::globalLogger->init();
        CGlobal::globalLogFile = QString::fromStdString(logs.file("kiv_1.log"));
        CGlobal::globalLogger->addLogFile(CGlobal::globalLogFile, "KIV Log");
    }
    void TearDown() override { CGlobal::destroyLogger(); }

    // The mask drops the file type and keeps the permission bits: 0100600 gives 0600. A failed
    // stat gives -1, which no expected mode can equal.
    static int mode(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    }
    // Hidden and System are included so that a leftover temporary file shows up even if its name
    // starts with a dot.
    static QStringList vitalEntries()
    {
        return QDir(QString::fromStdString(vital)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    std::string log() const { return kivtest::readFile(logs.file("kiv_1.log")); }

    kivtest::TempDir logs;
};

TEST_F(MetadataFiles, WriteReplacesWholeFileWithMode0600AndReadsBack)
{
    EXPECT_EQ(CHIntent::metadataPath("CKIVData"), "/opt/kiv/vital/CKIVData.json");
    // An existing file with mode 0644 is put in place first, so the later 0600 check passes only
    // if the write changes the mode too.
    kivtest::writeFile(vital + "CKIVData.json", "old and longer content than the new one will be......");
    ::chmod((vital + "CKIVData.json").c_str(), 0644);

    HSharedPtr record(new CHIntent("CKIVData"));
    record->setString("user", "admin");
    record->setLongLong("port", 443);
    record->setStringList("hosts", {"a", "b"});
    // Set so that the check after loading can show that h_id does not come back.
    record->setInt("h_id", 4);
    bool ok = false;
    CHIntent::writeMetadata(record, "CKIVData", ok);
    ASSERT_TRUE(ok);
    // The file holds exactly the JSON text, with no added newline and no rest of the old content.
    EXPECT_EQ(kivtest::readFile(vital + "CKIVData.json"), record->toJson().toStdString());
    EXPECT_EQ(mode(vital + "CKIVData.json"), 0600);
    EXPECT_EQ(vitalEntries(), QStringList{"CKIVData.json"});
    EXPECT_NE(log().find("[INFO]"), std::string::npos);
    EXPECT_NE(log().find("Writing to Metadata in File: /opt/kiv/vital/CKIVData.json"), std::string::npos);

    const HSharedPtr read = CHIntent::loadMetadata("CKIVData", ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(read);
    // The class name is not restored: a record written as CKIVData is read back as "anonymous".
    EXPECT_EQ(read->className(), "anonymous");
    EXPECT_EQ(read->getString("user", ok), "admin");
    EXPECT_EQ(read->getLongLong("port", ok), 443);
    EXPECT_EQ(read->getStringList("hosts", ok), (QStringList{"a", "b"}));
    EXPECT_FALSE(read->hasMember("h_id"));

    CHIntent::writeMetadata(HSharedPtr(), "CKIVData", ok);
    EXPECT_FALSE(ok);

    EXPECT_TRUE(CHIntent::removeMetadata("CKIVData"));
    EXPECT_FALSE(kivtest::fileExists(vital + "CKIVData.json"));
    // Removing a record that is already gone counts as success, so callers need not check first.
    EXPECT_TRUE(CHIntent::removeMetadata("CKIVData"));
}

TEST_F(MetadataFiles, LoadTellsAbsentFromEmptyRecords)
{
    bool ok = true;
    EXPECT_TRUE(CHIntent::loadMetadata("Missing", ok).isNull());
    EXPECT_FALSE(ok);
    // Empty text, an array and plain text are not records and load as null. An empty object is a
    // valid record without members, also after a comment line.
    const struct {
        const char* content;
        bool ok;
    } cases[] = {{"", false}, {"[1, 2]", false}, {"not json", false}, {"{}", true}, {" // note\n{}", true}};
    for (const auto& c : cases) {
        kivtest::writeFile(vital + "Record.json", c.content);
        // Starts as the opposite of the expected value, so a load that leaves ok untouched fails
        // the test.
        ok = !c.ok;
        const HSharedPtr read = CHIntent::loadMetadata("Record", ok);
        EXPECT_EQ(ok, c.ok) << c.content;
        EXPECT_EQ(read.isNull(), !c.ok) << c.content;
        if (read) {
            EXPECT_TRUE(read->memberNames().isEmpty()) << c.content;
        }
    }
}

TEST_F(MetadataFiles, FailedWriteKeepsTheOldRecordAndLeavesNoTemporaryFile)
{
    // The 16 KiB file system makes the large write run out of space: the value alone has 262144
    // characters. It also covers the files already in the directory, so the listing below shows
    // only this test's own.
    ASSERT_EQ(kivtest::run("mount -t tmpfs -o size=16k tmpfs /opt/kiv/vital").exitCode, 0);
    HSharedPtr record(new CHIntent("CKIVSettingsData"));
    record->setString("value", "small");
    bool ok = false;
    CHIntent::writeMetadata(record, "CKIVSettingsData", ok);
    ASSERT_TRUE(ok);
    const std::string before = kivtest::readFile(vital + "CKIVSettingsData.json");

    // Far more than the file system holds.
    record->setString("value", QString(256 * 1024, QLatin1Char('x')));
    CHIntent::writeMetadata(record, "CKIVSettingsData", ok);
    EXPECT_FALSE(ok);
    // The failed write may neither cut the old file short nor leave a partial one beside it.
    EXPECT_EQ(kivtest::readFile(vital + "CKIVSettingsData.json"), before);
    EXPECT_EQ(vitalEntries(), QStringList{"CKIVSettingsData.json"});
    EXPECT_NE(log().find("[ERROR]"), std::string::npos);
    EXPECT_NE(log().find("/opt/kiv/vital/CKIVSettingsData.json"), std::string::npos);

    CHIntent::writeMetadata(record, "no/such/directory", ok);
    EXPECT_FALSE(ok);
    // Uncovers the original directory again.
    kivtest::run("umount /opt/kiv/vital");
}

TEST_F(MetadataFiles, ConcurrentWritersNeverShowAHalfWrittenRecord)
{
    std::atomic<bool> failed{false};
    std::atomic<int> writersLeft{4};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 4; ++writer) {
        threads.emplace_back([writer, &failed, &writersLeft] {
            HSharedPtr record(new CHIntent("CYRData"));
            // Each writer fills the payload with its own letter, 'a' to 'd', so a mix of two
            // writes shows as two letters and a cut one as a shorter text.
            record->setString("payload", QString(20000, QLatin1Char('a' + writer)));
            for (int i = 0; i < 40; ++i) {
                bool ok = false;
                record->setLongLong("round", i);
                CHIntent::writeMetadata(record, "CYRData", ok);
                if (!ok)
                    failed = true;
            }
            --writersLeft;
        });
    }
    int loads = 0;
    int complete = 0;
    // Reads while writers run. The second condition keeps the loop going until one load succeeds,
    // even if the writers finish before that.
    while (writersLeft > 0 || loads == 0) {
        bool ok = false;
        const HSharedPtr read = CHIntent::loadMetadata("CYRData", ok);
        if (!ok)
            continue;  // not written yet
        ++loads;
        const QString payload = read->getString("payload", ok);
        // The size is tested first because at(0) needs a non-empty string.
        if (payload.size() == 20000 && payload.count(payload.at(0)) == 20000 && read->hasMember("round"))
            ++complete;
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    EXPECT_GT(loads, 0);
    EXPECT_EQ(complete, loads);
    // After 160 writes from four threads only the record itself remains.
    EXPECT_EQ(vitalEntries(), QStringList{"CYRData.json"});
}

}  // namespace
