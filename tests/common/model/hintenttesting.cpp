/*
 * Predicts what an object should look like after its JSON text has been read back, and compares
 * the real result against that prediction. expectJsonReadBack drives the work: it picks a rule by
 * the kind of each written member, calls itself for child objects, and uses numberTexts for lists
 * of doubles. The comparison reports through gtest failures, so callers get no return value to
 * check. strictJson is independent of it and asks Python for a second opinion on the text itself.
 */
#include "hintenttesting.h"

#include <json/json.h>

#include <QRegularExpression>
#include <cmath>

#include "support/testsupport.h"

int CTestRecord::instances = 0;

CTestRecord::CTestRecord()
{
    setClassName(QStringLiteral("CTestRecord"));
    setString("name", "");
    setInt("count", 0);
    setBool("enabled", false);
    // A non-zero default lets a test tell an untouched member from one set to zero: typed XML
    // reading of unparsable text must still leave 0.5 here.
    setDouble("ratio", 0.5);
    init();
    ++instances;
}

CTestRecord::~CTestRecord()
{
    --instances;
}

KIV_REGISTER_HINTENT_CLASS(CTestRecord)

namespace {

QStringList numberTexts(const QStringList& written)
{
    // What the parser's conversion to text makes of each number of the array.
    QStringList out;
    for (const QString& text : written) {
        Json::Value value;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const std::string utf8 = text.toStdString();
        // EXPECT rather than ASSERT, because ASSERT macros need a function returning void. After a
        // failed parse the loop still appends an entry, so the positions in the result keep
        // matching the input.
        EXPECT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &value, nullptr)) << utf8;
        out << QString::fromStdString(value.asString());
    }
    return out;
}

}  // namespace

void expectJsonReadBack(const CHIntent& written, const CHIntent& read, const std::string& where)
{
    // Counts the members that should be carried over, for comparison with the read object at the
    // end.
    int expectedCount = 0;
    // Scratch output for the getters; the kind checks below do the judging, so it is not examined.
    bool ok = false;
    for (const QString& name : written.memberNames()) {
        if (CHIntent::isActiveRecordMember(name))
            continue;
        ++expectedCount;
        const std::string at = where + "/" + str(name);
        const int type = written.memberType(name);
        const int readType = read.memberType(name);
        if (type == QMetaType::Bool) {
            // The kind is asserted before the value is fetched. A failed ASSERT leaves the current
            // call only, so an outer call goes on with its next member.
            ASSERT_EQ(readType, QMetaType::Bool) << at;
            EXPECT_EQ(read.getBool(name, ok), written.getBool(name, ok)) << at;
        } else if (type == QMetaType::LongLong) {
            ASSERT_EQ(readType, QMetaType::LongLong) << at;
            EXPECT_EQ(read.getLongLong(name, ok), written.getLongLong(name, ok)) << at;
        } else if (type == QMetaType::Double) {
            const double value = written.getDouble(name, ok);
            char text[64];
            std::snprintf(text, sizeof text, "%g", value);
            // Six significant digits decide the kind that comes back: 2.0 gives "2" and is read as
            // LongLong, 0.5 stays a Double, and 1234567.0 gives "1.23457e+06", which is read as
            // the Double 1234570.
            const QString general = QString::fromLatin1(text);
            // Must come before the pattern test: "inf" and "nan" hold neither a point nor an "e"
            // and would land in the integer branch.
            if (!std::isfinite(value)) {
                ASSERT_EQ(readType, QMetaType::QString) << at;
                EXPECT_EQ(read.getString(name, ok), "null") << at;
            } else if (general.contains(QRegularExpression("[.e]"))) {
                ASSERT_EQ(readType, QMetaType::Double) << at;
                EXPECT_EQ(read.getDouble(name, ok), general.toDouble()) << at;
            } else {
                ASSERT_EQ(readType, QMetaType::LongLong) << at;
                EXPECT_EQ(read.getLongLong(name, ok), general.toLongLong()) << at;
            }
        } else if (type == QMetaType::QString) {
            ASSERT_EQ(readType, QMetaType::QString) << at;
            const QString value = written.getString(name, ok);
            // The word null in any letter case comes back in lower case, so "NULL" is expected as
            // "null".
            if (value.compare("null", Qt::CaseInsensitive) == 0)
                EXPECT_EQ(read.getString(name, ok), "null") << at;
            else
                EXPECT_EQ(str(read.getString(name, ok)), str(value)) << at;
        } else if (type == CHIntent::hintentTypeId()) {
            ASSERT_EQ(readType, CHIntent::hintentTypeId()) << at;
            const HSharedPtr child = read.getHIntent(name, ok);
            // The class name of the written child is not carried; the child is named after the
            // member that holds it.
            EXPECT_EQ(str(child->className()), str(name)) << at;
            expectJsonReadBack(*written.getHIntent(name, ok), *child, at);
        } else if (written.listSize(name) == 0) {
            // An empty array says nothing about its element kind, so this branch has to precede
            // the typed list branches.
            ASSERT_EQ(readType, QMetaType::QStringList) << at;
            EXPECT_EQ(read.listSize(name), 0) << at;
        } else if (type == CHIntent::hintentListTypeId()) {
            ASSERT_EQ(readType, CHIntent::hintentListTypeId()) << at;
            const HIntentList expected = written.getHIntentList(name, ok);
            const HIntentList got = read.getHIntentList(name, ok);
            ASSERT_EQ(got.size(), expected.size()) << at;
            for (int i = 0; i < got.size(); ++i) {
                EXPECT_EQ(str(got[i]->className()), str(name)) << at;
                expectJsonReadBack(*expected[i], *got[i], at + "[" + std::to_string(i) + "]");
            }
        } else {
            // Value lists come back as string lists.
            QStringList expected;
            if (type == QMetaType::QStringList) {
                expected = written.getStringList(name, ok);
            } else if (type == CHIntent::boolListTypeId()) {
                for (bool value : written.getBoolList(name, ok))
                    expected << (value ? "true" : "false");
            } else if (type == CHIntent::intListTypeId()) {
                for (qlonglong value : written.getIntList(name, ok))
                    expected << QString::number(value);
            } else {
                QStringList texts;
                for (double value : written.getDoubleList(name, ok))
                    texts << CHIntent::formatDouble(value);
                // Two conversions apply in turn: the double is written as text, then the parser
                // turns that number into a string again.
                expected = numberTexts(texts);
            }
            ASSERT_EQ(readType, QMetaType::QStringList) << at;
            EXPECT_EQ(read.getStringList(name, ok), expected) << at;
        }
    }
    int readCount = 0;
    for (const QString& name : read.memberNames())
        readCount += CHIntent::isActiveRecordMember(name) ? 0 : 1;
    // The loop above looks up written names only. Equal counts rule out extra members in the read
    // object.
    EXPECT_EQ(readCount, expectedCount) << where << ": " << str(read.memberNames().join(","));
}

std::string strictJson(const QString& text)
{
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("doc.json"), text.toUtf8().toStdString());
    // Syntax errors and refused constants both surface as ValueError and print INVALID with exit
    // code 0, which leaves a non-zero code to mean that the check itself did not run properly.
    const char* script =
        "import json,sys\n"
        "def refuse(word): raise ValueError(word)\n"
        "try:\n"
        "    doc = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
        "except ValueError:\n"
        "    print('INVALID'); sys.exit(0)\n"
        "print(json.dumps(doc, sort_keys=True, ensure_ascii=True))\n";
    kivtest::writeFile(dir.file("check.py"), script);
    const kivtest::CommandResult result =
        kivtest::run("/usr/bin/python3 " + dir.file("check.py") + " " + dir.file("doc.json"));
    std::string output = result.output;
    // Removes the one newline that print adds.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return result.exitCode == 0 ? output : "PYTHON FAILED";
}
