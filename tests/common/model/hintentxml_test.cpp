// The XML value form and type form: reading rules, writing (checked with
// xmllint) and round trips.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "hintenttesting.h"
#include "model/hintent.h"
#include "support/testsupport.h"

namespace {

// xmllint's verdict on a text: empty when well formed.
std::string xmllintErrors(const QString& xml)
{
    // The marker is echoed only when xmllint exits with zero, and the whole output must equal it.
    // A warning, or the shell's message that xmllint is not installed, therefore counts as an
    // error and is returned for display.
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("doc.xml"), xml.toUtf8().toStdString());
    const kivtest::CommandResult result =
        kivtest::run("xmllint --noout " + dir.file("doc.xml") + " 2>&1 && echo WELL-FORMED");
    return result.output == "WELL-FORMED\n" ? std::string() : result.output;
}

// Same members with the same kinds and values; doubles to six significant digits.
void expectSameMembers(const CHIntent& expected, const CHIntent& got, const std::string& where = "")
{
    EXPECT_EQ(str(got.className()), str(expected.className())) << where;
    QStringList names = expected.memberNames();
    QStringList gotNames = got.memberNames();
    // Member order is not part of the comparison, so both name lists are sorted first.
    names.sort();
    gotNames.sort();
    // Later lookups rely on this: past this point each name exists in both objects.
    ASSERT_EQ(gotNames, names) << where;
    bool ok = false;
    for (const QString& name : names) {
        const std::string at = where + "/" + str(name);
        const int type = expected.memberType(name);
        ASSERT_EQ(got.memberType(name), type) << at;
        // Sends the expected value through the same text form that loses digits, so 1234567.0 is
        // compared as 1234570.
        const auto rounded = [](double value) { return CHIntent::formatDouble(value).toDouble(); };
        if (type == QMetaType::Double) {
            EXPECT_EQ(got.getDouble(name, ok), rounded(expected.getDouble(name, ok))) << at;
        } else if (type == CHIntent::doubleListTypeId()) {
            const DoubleList values = expected.getDoubleList(name, ok);
            const DoubleList gotValues = got.getDoubleList(name, ok);
            // The sizes must agree before the loop indexes both lists.
            ASSERT_EQ(gotValues.size(), values.size()) << at;
            for (int i = 0; i < values.size(); ++i)
                EXPECT_EQ(gotValues[i], rounded(values[i])) << at;
        } else if (type == CHIntent::hintentTypeId()) {
            // The recursion also compares the class names of the children, not just their members.
            expectSameMembers(*expected.getHIntent(name, ok), *got.getHIntent(name, ok), at);
        } else if (type == CHIntent::hintentListTypeId()) {
            const HIntentList list = expected.getHIntentList(name, ok);
            const HIntentList gotList = got.getHIntentList(name, ok);
            ASSERT_EQ(gotList.size(), list.size()) << at;
            for (int i = 0; i < list.size(); ++i)
                expectSameMembers(*list[i], *gotList[i], at + "[" + std::to_string(i) + "]");
        } else if (type == CHIntent::intListTypeId()) {
            EXPECT_EQ(got.getIntList(name, ok), expected.getIntList(name, ok)) << at;
        } else if (type == CHIntent::boolListTypeId()) {
            EXPECT_EQ(got.getBoolList(name, ok), expected.getBoolList(name, ok)) << at;
        } else {
            // The remaining kinds, such as strings, booleans and integers, lose nothing in text
            // and are compared as stored. Both pointers may be dereferenced because name and kind
            // were asserted above.
            EXPECT_EQ(*got.findMember(name), *expected.findMember(name)) << at;
        }
    }
}

TEST(HIntentXmlValueReader, ElementsAttributesAndRepeats)
{
    const HSharedPtr status = CHIntent::fromXmlText("<Status>OK</Status>");
    ASSERT_TRUE(status);
    bool ok = false;
    // A root that is a mere leaf has no members to offer, so it becomes the one member of an
    // object named "anonymous".
    EXPECT_EQ(status->className(), "anonymous");
    EXPECT_EQ(status->memberNames(), QStringList{"Status"});
    EXPECT_EQ(status->getString("Status", ok), "OK");

    const HSharedPtr doc = CHIntent::fromXmlText(
        QString::fromUtf8("<Bundle id=\"b1\">loose<Desc version=\"2.1\" revision='A'>Firm&amp;ware</Desc>"
                          "<t>1</t><t>2</t><single>s</single>"
                          "<c><x>1</x></c><c><x>2</x>ignored</c><c>leaf dropped</c>"
                          "<d><y>1</y></d><d>leaf</d>"
                          "<e>text</e><e><z>1</z></e>"
                          "<cdata><![CDATA[<b>&x]]> and &lt;more&gt; &#x41;</cdata>"
                          "<empty/><uni>\xc3\xa9</uni>"
                          "</Bundle>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->className(), "Bundle");
    // Attributes turn into members with the suffix __attr, and the element's own text into its
    // name with the suffix __value.
    EXPECT_EQ(doc->getString("id__attr", ok), "b1");
    // Text of an element with children is kept only when it has attributes.
    EXPECT_EQ(doc->getString("Bundle__value", ok), "loose");

    const HSharedPtr desc = doc->getHIntent("Desc", ok);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->className(), "Desc");
    EXPECT_EQ(desc->getString("version__attr", ok), "2.1");
    EXPECT_EQ(desc->getString("revision__attr", ok), "A");
    EXPECT_EQ(desc->getString("Desc__value", ok), "Firm&ware");

    // Repeating a leaf turns the member into a string list, while a name that occurs once stays a
    // plain string.
    EXPECT_EQ(doc->getStringList("t", ok), (QStringList{"1", "2"}));
    EXPECT_EQ(doc->getString("single", ok), "s");
    // There are three c elements, but the third is a leaf and does not join a list of objects.
    EXPECT_EQ(doc->listSize("c"), 2);
    EXPECT_EQ(doc->getHIntentAt("c", 1, ok)->className(), "c");
    // The word "ignored" inside the second c is lost, because that element has no attributes.
    EXPECT_EQ(doc->getHIntentAt("c", 1, ok)->memberNames(), QStringList{"x"});
    EXPECT_EQ(doc->getHIntentAt("c", 1, ok)->getString("x", ok), "2");
    // A leaf after a sibling of that name with children: a list of the first alone.
    EXPECT_EQ(doc->memberType("d"), CHIntent::hintentListTypeId());
    EXPECT_EQ(doc->listSize("d"), 1);
    // The reverse of d: the leaf comes first and makes this a list of strings, so the later
    // element with children adds an empty string and its z is lost.
    EXPECT_EQ(doc->getStringList("e", ok), (QStringList{"text", ""}));
    // The CDATA part and the text after it are joined. Entities are decoded in the latter only,
    // where &#x41; is the letter A.
    EXPECT_EQ(doc->getString("cdata", ok), "<b>&x and <more> A");
    EXPECT_EQ(doc->getString("empty", ok), "");
    EXPECT_EQ(doc->getString("uni", ok), QString::fromUtf8("\xc3\xa9"));

    // The attribute and text come back out.
    const QString written = desc->toXml(true);
    // toXml(true) gives the value form, which fromXmlText reads; toXml(false), used further down,
    // gives the type form for fromXmlTypeText.
    EXPECT_EQ(xmllintErrors(written), "");
    const HSharedPtr again = CHIntent::fromXmlText(written);
    ASSERT_TRUE(again);
    expectSameMembers(*desc, *again);
}

TEST(HIntentXmlValueReader, PrologueNamespacesAndFiles)
{
    kivtest::TempDir dir;
    // The file really exists, so fetching the external entity would put its text between the
    // brackets of b and fail the test below.
    kivtest::writeFile(dir.file("secret.txt"), "SECRET");
    const QString prologue =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- comment -->\n"
            "<?report format=\"1\"?>\n<!DOCTYPE r [\n  <!ENTITY inner \"expanded\">\n"
            "  <!ENTITY outside SYSTEM \"file://%1\">\n]>\n"
            "<r xmlns:ns=\"urn:x\"><ns:a>&inner;</ns:a><b>[&outside;]</b><!-- c --></r>\n")
            .arg(QString::fromStdString(dir.file("secret.txt")));
    const HSharedPtr doc = CHIntent::fromXmlText(prologue);
    ASSERT_TRUE(doc);
    bool ok = false;
    EXPECT_EQ(doc->className(), "r");
    // The prefix ns is dropped from the member name, and the entity declared inside the document
    // is expanded.
    EXPECT_EQ(doc->getString("a", ok), "expanded");
    // An external entity is never fetched.
    EXPECT_EQ(doc->getString("b", ok), "[]");

    kivtest::writeFile(dir.file("doc.xml"), prologue.toStdString());
    const HSharedPtr fromFile = CHIntent::fromXmlFile(QString::fromStdString(dir.file("doc.xml")));
    ASSERT_TRUE(fromFile);
    // Reading from a file must give the same object as reading the text directly.
    expectSameMembers(*doc, *fromFile);
    // An empty name, a missing file and a directory in place of a file each give null.
    EXPECT_TRUE(CHIntent::fromXmlFile("").isNull());
    EXPECT_TRUE(CHIntent::fromXmlFile(QString::fromStdString(dir.file("missing.xml"))).isNull());
    EXPECT_TRUE(CHIntent::fromXmlFile(QString::fromStdString(dir.path())).isNull());
}

TEST(HIntentXmlReaders, BrokenDocumentsGiveNull)
{
    // Entities that grow without bound are refused.
    QString laughs = "<!DOCTYPE l [<!ENTITY l0 \"lol\">";
    // Each entity holds ten references to the one before it, so l9 would grow to 10^9 copies of
    // "lol", three billion characters.
    for (int i = 1; i < 10; ++i)
        laughs += QString("<!ENTITY l%1 \"%2\">").arg(i).arg(QString("&l%1;").arg(i - 1).repeated(10));
    laughs += "]><r><a>&l9;</a></r>";
    // Well formed but 5000 levels deep, so it is the nesting that gets it refused.
    const QString deep = QString("<a>").repeated(5000) + "x" + QString("</a>").repeated(5000);
    // Besides the cut-off and mismatched texts, the list has documents without a root element,
    // text ahead of the root, and a prefix that no namespace declaration binds.
    const QString broken[] = {deep,
                              "",
                              "<r><a>1</a>",
                              "<r><a>1</b></r>",
                              "<r><a>1</a></r",
                              "text before <r/>",
                              "<!-- only a comment -->",
                              "<x:r><a/></x:r>",
                              laughs};
    for (const QString& text : broken) {
        // Only the first 30 characters go into the failure message, as some of these texts are
        // very long.
        EXPECT_TRUE(CHIntent::fromXmlText(text).isNull()) << text.left(30).toStdString();
        EXPECT_TRUE(CHIntent::fromXmlTextTyped(text).isNull()) << text.left(30).toStdString();
    }
    // The first cut-off text stops inside a string, the next inside a list, and the third inside a
    // child object. The last one refers to an entity that is not declared in its own text, and a
    // root with the class NULL stands for no object.
    const QString brokenTyped[] = {
        "",
        "   \n ",
        "<CHIntent CType=\"X\"><Member Name=\"a\" Type=\"String\">1",
        "<CHIntent CType=\"X\"><Member Name=\"a\" Type=\"StringList\"><string>1</string>",
        "<CHIntent CType=\"X\"><Member Name=\"c\" Type=\"CHIntent\"><CHIntent CType=\"Y\">",
        "<CHIntent CType=\"NULL\"><Member Name=\"a\" Type=\"LongLong\">1</Member></CHIntent>",
        "<Other CType=\"X\"/>",
        "<CHIntent CType=\"X\"><Member Name=\"a\" Type=\"String\">&l9;</Member></CHIntent>"};
    for (const QString& text : brokenTyped)
        EXPECT_TRUE(CHIntent::fromXmlTypeText(text).isNull()) << text.toStdString();
    // Every object brings a Member element around the next one, so 3000 repeats nest 6000
    // elements.
    const QString deepTyped =
        QString("<CHIntent CType=\"X\"><Member Name=\"c\" Type=\"CHIntent\">").repeated(3000) +
        QString("</Member></CHIntent>").repeated(3000);
    EXPECT_TRUE(CHIntent::fromXmlTypeText(deepTyped).isNull());

    // Well within the depth limit.
    const HSharedPtr nested =
        CHIntent::fromXmlText(QString("<a>").repeated(200) + "x" + QString("</a>").repeated(200));
    ASSERT_TRUE(nested);
    QStringList path;
    // Of the 200 elements the outermost is the document object and the innermost is the leaf
    // holding "x". That leaves 198 objects to step through, after which the leaf is the member "a"
    // of the last one.
    for (int i = 0; i < 198; ++i)
        path << "a";
    bool ok = false;
    EXPECT_EQ(nested->getHIntentByPath(path)->getString("a", ok), "x");
}

// Builds the object both writers are tested with: names that XML does not allow, text that needs
// escaping, empty lists and children. Changing a member here affects the value form test and the
// type form test alike.
HSharedPtr componentMap()
{
    HSharedPtr map(new CHIntent("ComponentMap"));
    map->setString("version__attr", "1 & \"2\" <3>");
    map->setString("ComponentMap__value", "map text");
    map->setString("@odata.id", "/redfish/v1/");
    map->setString("has space", "x");
    map->setString("1st", "y");
    map->setString("ns:x", "z");
    // XML 1.0 has no way to carry this character, not even as a character reference.
    map->setString("control", QString("bell\x07here"));
    // The first entry contains the sequence that would end a CDATA section. The third has carriage
    // returns, which an XML parser turns into line feeds when they stand in the text literally.
    map->setStringList("files", {"a]]>b", "<c>&", "cr\r\nlf\r"});
    map->setString("crlf", "one\r\ntwo\rthree");
    map->setStringList("none", {});
    map->setIntList("ints", {1, -2});
    map->setDoubleList("doubles", {1.5});
    map->setBoolList("bools", {true, false});
    map->setBool("flag", true);
    map->setDouble("ratio", 1234567.0);
    // Larger than 32 bits can hold, so a narrowing conversion on the way would show.
    map->setLongLong("count", 5000000000LL);
    // An active-record member: the value form leaves it out, the type form writes it.
    map->setInt("h_id", 3);
    CTestRecord record;
    record.setString("name", QString::fromUtf8("r\xc3\xa9sum\xc3\xa9"));
    // The clone is taken before the name changes, so the two list elements differ.
    HSharedPtr first(record.clone());
    record.setString("name", "second");
    map->setHIntentList("Component", {first, HSharedPtr(record.clone())});
    // The value form writes this child under its member name, so the class name shows up in the
    // type form alone.
    map->setHIntent("Inner", HSharedPtr(new CHIntent("Ignored")));
    return map;
}

TEST(HIntentXmlValueWriter, WellFormedAndReadsBackAsText)
{
    CHIntent small("Thing");
    small.setLongLong("a", 1);
    // Fixes the exact layout: a leading newline, two spaces of indentation and no newline at the
    // end.
    EXPECT_EQ(str(small.toXml(true)), "\n<Thing>\n  <a>1</a>\n</Thing>");

    const HSharedPtr map = componentMap();
    const QString xml = map->toXml(true);
    EXPECT_EQ(xmllintErrors(xml), "") << xml.toStdString();
    EXPECT_FALSE(xml.startsWith("<?xml"));
    EXPECT_FALSE(xml.contains("h_id"));
    EXPECT_TRUE(xml.contains("<files><![CDATA[<c>&]]></files>"));

    const HSharedPtr read = CHIntent::fromXmlText(xml);
    ASSERT_TRUE(read);
    bool ok = false;
    EXPECT_EQ(read->className(), "ComponentMap");
    EXPECT_EQ(read->getString("version__attr", ok), "1 & \"2\" <3>");
    // Checked with contains because the element also has children, and the whitespace laid out
    // around them may count as part of its text.
    EXPECT_TRUE(read->getString("ComponentMap__value", ok).contains("map text"));
    // Names that are no XML names are written with their characters encoded.
    EXPECT_EQ(read->getString("_x0040_odata.id", ok), "/redfish/v1/");
    EXPECT_EQ(read->getString("has_x0020_space", ok), "x");
    EXPECT_EQ(read->getString("_x0031_st", ok), "y");
    // The colon has to be encoded too. Left as it is, ns would be read as a namespace prefix and
    // dropped.
    EXPECT_EQ(read->getString("ns_x003A_x", ok), "z");
    // A character XML cannot carry becomes U+FFFD.
    EXPECT_EQ(read->getString("control", ok), QString("bell") + QChar(0xFFFD) + "here");
    // Equality here shows that the carriage returns and the CDATA end sequence survive the trip.
    EXPECT_EQ(read->getStringList("files", ok), (QStringList{"a]]>b", "<c>&", "cr\r\nlf\r"}));
    EXPECT_EQ(read->getString("crlf", ok), "one\r\ntwo\rthree");
    // An empty list produces no elements, so nothing is left to read.
    EXPECT_FALSE(read->hasMember("none"));
    EXPECT_EQ(read->getStringList("ints", ok), (QStringList{"1", "-2"}));
    // One element looks the same as a scalar, so the list with the single value 1.5 comes back as
    // a plain string, while the two integers above stay a list.
    EXPECT_EQ(read->getString("doubles", ok), "1.5");
    EXPECT_EQ(read->getStringList("bools", ok), (QStringList{"true", "false"}));
    EXPECT_EQ(read->getString("flag", ok), "true");
    EXPECT_EQ(read->getString("ratio", ok), "1.23457e+06");
    EXPECT_EQ(read->getString("count", ok), "5000000000");
    EXPECT_EQ(read->listSize("Component"), 2);
    EXPECT_EQ(read->getHIntentAt("Component", 0, ok)->getString("name", ok),
              QString::fromUtf8("r\xc3\xa9sum\xc3\xa9"));
    EXPECT_FALSE(read->getHIntentAt("Component", 0, ok)->hasMember("h_id"));
    // A child with no members reads back as an empty leaf.
    EXPECT_EQ(read->getString("Inner", ok), "");

    // An object without members must still be written as a complete document.
    CHIntent cleared;
    cleared.clearMembers();
    EXPECT_EQ(xmllintErrors(cleared.toXml(true)), "");
}

TEST(HIntentXmlTypeForm, RoundTripKeepsKindsValuesAndClasses)
{
    const HSharedPtr map = componentMap();
    // Shows that neither the writer nor the reader trims or reflows text.
    map->setString("spaces", "  lead and trail  \n\tnext line");
    // The name goes into an attribute, where quotes need escaping and a literal newline would be
    // read back as a space.
    map->setString("Name \"quoted\"\n", "odd name");
    map->setString("empty", "");
    map->setBool("off", false);
    map->setDouble("tiny", 0.00001);
    // In this form the Type attribute records the element kind, so empty lists keep both their
    // presence and their kind.
    map->setHIntentList("noObjects", {});
    map->setDoubleList("noDoubles", {});
    // Its control character is replaced on writing, so it could not compare equal afterwards.
    map->removeMember("control");
    const QString xml = map->toXml(false);
    EXPECT_EQ(xmllintErrors(xml), "") << xml.toStdString();
    EXPECT_TRUE(xml.contains("<Member Name=\"flag\" Type=\"Bool\">True</Member>"));
    // The member was set with setInt but is stored and written as LongLong.
    EXPECT_TRUE(xml.contains("<Member Name=\"h_id\" Type=\"LongLong\">3</Member>"));
    EXPECT_TRUE(xml.startsWith("\n<CHIntent CType=\"ComponentMap\">"));

    const HSharedPtr read = CHIntent::fromXmlTypeText(xml);
    ASSERT_TRUE(read);
    expectSameMembers(*map, *read);
    bool ok = false;
    // Registered classes come back as objects of their class.
    const HSharedPtr component = read->getHIntentAt("Component", 1, ok);
    EXPECT_NE(dynamic_cast<CTestRecord*>(component.data()), nullptr);
    // Children that were read in must point back to the object holding them.
    EXPECT_EQ(component->parent(), read.data());

    CHIntent withControl("C");
    // Two code units XML cannot carry: a control character and half of a surrogate pair. Each is
    // replaced on its own, which gives two replacement characters in a row.
    withControl.setString("s", QString("a\x01") + QChar(0xD800) + "b");
    const QString controlXml = withControl.toXml(false);
    EXPECT_EQ(xmllintErrors(controlXml), "");
    EXPECT_EQ(CHIntent::fromXmlTypeText(controlXml)->getString("s", ok),
              QString("a") + QChar(0xFFFD) + QChar(0xFFFD) + "b");
}

TEST(HIntentXmlTypeForm, ReadingRules)
{
    const HSharedPtr read = CHIntent::fromXmlTypeText(
        "<!-- written elsewhere -->"
        "<CHIntent CType=\"Plain\">"
        "<Member Name=\"b1\" Type=\"Bool\">True</Member><Member Name=\"b2\" Type=\"Bool\">true</Member>"
        "<Member Name=\"b3\" Type=\"Bool\">TRUE</Member><Member Name=\"b4\" Type=\"Bool\">1</Member>"
        "<Member Name=\"b5\" Type=\"Bool\">0</Member><Member Name=\"b6\" Type=\"Bool\">no</Member>"
        "<Member Name=\"n\" Type=\"LongLong\">x12</Member><Member Name=\"d\" Type=\"Double\">1.5e3</Member>"
        "<Member Name=\"u\" Type=\"Unknown\">1</Member>"
        "<Member Name=\"ints\" Type=\"IntList\"><QLONGLONG>1</QLONGLONG><qlonglong>bad</qlonglong>"
        "<other>3</other><qlonglong>-4</qlonglong></Member>"
        "<Member Name=\"none\" Type=\"StringList\"></Member>"
        "<Member Name=\"child\" Type=\"CHIntent\"><CHIntent CType=\"NULL\"/></Member>"
        "<Member Name=\"list\" Type=\"HIntentList\"><CHIntent CType=\"NULL\"/><CHIntent/></Member>"
        "</CHIntent>");
    ASSERT_TRUE(read);
    bool ok = false;
    EXPECT_EQ(read->className(), "Plain");
    // Accepted as true are the word in any of these letter cases and the digit 1.
    for (const char* name : {"b1", "b2", "b3", "b4"})
        EXPECT_TRUE(read->getBool(name, ok)) << name;
    for (const char* name : {"b5", "b6"}) {
        // Other text does not discard a Bool member; it is present and false.
        EXPECT_EQ(read->memberType(name), QMetaType::Bool);
        EXPECT_FALSE(read->getBool(name, ok)) << name;
    }
    // Unlike a Bool, a number that cannot be parsed leaves no member behind, and the same goes for
    // an unknown Type.
    EXPECT_FALSE(read->hasMember("n"));
    EXPECT_EQ(read->getDouble("d", ok), 1500.0);
    EXPECT_FALSE(read->hasMember("u"));
    // Element names match without regard to case. "bad" is no number and "other" is no list
    // element, so from the four entries 1 and -4 remain.
    EXPECT_EQ(read->getIntList("ints", ok), (IntList{1, -4}));
    EXPECT_EQ(read->memberType("none"), QMetaType::QStringList);
    // The class NULL stands for no object, so the member is not created.
    EXPECT_FALSE(read->hasMember("child"));
    // The entry marked NULL is skipped as for the child above. The one without a CType is kept,
    // and its class name is then "NULL".
    ASSERT_EQ(read->listSize("list"), 1);
    EXPECT_EQ(read->getHIntentAt("list", 0, ok)->className(), "NULL");
}

// Starts with empty lists of three kinds, so the typed reader can learn the element kind from the
// object although no values are present.
class CLists : public CHIntentInheritor {
public:
    CLists()
    {
        setClassName("Lists");
        setIntList("i", {});
        setBoolList("b", {});
        setDoubleList("d", {});
        init();
    }
    CHIntent* clone() const override { return new CLists(*this); }
    CHIntent* create() const override { return new CLists(); }
};

TEST(HIntentXmlValueReader, TypedReadingFillsRegisteredClasses)
{
    const HSharedPtr read = CHIntent::fromXmlTextTyped(
        "<Holder a=\"1\">text<CTestRecord x=\"y\"><name>n</name><name>m</name><count>42</count>"
        "<enabled>1</enabled><ratio>not a number</ratio><extra>e</extra><h_id>7</h_id></CTestRecord>"
        "<v>1</v><v>2</v></Holder>");
    ASSERT_TRUE(read);
    bool ok = false;
    EXPECT_EQ(read->className(), "Holder");
    // Typed reading carries over neither attributes nor the text beside child elements, unlike
    // fromXmlText.
    EXPECT_FALSE(read->hasMember("a__attr"));
    EXPECT_FALSE(read->hasMember("Holder__value"));
    const HSharedPtr record = read->getHIntent("CTestRecord", ok);
    // The element name matches a registered class, so the child is created as that class and its
    // existing members decide how the text is converted.
    ASSERT_NE(dynamic_cast<CTestRecord*>(record.data()), nullptr);
    EXPECT_FALSE(record->hasMember("x__attr"));
    // A repeated element overwrites a scalar member, so of "n" and "m" the last one stays.
    EXPECT_EQ(record->getString("name", ok), "m");
    EXPECT_EQ(record->memberType("count"), QMetaType::LongLong);
    EXPECT_EQ(record->getLongLong("count", ok), 42);
    EXPECT_TRUE(record->getBool("enabled", ok));
    // Text that is no number leaves the default from the constructor in place.
    EXPECT_EQ(record->getDouble("ratio", ok), 0.5);
    // An element the class has no member for is added as a string.
    EXPECT_EQ(record->getString("extra", ok), "e");
    EXPECT_EQ(record->getLongLong("h_id", ok), 7);
    // Here too the last value wins, where fromXmlText would have made a list of both.
    EXPECT_EQ(read->getString("v", ok), "2");

    // Number lists get the parsed values appended.
    CHIntent::registerClass("Lists", HSharedPtr(new CLists()));
    const HSharedPtr filled = CHIntent::fromXmlTextTyped(
        "<Lists><i>1</i><i>x</i><i>-3</i><b>true</b><b>0</b><d>2.5</d><d>y</d></Lists>");
    ASSERT_TRUE(filled);
    // Entries that fail to parse are skipped, not stored as zero.
    EXPECT_EQ(filled->getIntList("i", ok), (IntList{1, -3}));
    EXPECT_EQ(filled->getBoolList("b", ok), (BoolList{true, false}));
    EXPECT_EQ(filled->getDoubleList("d", ok), DoubleList{2.5});
}

TEST(HIntentNavigation, PathsListsAndRemoval)
{
    const HSharedPtr doc = CHIntent::fromXmlText(
        "<r><a><b><c>deep</c></b></a><one><x>1</x></one><two><x>1</x></two><two><x>2</x></two></r>");
    ASSERT_TRUE(doc);
    bool ok = false;
    // An empty path gives null, not the object it was asked of.
    EXPECT_TRUE(doc->getHIntentByPath({}).isNull());
    EXPECT_EQ(doc->getHIntentByPath({"a", "b"})->getString("c", ok), "deep");
    // The last step must be an object as well; c is a string, so the path ends in null.
    EXPECT_TRUE(doc->getHIntentByPath({"a", "b", "c"}).isNull());
    EXPECT_TRUE(doc->getHIntentByPath({"a", "missing"}).isNull());

    EXPECT_TRUE(doc->convertToList("one"));
    EXPECT_EQ(doc->memberType("one"), CHIntent::hintentListTypeId());
    EXPECT_EQ(doc->getHIntentAt("one", 0, ok)->getString("x", ok), "1");
    // Moving the child into a list must keep its link to the parent.
    EXPECT_EQ(doc->getHIntentAt("one", 0, ok)->parent(), doc.data());
    // False means nothing was converted: "one" has just become a list, "two" is one because its
    // element repeats, and the last name does not exist.
    EXPECT_FALSE(doc->convertToList("one"));
    EXPECT_FALSE(doc->convertToList("two"));
    EXPECT_FALSE(doc->convertToList("missing"));

    CHIntent scalars;
    scalars.setString("s", "t");
    scalars.setLongLong("l", 4);
    scalars.setDouble("d", 1.5);
    scalars.setBool("b", true);
    // Each scalar becomes a one-element list of its own kind, as the getters below confirm.
    for (const char* name : {"s", "l", "d", "b"})
        EXPECT_TRUE(scalars.convertToList(name)) << name;
    EXPECT_EQ(scalars.getStringList("s", ok), QStringList{"t"});
    EXPECT_EQ(scalars.getIntList("l", ok), IntList{4});
    EXPECT_EQ(scalars.getDoubleList("d", ok), DoubleList{1.5});
    EXPECT_EQ(scalars.getBoolList("b", ok), BoolList{true});

    // Valid positions run from 0 to the size minus one, so 2 is just past the end of a list of
    // two. A refused call leaves the list as it was.
    EXPECT_FALSE(doc->removeListElement("two", 2));
    EXPECT_FALSE(doc->removeListElement("two", -1));
    EXPECT_EQ(doc->listSize("two"), 2);
    EXPECT_TRUE(doc->removeListElement("two", 0));
    // The element behind the removed one moves up to position 0.
    EXPECT_EQ(doc->getHIntentAt("two", 0, ok)->getString("x", ok), "2");
    scalars.appendInt("l", 5);
    EXPECT_TRUE(scalars.removeListElement("l", 0));
    EXPECT_EQ(scalars.getIntList("l", ok), IntList{5});
    EXPECT_TRUE(scalars.removeListElement("s", 0));
    // Taking out the last element leaves an empty list.
    EXPECT_EQ(scalars.listSize("s"), 0);
    EXPECT_TRUE(scalars.removeListElement("d", 0));
    EXPECT_TRUE(scalars.removeListElement("b", 0));
    scalars.setString("plain", "x");
    // A member that is no list, or does not exist, is refused even at position 0.
    EXPECT_FALSE(scalars.removeListElement("plain", 0));
    EXPECT_FALSE(scalars.removeListElement("missing", 0));
}

}  // namespace
