// The registries and schemas of data/ and their compressed copies in the
// build tree.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QRegularExpression>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/messageidtext.h"
#include "support/testsupport.h"

namespace {

// A file that is missing or malformed is recorded as a non-fatal failure, so the caller still gets
// a value and goes on to its own checks with it.
Json::Value readJson(const std::string& path)
{
    std::ifstream in(path);
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << path << ": " << errors;
    return value;
}

TEST(Registries, EveryMessageCodeHasItsMessageInBothLanguages)
{
    std::set<std::string> ids;
    // Probes 206 codes and skips those without an identifier; the set folds codes that share one.
    // A new code beyond these bounds needs them widened to be checked.
    for (int code = -5; code <= 200; ++code) {
        const QString id = messageIdText(code);
        if (!id.isEmpty())
            ids.insert(id.toStdString());
    }
    // Counts distinct identifiers, not codes. A mismatch ends the test before either registry is
    // read, so adding a message means raising this number too.
    ASSERT_EQ(ids.size(), 76u);
    for (const char* name : {"KIVRegistryEN_Redfish.json", "KIVRegistryJP_Redfish.json"}) {
        SCOPED_TRACE(name);
        const Json::Value registry = readJson(kivtest::sourcePath(std::string("data/") + name));
        EXPECT_EQ(registry["RegistryPrefix"].asString(), "KIV");
        EXPECT_EQ(registry["RegistryVersion"].asString(), "2.9.1");
        const Json::Value& messages = registry["Messages"];
        std::set<std::string> present;
        for (const std::string& id : messages.getMemberNames())
            present.insert(id);
        // Equality works both ways: an identifier without a message fails, and so does a message
        // that no code yields.
        EXPECT_EQ(present, ids);
        for (const std::string& id : present) {
            SCOPED_TRACE(id);
            const Json::Value& message = messages[id];
            ASSERT_TRUE(message["Message"].isString());
            ASSERT_TRUE(message["Resolution"].isString());
            // The placeholders are %1 ... %N, N the number of arguments.
            std::set<int> placeholders;
            const QString text = QString::fromStdString(message["Message"].asString());
            // Takes one digit after the percent sign, and the set counts a repeated placeholder
            // once. "%1 %2 %1" gives {1, 2}, matching two arguments; "%1 %3" also has size 2, but
            // its largest number, 3, fails the later comparison.
            QRegularExpressionMatchIterator it =
                QRegularExpression(QStringLiteral("%(\\d)")).globalMatch(text);
            while (it.hasNext())
                placeholders.insert(it.next().captured(1).toInt());
            const int count = message["NumberOfArgs"].asInt();
            EXPECT_EQ(static_cast<int>(placeholders.size()), count);
            if (count) {
                EXPECT_EQ(*placeholders.rbegin(), count);
            }
            // A null value has size 0, so a message without arguments may leave this array out.
            EXPECT_EQ(static_cast<int>(message["ParamTypes"].size()), count);
        }
    }
}

TEST(Schemas, EachFileIsTheSchemaItsUrisName)
{
    const std::pair<const char*, const char*> schemas[] = {
        {"KIVSchema_Redfish", "KIV"},
        {"KIVSettingsSchema_Redfish", "KIVSettings"},
        {"KIVTasksettings_Redfish", "KIVTaskSettings"},
        {"KIVSystemInventorySchema_Redfish", "KIVSystemInventory"},
    };
    for (const auto& [file, name] : schemas) {
        SCOPED_TRACE(file);
        const Json::Value schema = readJson(kivtest::sourcePath(std::string("data/") + file + ".json"));
        // For KIVSettings this expects "#KIVSettings.v2_9_1.KIVSettings". The version is the
        // registries' 2.9.1 written with underscores, so both tests change together when it moves.
        EXPECT_EQ(schema["title"].asString(), std::string("#") + name + ".v2_9_1." + name);
        EXPECT_TRUE(schema["definitions"].isMember(name));
    }
}

TEST(CompressedData, InflatesToTheAuthoredFiles)
{
    for (const char* stem :
         {"KIVRegistryEN_Redfish", "KIVRegistryJP_Redfish", "KIVSchema_Redfish", "KIVSettingsSchema_Redfish",
          "KIVTasksettings_Redfish", "KIVSystemInventorySchema_Redfish"}) {
        SCOPED_TRACE(stem);
        const std::string zipped = kivtest::buildPath(std::string("data/") + stem + "_zipped.json.gz");
        // A pipeline reports only the exit status of its last command, cmp, so gzip checks the
        // archive's integrity first. The comparison is byte for byte: even a whitespace edit to
        // the source requires a new compressed copy.
        kivtest::CommandResult r =
            kivtest::run("gzip -t " + zipped + " && zcat " + zipped + " | cmp - " +
                         kivtest::sourcePath(std::string("data/") + stem + ".json") + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

}  // namespace
