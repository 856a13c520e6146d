// The JSON writer (checked by a strict parser) and the reader's rules.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <functional>
#include <limits>

#include "hintenttesting.h"
#include "model/hintent.h"

namespace {

// Checks the way from object to JSON text and back. Writer cases compare the exact text and pass
// it to strictJson, whose dump shows what a JSON reader makes of it; one nested document with many
// kinds then makes the round trip. Reader cases start from text or from a Json::Value tree and
// check the kinds chosen, how arrays are sorted into lists, and which input gives null. Class
// names are not written, so a child read back is named after the member that holds it, and record
// members such as h_id are read but not written.
const double inf = std::numeric_limits<double>::infinity();

// Builds an object with a single number member. The writer does not emit the class name, so it
// makes no difference to the expected text.
HSharedPtr child(const QString& className, const QString& member, qlonglong value)
{
    HSharedPtr object(new CHIntent(className));
    object->setLongLong(member, value);
    return object;
}

// One member per object, so the exact text is fixed; the strict parser's
// canonical dump tells what a JSON reader sees.
TEST(HIntentJsonWriter, MemberFormsAreExactAndStrictJson)
{
    // text is the exact output of toJson. parsed is the strict parser's own dump of that output,
    // with a space after each colon and non-ASCII characters as escapes.
    struct Case {
        std::function<void(CHIntent&)> fill;
        const char* text;
        const char* parsed;
    };
    // Doubles are written with six significant digits: 1234567.0 becomes 1.23457e+06, which a
    // reader takes as 1234570.0. A whole value has no decimal point, so 600.0 is written as 600.
    // The exponent form starts between 0.0001 and 0.00001.
    const Case cases[] = {
        {[](CHIntent& o) { o.setBool("b", true); }, R"({"b":true})", R"({"b": true})"},
        {[](CHIntent& o) { o.setLongLong("n", -7); }, R"({"n":-7})", R"({"n": -7})"},
        {[](CHIntent& o) { o.setLongLong("n", std::numeric_limits<qlonglong>::min()); },
         R"({"n":-9223372036854775808})", R"({"n": -9223372036854775808})"},
        {[](CHIntent& o) { o.setDouble("d", 600.0); }, R"({"d":600})", R"({"d": 600})"},
        {[](CHIntent& o) { o.setDouble("d", 0.1); }, R"({"d":0.1})", R"({"d": 0.1})"},
        {[](CHIntent& o) { o.setDouble("d", 0.0001); }, R"({"d":0.0001})", R"({"d": 0.0001})"},
        {[](CHIntent& o) { o.setDouble("d", 0.00001); }, R"({"d":1e-05})", R"({"d": 1e-05})"},
        {[](CHIntent& o) { o.setDouble("d", 1234567.0); }, R"({"d":1.23457e+06})", R"({"d": 1234570.0})"},
        {[](CHIntent& o) { o.setDouble("d", 3.14159265); }, R"({"d":3.14159})", R"({"d": 3.14159})"},
        // No number form: written as null.
        {[](CHIntent& o) { o.setDouble("d", inf); }, R"({"d":null})", R"({"d": null})"},
        {[](CHIntent& o) { o.setDouble("d", -inf); }, R"({"d":null})", R"({"d": null})"},
        {[](CHIntent& o) { o.setDouble("d", std::nan("")); }, R"({"d":null})", R"({"d": null})"},
        {[](CHIntent& o) { o.setString("s", "NULL"); }, R"({"s":null})", R"({"s": null})"},
        {[](CHIntent& o) { o.setString("s", "nUlL"); }, R"({"s":null})", R"({"s": null})"},
        {[](CHIntent& o) { o.setString("s", "nullable"); }, R"({"s":"nullable"})", R"({"s": "nullable"})"},
        {[](CHIntent& o) { o.setString("s", "q\"b\\s/n\nr\rt\tb\bf\f"); },
         R"({"s":"q\"b\\s/n\nr\rt\tb\bf\f"})", R"({"s": "q\"b\\s/n\nr\rt\tb\bf\f"})"},
        // Every other control character is escaped too.
        {[](CHIntent& o) { o.setString("s", QString::fromUtf8("\x01-\x1f-\x7f", 5) + QChar(0)); },
         "{\"s\":\"\\u0001-\\u001f-\x7f\\u0000\"}", R"({"s": "\u0001-\u001f-\u007f\u0000"})"},
        {[](CHIntent& o) {
             // Characters outside ASCII are written as plain UTF-8, including the line separator
             // U+2028. The escapes and the surrogate pair in the parsed column come from the
             // parser's dump.
             o.setString("s", QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 \xe2\x80\xa8"));
         },
         "{\"s\":\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 \xe2\x80\xa8\"}",
         R"({"s": "gr\u00fc\u00df \ud83d\ude00 \u2028"})"},
        // Member names are escaped like values.
        {[](CHIntent& o) { o.setLongLong("a\"b\\\n\x02", 1); }, R"({"a\"b\\\n\u0002":1})",
         R"({"a\"b\\\n\u0002": 1})"},
        {[](CHIntent& o) {
             // The rule that turns the word NULL into null applies to a single string member.
             // Inside a text list the same word stays a quoted string.
             o.setStringList("l", {"a", "NULL", "\x03"});
         },
         R"({"l":["a","NULL","\u0003"]})", R"({"l": ["a", "NULL", "\u0003"]})"},
        {[](CHIntent& o) {
             // 5000000000 does not fit in 32 bits, so the elements have to be written as 64-bit
             // numbers.
             o.setIntList("l", {1, -2, 5000000000LL});
         },
         R"({"l":[1,-2,5000000000]})", R"({"l": [1, -2, 5000000000]})"},
        {[](CHIntent& o) {
             // List elements follow the rules for single doubles: NaN becomes null, 600 has no
             // decimal point and 1e-7 is written as 1e-07.
             o.setDoubleList("l", {1.5, std::nan(""), 600, 1e-7});
         },
         R"({"l":[1.5,null,600,1e-07]})", R"({"l": [1.5, null, 600, 1e-07]})"},
        {[](CHIntent& o) {
             o.setBoolList("l", {true, false});
         },
         R"({"l":[true,false]})", R"({"l": [true, false]})"},
        {[](CHIntent& o) { o.setStringList("l", {}); }, R"({"l":[]})", R"({"l": []})"},
        {[](CHIntent& o) { o.setIntList("l", {}); }, R"({"l":[]})", R"({"l": []})"},
        {[](CHIntent& o) { o.setBoolList("l", {}); }, R"({"l":[]})", R"({"l": []})"},
        {[](CHIntent& o) { o.setHIntentList("l", {}); }, R"({"l":[]})", R"({"l": []})"},
        {[](CHIntent& o) { o.setHIntent("c", child("C", "v", 1)); }, R"({"c":{"v":1}})",
         R"({"c": {"v": 1}})"},
        {[](CHIntent& o) {
             o.setHIntentList("l", {child("C", "v", 1), HSharedPtr(new CHIntent)});
         },
         R"({"l":[{"v":1},{}]})", R"({"l": [{"v": 1}, {}]})"},
        // The active-record members are never written, at any depth.
        {[](CHIntent& o) {
             // Removing three members leaves only "enabled" to be written, which fixes the text.
             // Passing false below keeps h_id at 3 in the stored clone, so its absence from the
             // text is due to the writer. h_id and update_at are also left out of the plain outer
             // object, so the rule goes by member name and not by class.
             CTestRecord record;
             record.removeMember("name");
             record.removeMember("count");
             record.removeMember("ratio");
             record.setInt("h_id", 3);
             o.setHIntent("r", &record, false);
             o.setInt("h_id", 4);
             o.setString("update_at", "now");
         },
         R"({"r":{"enabled":false}})", R"({"r": {"enabled": false}})"},
    };
    // The oracle refuses what a plain "%g" would give for them.
    EXPECT_EQ(strictJson(R"({"d":nan})"), "INVALID");
    EXPECT_EQ(strictJson(R"({"d":NaN})"), "INVALID");
    EXPECT_EQ(strictJson(R"({"d":Infinity})"), "INVALID");
    for (const Case& c : cases) {
        CHIntent intent("Anything");
        c.fill(intent);
        const QString text = intent.toJson();
        EXPECT_EQ(text.toUtf8().toStdString(), c.text);
        EXPECT_EQ(strictJson(text), c.parsed) << c.text;
    }
    // Several members are written here and their order is not relied on, so only the length is
    // compared. It is the same for any order of these four.
    EXPECT_EQ(CTestRecord().toJson().size(),
              QString(R"({"count":0,"enabled":false,"name":"","ratio":0.5})").size());
    // Without its four own members a fresh record has nothing left that the writer emits, so the
    // result is an empty object.
    CTestRecord onlyRecord;
    for (const char* name : {"name", "count", "enabled", "ratio"})
        onlyRecord.removeMember(name);
    EXPECT_EQ(onlyRecord.toJson(), "{}");
}

// A document with every kind, nested: valid JSON on one line, and read back
// member by member by the reading rules.
HSharedPtr everyKind()
{
    HSharedPtr top(new CHIntent("Top"));
    top->setBool("flag", false);
    top->setLongLong("big", 9223372036854775807LL);
    top->setLongLong("negative", -7);
    top->setDouble("whole", 600.0);
    top->setDouble("large", 1234567.0);
    top->setDouble("fraction", -2.5);
    top->setDouble("infinite", inf);
    // The line break in this text has to leave the writer as an escape, otherwise the check for a
    // single line fails.
    top->setString("text", QString::fromUtf8("line\nquote\" back\\ tab\t \x01 \xc3\xa9 \xf0\x9f\x98\x80"));
    top->setString("word", "Null");
    top->setString("empty", "");
    top->setStringList("strings", {"a", "b c", "\x1f"});
    top->setIntList("ints", {3, -4});
    top->setDoubleList("doubles", {1.5, 600});
    top->setBoolList("bools", {true, false});
    top->setStringList("noStrings", {});
    top->setIntList("noInts", {});
    top->setDoubleList("noDoubles", {});
    top->setHIntentList("noObjects", {});
    // "Whatever", "X" and "Y" do not survive the round trip, because the writer leaves class names
    // out.
    HSharedPtr schedule(new CHIntent("Whatever"));
    schedule->setString("when", "daily");
    schedule->setHIntentList("Slot", {child("X", "hour", 1), child("Y", "hour", 2)});
    top->setHIntent("Schedule", schedule);
    CTestRecord record;
    record.setString("name", "stored");
    record.setInt("h_id", 8);
    // The member is named after the class, which is how the reader knows to build a CTestRecord.
    // Passing false keeps h_id at 8 in the stored clone.
    top->setHIntent("CTestRecord", &record, false);
    top->setInt("h_id", 1);
    return top;
}

TEST(HIntentJsonWriter, WholeDocumentIsOneLineOfStrictJsonAndReadsBack)
{
    const HSharedPtr top = everyKind();
    const QString text = top->toJson();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_NE(strictJson(text), "INVALID") << text.toStdString();
    EXPECT_FALSE(text.contains("h_id"));

    const HSharedPtr read = CHIntent::fromJsonText(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->className(), "anonymous");
    expectJsonReadBack(*top, *read);
    bool ok = false;
    const HSharedPtr record = read->getHIntent("CTestRecord", ok);
    EXPECT_NE(dynamic_cast<CTestRecord*>(record.data()), nullptr);
    EXPECT_EQ(record->getString("name", ok), "stored");
    // The id 8 was not written, so the rebuilt record shows -1, the value of a record that has no
    // id.
    EXPECT_EQ(record->getLongLong("h_id", ok), -1);
    // Kinds that change on the way: 600.0 comes back whole, 1234567.0 rounded.
    EXPECT_EQ(read->memberType("whole"), QMetaType::LongLong);
    EXPECT_EQ(read->getDouble("large", ok), 1234570.0);
    // "Null" is written as a JSON null, and a null is read back as the text "null". The original
    // spelling is lost.
    EXPECT_EQ(read->getString("word", ok), "null");
}

TEST(HIntentJsonReader, ValuesArraysAndClasses)
{
    const QString text = QString::fromUtf8(R"(
        /* a leading comment */
        {
          "small": -9223372036854775808, // line comment
          "large": 9223372036854775807,
          "unsigned": 18446744073709551615,
          "real": 1.0, "exp": 1e2, "nothing": null, "yes": true,
          "nul": "ab\u0000cd", "u": "\u00e9\ud83d\ude00",
          "Schedule": {"at": "noon"},
          "CTestRecord": {"name": "n", "count": "not a number", "h_id": 12, "extra": 1},
          "two": [{"a": 1}, "s", {"b": 2}],
          "one": [{"a": 1}, "s"],
          "nulls": [null, null],
          "mixed": [true, false, 1, -2, 1.5, "x", [1, [2, "y"]], {"o": 1}],
          "nested": [[1, 2], [3]],
          "empty": [],
          "": "no name",
          "h_id": 5
        })");
    const HSharedPtr read = CHIntent::fromJsonText(text);
    ASSERT_TRUE(read);
    bool ok = false;
    EXPECT_EQ(read->getLongLong("small", ok), std::numeric_limits<qlonglong>::min());
    EXPECT_EQ(read->getLongLong("large", ok), std::numeric_limits<qlonglong>::max());
    // This is 2^64 - 1, beyond the signed 64-bit range, so the value is kept as a double.
    EXPECT_EQ(read->memberType("unsigned"), QMetaType::Double);
    EXPECT_EQ(read->getDouble("unsigned", ok), 18446744073709551615.0);
    // The spelling decides the kind: 1.0 and 1e2 become doubles although both values are whole.
    EXPECT_EQ(read->memberType("real"), QMetaType::Double);
    EXPECT_EQ(read->memberType("exp"), QMetaType::Double);
    EXPECT_EQ(read->getDouble("exp", ok), 100.0);
    EXPECT_EQ(read->getString("nothing", ok), "null");
    EXPECT_EQ(read->memberType("yes"), QMetaType::Bool);
    // The text is cut at the escaped zero character, so "cd" is dropped.
    EXPECT_EQ(read->getString("nul", ok), "ab");
    EXPECT_EQ(read->getString("u", ok), QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_EQ(read->getHIntent("Schedule", ok)->className(), "Schedule");
    EXPECT_EQ(read->getHIntent("Schedule", ok)->parent(), read.data());

    const HSharedPtr record = read->getHIntent("CTestRecord", ok);
    ASSERT_NE(dynamic_cast<CTestRecord*>(record.data()), nullptr);
    EXPECT_EQ(record->getString("name", ok), "n");
    // A kind the class does not take is dropped; record members are read.
    EXPECT_EQ(record->memberType("count"), QMetaType::LongLong);
    // count keeps its default 0 because a text cannot replace a whole number. h_id is taken from
    // the text, and "extra", which the class does not have, is added as a new member.
    EXPECT_EQ(record->getLongLong("count", ok), 0);
    EXPECT_EQ(record->getLongLong("h_id", ok), 12);
    EXPECT_EQ(record->getLongLong("extra", ok), 1);

    // With two objects in the array the member becomes an object list and the text between them is
    // dropped, so {"b":2} moves to index 1. Each element takes its class name from the member.
    EXPECT_EQ(read->memberType("two"), CHIntent::hintentListTypeId());
    EXPECT_EQ(read->listSize("two"), 2);
    EXPECT_EQ(read->getHIntentAt("two", 1, ok)->className(), "two");
    // One object next to a text is not enough for an object list: the member becomes a text list
    // and the object is left out. The object in "mixed" is dropped for the same reason.
    EXPECT_EQ(read->getStringList("one", ok), QStringList{"s"});
    // Null elements are skipped, which leaves an existing but empty text list, and ok stays true.
    EXPECT_EQ(read->getStringList("nulls", ok), QStringList{});
    EXPECT_TRUE(ok);
    // Numbers through the parser's text; a nested array as its compact JSON text.
    EXPECT_EQ(read->getStringList("mixed", ok),
              (QStringList{"true", "false", "1", "-2", "1.5", "x", R"([1,[2,"y"]])"}));
    EXPECT_EQ(read->getStringList("nested", ok), (QStringList{"[1,2]", "[3]"}));
    EXPECT_EQ(read->memberType("empty"), QMetaType::QStringList);
    // The value under the empty name is dropped, in line with the setters, which refuse such a
    // name.
    EXPECT_FALSE(read->hasMember(""));
    EXPECT_EQ(read->getLongLong("h_id", ok), 5);
    EXPECT_FALSE(read->toJson().contains("h_id"));
}

TEST(HIntentJsonReader, UnusableDocumentsGiveNull)
{
    // A document needs an object with at least one member at its top. "{}" therefore gives null,
    // as do arrays, bare values and broken text.
    const QString bad[] = {"",        "{}",        "  {  }  ",  "[{\"a\":1}]",
                           "5",       "\"text\"",  "null",      "not json",
                           "{\"a\":", "{\"a\":1,", "{\"a\" 1}", QString(2000, '[') + QString(2000, ']')};
    for (const QString& text : bad)
        EXPECT_TRUE(CHIntent::fromJsonText(text).isNull()) << text.left(40).toStdString();

    // Nested far beyond the parser's depth limit: refused, no exception.
    QString deep;
    // The brackets are balanced and the innermost value is a plain 1, so depth alone is the reason
    // for the refusal.
    for (int i = 0; i < 3000; ++i)
        deep += "{\"a\":";
    deep += "1" + QString(3000, '}');
    EXPECT_TRUE(CHIntent::fromJsonText(deep).isNull());
}

TEST(HIntentJsonReader, ValueTrees)
{
    Json::Value value(Json::objectValue);
    value["n"] = Json::Int64(-3);
    value["inner"]["s"] = "x";
    // The appended element is itself an empty array, and it ends up as the text "[]" in a text
    // list.
    value["list"].append(Json::Value(Json::arrayValue));
    const HSharedPtr read = CHIntent::fromJsonValue(value);
    ASSERT_TRUE(read);
    bool ok = false;
    EXPECT_EQ(read->className(), "anonymous");
    EXPECT_EQ(read->getLongLong("n", ok), -3);
    EXPECT_EQ(read->getHIntent("inner", ok)->getString("s", ok), "x");
    EXPECT_EQ(read->getStringList("list", ok), QStringList{"[]"});
    // fillFromJson takes the class name from its caller, where fromJsonValue uses "anonymous". A
    // null value or a number has no members to read and gives null.
    EXPECT_EQ(CHIntent::fillFromJson(value, "Named")->className(), "Named");
    EXPECT_TRUE(CHIntent::fillFromJson(Json::Value(), "Named").isNull());
    EXPECT_TRUE(CHIntent::fillFromJson(Json::Value(3), "Named").isNull());
    // An empty object is an object.
    const HSharedPtr empty = CHIntent::fromJsonValue(Json::Value(Json::objectValue));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->memberNames().isEmpty());
}

}  // namespace
