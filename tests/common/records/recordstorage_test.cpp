// The records in the database: the tables the registry gives them, and saved
// records read back (by class name; checked with the sqlite3 command line).
#include <QString>
#include <set>
#include <sstream>

#include "common/database/dbtesting.h"
#include "recordtesting.h"

namespace {

using recordtest::canonicalJson;
using recordtest::make;

class RecordStorage : public DatabaseTest {};

// Splits on any white space and drops repetitions. The sqlite3 shell prints .tables in padded
// columns, so neither the column layout nor the line breaks may matter. An empty text gives an
// empty set.
std::set<std::string> words(const std::string& text)
{
    std::set<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        result.insert(word);
    return result;
}

// An active record class has two tables, one under its own name and one with the suffix
// _polymorphic; the other classes must have neither.
TEST_F(RecordStorage, ActiveRecordClassesHaveTablesTheOthersNone)
{
    const std::set<std::string> tables = words(sql(".tables"));
    for (const char* name :
         {"CKIVData", "CKIVSettingsData", "CKIVSchedule", "CSystemInventory", "CFailedDependencyComponents",
          "CComponentInventory", "CYRData", "CYRInstallState", "CYRInstallSchedule", "CKIVZemDetails"}) {
        // Whole names are looked up, so CKIVData_polymorphic alone does not pass for CKIVData.
        EXPECT_TRUE(tables.count(name)) << name;
        EXPECT_TRUE(tables.count(std::string(name) + "_polymorphic")) << name;
    }
    // Not registered, or not an active record.
    for (const char* name : {"CKIVInstallationOptions", "CKIVOptionalComponents", "CKIVRebootOptions",
                             "CZEMInstallSetComponent"}) {
        EXPECT_FALSE(tables.count(name)) << name;
        EXPECT_FALSE(tables.count(std::string(name) + "_polymorphic")) << name;
    }
    // The 16 members of the class and the five bookkeeping members make 21 columns, so a member
    // added to CKIVData changes this number.
    EXPECT_EQ(sql("SELECT count(*) FROM pragma_table_info('CKIVData');"), "21\n");
    // A column is named after the member, then _h_ and the type word, so a changed member type
    // also changes the column name.
    EXPECT_EQ(sql("SELECT type FROM pragma_table_info('CKIVData') WHERE name = "
                  "'PollingIntervalInMinutes_h_LONGLONG';"),
              "INTEGER\n");
}

// Saves four kinds of records and reads each back by a query, changing some members first so that
// the values read cannot be mere defaults.
TEST_F(RecordStorage, SavedRecordsReadBackWithTheirChildren)
{
    bool ok = false;
    const std::unique_ptr<CHIntent> tool = make("CKIVData");
    tool->setString("Mode", "autodeploy");
    tool->setLongLong("PollingIntervalInMinutes", 30);
    ASSERT_GT(tool->save(), 0);
    // There is no WHERE clause, so a second row would add a line and fail the check. ID was not
    // set here: its default must be stored as well.
    EXPECT_EQ(sql("SELECT Mode_h_STRING, PollingIntervalInMinutes_h_LONGLONG, ID_h_STRING FROM CKIVData;"),
              "autodeploy|30|QVKIV\n");
    const HSharedPtr toolRead = CHIntent::findFirst("CKIVData", &ok, "ID", "QVKIV");
    ASSERT_TRUE(ok && toolRead);
    // The JSON form leaves out the bookkeeping members, so this compares the record's own members
    // and its children only.
    EXPECT_EQ(canonicalJson(toolRead->toJson().toStdString()), canonicalJson(tool->toJson().toStdString()));

    const std::unique_ptr<CHIntent> inventory = make("CSystemInventory");
    inventory->getHIntent("ComponentInventory", ok)->setString("ComponentName", "nic firmware");
    inventory->setLongLong("ComponentCount", 1);
    ASSERT_GT(inventory->save(), 0);
    // Only the parent was saved, so this row shows that save() stores the children along with it.
    EXPECT_EQ(sql("SELECT ComponentName_h_STRING FROM CComponentInventory;"), "nic firmware\n");
    // The link table names the class of each child, including the one left unchanged. The sorting
    // makes the output order fixed.
    EXPECT_EQ(sql("SELECT child_type FROM CSystemInventory_polymorphic ORDER BY child_type;"),
              "CComponentInventory\nCFailedDependencyComponents\n");
    const HSharedPtr inventoryRead = CHIntent::first("CSystemInventory", &ok);
    ASSERT_TRUE(ok && inventoryRead);
    EXPECT_EQ(canonicalJson(inventoryRead->toJson().toStdString()),
              canonicalJson(inventory->toJson().toStdString()));

    const std::unique_ptr<CHIntent> appliance = make("CYRData");
    appliance->getHIntent("InstallState", ok)->setString("State", "Pending");
    ASSERT_GT(appliance->save(), 0);
    const HSharedPtr applianceRead = CHIntent::first("CYRData", &ok);
    ASSERT_TRUE(ok && applianceRead);
    EXPECT_EQ(applianceRead->getHIntent("InstallState", ok)->getString("State", ok), "Pending");
    EXPECT_EQ(canonicalJson(applianceRead->toJson().toStdString()),
              canonicalJson(appliance->toJson().toStdString()));

    // The credentials record is found by the processor's name.
    const std::unique_ptr<CHIntent> details = make("CKIVZemDetails");
    details->setString("kivversionDB", "2.8.0.0");
    ASSERT_GT(details->save(), 0);
    const HSharedPtr detailsRead = CHIntent::findFirst("CKIVZemDetails", &ok, "zemname", "localzem");
    ASSERT_TRUE(ok && detailsRead);
    EXPECT_EQ(detailsRead->getString("kivversionDB", ok), "2.8.0.0");
    EXPECT_EQ(detailsRead->getLongLong("providertype", ok), 0);
}

}  // namespace
