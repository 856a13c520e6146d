// Shared pieces of the migration tests: the fixed paths, a fixture with a
// capturing logger, and the fixtures an installation leaves: record files,
// databases made by the persistence layer, version directories.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "support/logcapture.h"
#include "support/testsupport.h"

namespace migrationtest {

const std::string VITAL = "/opt/kiv/vital";
const std::string RECORD_FILE = "/opt/kiv/vital/CKIVZemDetails.json";
const std::string TOOL_DATABASE = "/opt/kiv/vital/kiv.pdb";
const std::string VERSION_FILE = "/opt/kiv/tmp/kivversion.txt";
const std::string RUNNING_DIRECTORY = "/opt/kiv/2_9_1_0";

// A credentials record as its JSON form, with a user name and a version.
std::string recordJson(const std::string& username, const std::string& version);
// Writes such a record file (the directory is created).
void writeRecord(const std::string& path, const std::string& username, const std::string& version);
// A database made by the persistence layer with the tables of every
// registered class and, with a user name, one record of "localzem".
void makeDatabase(const std::string& path, const std::string& username = "", const std::string& version = "");
// A jq filter's raw output on a file ("jq failed" when jq fails).
std::string jq(const std::string& path, const std::string& filter);
bool isDirectory(const std::string& path);
// The record file in /opt/kiv/vital and the tool database in
// /opt/kiv/2_9_1_0, as an installation with that layout has them.
void linkVitalToRunningDirectory();
// The database the pool points at ("" for none).
std::string poolDatabase();

class MigrationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    kivtest::LogCapture log;
};

}  // namespace migrationtest
