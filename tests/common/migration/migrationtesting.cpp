/*
 * Builds the files and databases that a previous installation would leave, and reads back what a
 * migration made of them. Databases are written through the same process-wide connection pool the
 * migration uses, so makeDatabase clears it afterwards and the fixture clears it around each test.
 * Passwords get the prefix "pw-", which TearDown searches for in the captured log.
 */
#include "migrationtesting.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include "database/dbconnectionpool.h"
#include "platform/global.h"
#include "records/kivzemdetails.h"

namespace migrationtest {

std::string recordJson(const std::string& username, const std::string& version)
{
    CKIVZemDetails record;
    record.setString("username", QString::fromStdString(username));
    record.setString("password", QString::fromStdString("pw-" + username));
    record.setString("kivversionDB", QString::fromStdString(version));
    record.setBool("isread", true);
    return record.toJson().toStdString();
}

void writeRecord(const std::string& path, const std::string& username, const std::string& version)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    kivtest::writeFile(path, recordJson(username, version));
}

void makeDatabase(const std::string& path, const std::string& username, const std::string& version)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    CDBConnectionPool* pool = CDBConnectionPool::instance();
    // The pool must point at the new file before the tables are created and the record is saved.
    pool->setDatabase(QString::fromStdString(path));
    CHIntent::createTables();
    if (!username.empty()) {
        CKIVZemDetails record;
        record.setString("username", QString::fromStdString(username));
        record.setString("password", QString::fromStdString("pw-" + username));
        record.setString("kivversionDB", QString::fromStdString(version));
        record.setLongLong("providertype", 3);
        record.setBool("isread", true);
        ASSERT_GT(record.save(), 0);
    }
    // Otherwise the tests would find the pool still pointing at this database.
    pool->clear();
}

std::string jq(const std::string& path, const std::string& filter)
{
    const kivtest::CommandResult result =
        kivtest::run("jq -S -r " + kivtest::shellQuote(filter) + " " + kivtest::shellQuote(path) + " 2>&1");
    // A missing or malformed file gives a fixed text, so it cannot pass for an empty value.
    return result.exitCode == 0 ? result.output : "jq failed";
}

bool isDirectory(const std::string& path)
{
    // stat follows links, so a link to a directory counts as one.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void linkVitalToRunningDirectory()
{
    // The link target is relative and resolves beside the link, to /opt/kiv/2_9_1_0.
    ASSERT_EQ(
        kivtest::run("rm -rf " + VITAL + " && mkdir -p " + RUNNING_DIRECTORY + " && ln -s 2_9_1_0 " + VITAL)
            .exitCode,
        0);
}

std::string poolDatabase()
{
    return CDBConnectionPool::instance()->database().toStdString();
}

void MigrationFixture::SetUp()
{
    ASSERT_TRUE(kivtest::inSandbox());
    CGlobal::logDirectory.setPath("/opt/kiv/tmp");
    CGlobal::applicationDirectory.setPath("/opt/kiv/bin");
    CDBConnectionPool::instance()->clear();
}

void MigrationFixture::TearDown()
{
    // Nothing a migration logs may hold a credential.
    EXPECT_EQ(log.text().find("pw-"), std::string::npos) << log.text();
    CDBConnectionPool::instance()->clear();
}

}  // namespace migrationtest
