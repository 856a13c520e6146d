// The namespace objects: class names, no active-record members, no
// registration and no table, copies from any intent, clone and create.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "common/database/dbtesting.h"
#include "namespaces/operatingsystemsettingsns.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "namespaces/tasksettingsns.h"
#include "namespaces/yrtasksettingsns.h"
#include "namespaces/zemtaskqueuens.h"
#include "records/kivdata.h"

namespace {

struct Family {
    const char* name;
    std::function<CHIntent*()> make;
    std::function<CHIntent*(const CHIntent&)> copy;
};

template <typename T>
Family member(const char* name)
{
    return {name, [] { return new T(); }, [](const CHIntent& other) { return new T(other); }};
}

const std::vector<Family>& family()
{
    static const std::vector<Family> classes = {
        member<CQVToolsNS>("CQVToolsNS"),
        member<CQVToolsSettingsNS>("CQVToolsSettingsNS"),
        member<CQVToolsSystemInventoryNS>("CQVToolsSystemInventoryNS"),
        member<CZEMTaskQueueNS>("CZEMTaskQueueNS"),
        member<COperatingSystemSettingsNS>("COperatingSystemSettingsNS"),
        member<CYRTaskSettingsNS>("CYRTaskSettingsNS"),
        member<CTaskSettingsNS>("CTaskSettingsNS"),
    };
    return classes;
}

bool isInventory(const Family& f)
{
    return std::string(f.name) == "CQVToolsSystemInventoryNS";
}

TEST(NamespaceObjects, DefaultObjectsCarryTheirClassNameOnly)
{
    bool ok = false;
    for (const Family& f : family()) {
        SCOPED_TRACE(f.name);
        const std::unique_ptr<CHIntent> object(f.make());
        EXPECT_EQ(object->className().toStdString(), f.name);
        EXPECT_FALSE(object->isActiveRecord());
        EXPECT_FALSE(CHIntent::isClassRegistered(f.name));
        if (isInventory(f)) {
            EXPECT_EQ(object->memberNames().size(), 2);
            EXPECT_EQ(object->getString("@odata.id", ok), "/redfish/v1/Systems/1/qvkiv/systeminventory/");
            EXPECT_EQ(object->getString("@odata.context", ok), "/redfish/v1/$metadata#kiv.kiv/");
        } else {
            EXPECT_TRUE(object->memberNames().isEmpty());
        }
    }
}

TEST(NamespaceObjects, CopiesOfAnyIntentCloneAndCreate)
{
    bool ok = false;
    CKIVData record;
    record.setString("Mode", "autodeploy");
    for (const Family& f : family()) {
        SCOPED_TRACE(f.name);
        // Made from a record: the record's class name, members and flag.
        const std::unique_ptr<CHIntent> copy(f.copy(record));
        EXPECT_EQ(copy->className(), "CKIVData");
        EXPECT_TRUE(copy->isActiveRecord());
        EXPECT_EQ(copy->memberNames().size(), record.memberNames().size());
        EXPECT_EQ(copy->getString("Mode", ok), "autodeploy");
        EXPECT_FALSE(copy->hasMember("@odata.id"));

        const std::unique_ptr<CHIntent> object(f.make());
        HSharedPtr child(new CHIntent("CHIntent"));
        child->setString("State", "Pending");
        object->setHIntent("InstallState", child, true);
        object->setLongLong("Order", 3);
        const std::unique_ptr<CHIntent> cloned(object->clone());
        const CHIntent& clonedObject = *cloned;
        const CHIntent& original = *object;
        EXPECT_EQ(typeid(clonedObject), typeid(original));
        EXPECT_EQ(cloned->className().toStdString(), f.name);
        EXPECT_EQ(cloned->toJson(), object->toJson());
        cloned->getHIntent("InstallState", ok)->setString("State", "Done");
        EXPECT_EQ(object->getHIntent("InstallState", ok)->getString("State", ok), "Pending");

        const std::unique_ptr<CHIntent> created(cloned->create());
        const CHIntent& createdObject = *created;
        EXPECT_EQ(typeid(createdObject), typeid(original));
        EXPECT_EQ(created->memberNames().size(), isInventory(f) ? 2 : 0);
    }
}

class NamespaceTables : public DatabaseTest {};

TEST_F(NamespaceTables, NoTableForAnyNamespaceObject)
{
    std::set<std::string> tables;
    std::istringstream in(sql(".tables"));
    for (std::string word; in >> word;)
        tables.insert(word);
    EXPECT_TRUE(tables.count("CKIVData"));
    for (const Family& f : family()) {
        EXPECT_FALSE(tables.count(f.name)) << f.name;
        EXPECT_FALSE(tables.count(std::string(f.name) + "_polymorphic")) << f.name;
    }
}

}  // namespace
