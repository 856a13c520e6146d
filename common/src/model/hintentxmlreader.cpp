// CHIntent: the XML readers (value form, value form by registered classes,
// type form).
#include <QFileInfo>
#include <QXmlStreamReader>

#include "logging/logger.h"
#include "model/hintent.h"
#include "platform/global.h"

namespace {

// The most characters one entity may expand into, nested entities included.
const int ENTITY_EXPANSION_LIMIT = 4096;
// Deeper documents are refused as broken.
const int MAX_ELEMENT_DEPTH = 1000;

// A number is true from 1 upwards, so "2" gives true while "0" and "-1" give false. Other text is
// true only when it spells "true" in some letter case, so "yes" gives false. White space around a
// number is ignored by toLongLong(), but around the word it is not.
bool textToBool(const QString& text)
{
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber, 10);
    return (isNumber && number >= 1) || text.toLower() == QLatin1String("true");
}

// Checked after a readNext() made inside an open element or before the root: reaching the end
// there means the document was cut short, so it counts as a failure just like a syntax error.
bool failed(const QXmlStreamReader& reader)
{
    return reader.hasError() || reader.atEnd();
}

// Stores a read element into its parent by the value-form rules; object is
// null for a leaf (an element with text only). With typed, the text is
// converted to the kind of a scalar or number-list member the parent already
// holds under that name.
void storeElement(CHIntent& parent, const QString& name, const HSharedPtr& object, const QString& text,
                  bool typed)
{
    // The first occurrence of a name decides the member's kind and later ones build on it. With
    // typed off, <a><b>1</b><b>2</b><b>3</b></a> stores b as "1", then as the list "1", "2", and
    // then appends "3".
    const int type = parent.memberType(name);
    if (type == 0) {
        if (object)
            parent.setHIntent(name, object, false);
        else
            parent.setString(name, text);
        return;
    }
    bool ok = false;
    // Each scalar branch returns, so a repeated element overwrites the value instead of growing it
    // into a list. Text that is no number leaves the held value as it was, or adds nothing to a
    // number list. String lists and objects are not handled here and go on to the general rules
    // below.
    if (typed) {
        if (type == QMetaType::Bool) {
            parent.setBool(name, textToBool(text));
            return;
        }
        if (type == QMetaType::LongLong) {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                parent.setLongLong(name, value);
            return;
        }
        if (type == QMetaType::Double) {
            const double value = text.toDouble(&ok);
            if (ok)
                parent.setDouble(name, value);
            return;
        }
        if (type == QMetaType::QString) {
            parent.setString(name, text);
            return;
        }
        if (type == CHIntent::intListTypeId()) {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                parent.appendInt(name, value);
            return;
        }
        if (type == CHIntent::doubleListTypeId()) {
            const double value = text.toDouble(&ok);
            if (ok)
                parent.appendDouble(name, value);
            return;
        }
        if (type == CHIntent::boolListTypeId()) {
            parent.appendBool(name, textToBool(text));
            return;
        }
    }
    if (type == QMetaType::QString) {
        // The member changes from a string to a string list, so the old text has to be fetched
        // before the member is removed.
        const QString old = parent.getString(name, ok);
        parent.removeMember(name);
        parent.setStringList(name, QStringList{old, text});
    } else if (type == QMetaType::QStringList) {
        parent.appendString(name, text);
    } else if (type == CHIntent::hintentTypeId()) {
        // The second occurrence turns the single object into a list with the old object first. If
        // that occurrence is a leaf, the list holds the old object alone.
        const HSharedPtr old = parent.getHIntent(name, ok);
        HIntentList list{old};
        if (object)
            list.append(object);
        parent.removeMember(name);
        parent.setHIntentList(name, list, false);
    } else if (type == CHIntent::hintentListTypeId()) {
        if (object)
            parent.appendHIntent(name, object, false);
    }
}

// What readElement hands back. A nested call's caller looks at done alone, because the element is
// already stored in its parent by then; only the root's object and text are used directly.
struct ReadElement {
    HSharedPtr object;  // null for a leaf
    QString text;
    bool done = false;  // the input ended or broke before the element's end tag
};

// Reads the element whose start tag is the current token, up to and with its
// end tag, and stores it into the parent.
ReadElement readElement(QXmlStreamReader& reader, CHIntent* parent, bool typed, int depth = 0)
{
    ReadElement result;
    // Each level is one recursive call, so this also bounds the stack. The root has depth 0, so
    // depth 1000 is still read and 1001 sets done, which every outer call passes on until the
    // whole document is refused.
    if (depth > MAX_ELEMENT_DEPTH) {
        result.done = true;
        return result;
    }
    // Name and attributes are taken before the loop because readNext() replaces the current token.
    // In typed mode the attributes are ignored.
    const QString name = reader.name().toString();
    const QXmlStreamAttributes attributes = typed ? QXmlStreamAttributes() : reader.attributes();
    // The object is made only when a child or an attribute needs it, which keeps an element with
    // text alone a leaf. In typed mode the element's name selects the class to create.
    auto ensureObject = [&]() {
        if (!result.object)
            result.object = HSharedPtr(typed ? CHIntent::createInstance(name, true) : new CHIntent(name));
    };
    for (;;) {
        reader.readNext();
        if (failed(reader)) {
            result.done = true;
            return result;
        }
        if (reader.isStartElement()) {
            ensureObject();
            // The nested call consumes the child's end tag, so an end tag seen by this loop
            // belongs to this element.
            if (readElement(reader, result.object.data(), typed, depth + 1).done) {
                result.done = true;
                return result;
            }
        } else if (reader.isCharacters()) {
            // Text can arrive in several pieces, for instance around a comment or a CDATA section,
            // so it is appended: "a<!-- x -->b" gives "ab".
            result.text += reader.text();
        } else if (reader.isEndElement()) {
            break;
        }
    }
    // Attributes turn even a text-only element into an object: <a x="1">5</a> becomes an object a
    // with "x__attr" = "1" and "a__value" = "5". White space between children counts as text too.
    if (!attributes.isEmpty()) {
        ensureObject();
        for (const QXmlStreamAttribute& attribute : attributes)
            result.object->setString(attribute.name() + QStringLiteral("__attr"),
                                     attribute.value().toString());
        if (!result.text.isEmpty())
            result.object->setString(name + QStringLiteral("__value"), result.text);
    }
    // The root has no parent; readValueDocument takes its object or text from the result.
    if (parent)
        storeElement(*parent, name, result.object, result.text, typed);
    return result;
}

// Everything before the root element that the reader accepts (the XML
// declaration, comments, processing instructions, a document type
// declaration, white space) is passed over. False when no root follows.
bool toRootElement(QXmlStreamReader& reader)
{
    // Set before the first token is read, so that the limit holds for the whole document.
    reader.setEntityExpansionLimit(ENTITY_EXPANSION_LIMIT);
    while (!reader.isStartElement()) {
        reader.readNext();
        if (failed(reader))
            return false;
    }
    return true;
}

HSharedPtr readValueDocument(QXmlStreamReader& reader, bool typed)
{
    // A broken document gives null, not the part read so far. A root that is a leaf has no object
    // of its own, so its text goes into a wrapper: <a>5</a> gives an object "anonymous" with a =
    // "5".
    if (!toRootElement(reader))
        return HSharedPtr();
    const QString name = reader.name().toString();
    ReadElement root = readElement(reader, nullptr, typed);
    if (root.done)
        return HSharedPtr();
    if (root.object)
        return root.object;
    HSharedPtr anonymous(new CHIntent(QStringLiteral("anonymous")));
    anonymous->setString(name, root.text);
    return anonymous;
}

// Declared ahead because readTypeMember and readTypeIntent call each other for nested objects.
HSharedPtr readTypeIntent(QXmlStreamReader& reader, bool& done, int depth);

// Reads one "Member" element (the current start tag) into the object.
void readTypeMember(QXmlStreamReader& reader, CHIntent* object, bool& done, int depth)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString name = attributes.value(QLatin1String("Name")).toString();
    const QString type = attributes.value(QLatin1String("Type")).toString();
    bool ok = false;
    if (type == QLatin1String("LongLong") || type == QLatin1String("Double") ||
        type == QLatin1String("Bool") || type == QLatin1String("String")) {
        // This leaves the reader on the Member's end tag, skipping child elements, so the caller's
        // loop can simply go on.
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        if (reader.hasError()) {
            done = true;
            return;
        }
        // The object is null below a "CType" of "NULL". The element is still read first, to keep
        // the reader in step with the document.
        if (!object)
            return;
        if (type == QLatin1String("LongLong")) {
            const qlonglong value = text.toLongLong(&ok, 10);
            if (ok)
                object->setLongLong(name, value);
        } else if (type == QLatin1String("Double")) {
            const double value = text.toDouble(&ok);
            if (ok)
                object->setDouble(name, value);
        } else if (type == QLatin1String("Bool")) {
            object->setBool(name, textToBool(text));
        } else {
            object->setString(name, text);
        }
        return;
    }

    static const QHash<QString, QString> entryNames = {
        {QStringLiteral("StringList"), QStringLiteral("string")},
        {QStringLiteral("IntList"), QStringLiteral("qlonglong")},
        {QStringLiteral("DoubleList"), QStringLiteral("double")},
        {QStringLiteral("BoolList"), QStringLiteral("bool")},
        {QStringLiteral("HIntentList"), QStringLiteral("chintent")},
        {QStringLiteral("CHIntent"), QStringLiteral("chintent")},
    };
    // An unknown type gives an empty entry name: its children are then all skipped and nothing is
    // stored.
    const QString entryName = entryNames.value(type);
    QStringList strings;
    IntList ints;
    DoubleList doubles;
    BoolList bools;
    HIntentList intents;
    HSharedPtr child;
    bool childRead = false;
    for (;;) {
        reader.readNext();
        if (failed(reader)) {
            done = true;
            return;
        }
        // Every branch below leaves the reader on the child's own end tag, so an end tag seen here
        // closes the Member.
        if (reader.isEndElement())
            break;
        if (!reader.isStartElement())
            continue;
        const bool isEntry =
            !entryName.isEmpty() && reader.name().compare(entryName, Qt::CaseInsensitive) == 0;
        if (isEntry && entryName == QLatin1String("chintent")) {
            // A single object takes the first entry only. childRead is set even when that entry is
            // null, so a later one does not replace it.
            if (type == QLatin1String("CHIntent") && childRead) {
                reader.skipCurrentElement();
            } else {
                const HSharedPtr entry = readTypeIntent(reader, done, depth + 1);
                if (done)
                    return;
                childRead = true;
                // Null entries are left out, so a list can end up shorter than its number of
                // elements.
                if (entry) {
                    child = entry;
                    intents.append(entry);
                }
            }
        } else if (isEntry) {
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
            if (reader.hasError()) {
                done = true;
                return;
            }
            if (type == QLatin1String("StringList")) {
                strings.append(text);
            } else if (type == QLatin1String("IntList")) {
                const qlonglong value = text.toLongLong(&ok, 10);
                if (ok)
                    ints.append(value);
            } else if (type == QLatin1String("DoubleList")) {
                const double value = text.toDouble(&ok);
                if (ok)
                    doubles.append(value);
            } else {
                bools.append(textToBool(text));
            }
        } else {
            reader.skipCurrentElement();
        }
        // skipCurrentElement() reports a failure only through the reader, so it is turned into
        // done here.
        if (reader.hasError()) {
            done = true;
            return;
        }
    }
    if (!object)
        return;
    // Lists are stored even when empty, so <Member Type="IntList"/> sets an empty list, while a
    // null single object leaves the member unset.
    if (type == QLatin1String("StringList"))
        object->setStringList(name, strings);
    else if (type == QLatin1String("IntList"))
        object->setIntList(name, ints);
    else if (type == QLatin1String("DoubleList"))
        object->setDoubleList(name, doubles);
    else if (type == QLatin1String("BoolList"))
        object->setBoolList(name, bools);
    else if (type == QLatin1String("HIntentList"))
        object->setHIntentList(name, intents, false);
    else if (type == QLatin1String("CHIntent") && child)
        object->setHIntent(name, child, false);
}

// Reads the "CHIntent" element whose start tag is current, up to and with
// its end tag. Null for a "CType" of "NULL".
HSharedPtr readTypeIntent(QXmlStreamReader& reader, bool& done, int depth)
{
    if (depth > MAX_ELEMENT_DEPTH) {
        done = true;
        return HSharedPtr();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    HSharedPtr object;
    // A missing "CType" gives a plain object named "NULL"; the value "NULL" gives a null pointer.
    // Null is thus a valid result, and only done tells a failure.
    if (!attributes.hasAttribute(QLatin1String("CType")))
        object = HSharedPtr(new CHIntent(QStringLiteral("NULL")));
    else if (attributes.value(QLatin1String("CType")) != QLatin1String("NULL"))
        object =
            HSharedPtr(CHIntent::createInstance(attributes.value(QLatin1String("CType")).toString(), true));
    for (;;) {
        reader.readNext();
        if (failed(reader)) {
            done = true;
            return HSharedPtr();
        }
        if (reader.isEndElement())
            return object;
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("Member"))
            readTypeMember(reader, object.data(), done, depth);
        else
            reader.skipCurrentElement();
        if (done || reader.hasError()) {
            done = true;
            return HSharedPtr();
        }
    }
}

}  // namespace

HSharedPtr CHIntent::readXml(QXmlStreamReader& reader, bool values)
{
    if (values)
        return readValueDocument(reader, false);
    // The type form insists on a "CHIntent" root, whereas the value form takes any root name.
    if (!toRootElement(reader) || reader.name() != QLatin1String("CHIntent"))
        return HSharedPtr();
    bool done = false;
    const HSharedPtr object = readTypeIntent(reader, done, 0);
    return done ? HSharedPtr() : object;
}

HSharedPtr CHIntent::fromXmlFile(const QString& path)
{
    if (path.isEmpty())
        return HSharedPtr();
    // These files come from a medium, a bundle or the update manager: never
    // read through a link, and never more than the bound.
    QByteArray bytes;
    QString error;
    if (!CGlobal::readBoundedFile(path, CGlobal::kXmlFileLimit, bytes, error)) {
        // A missing file returns null without a warning. The link test comes in addition because
        // exists() follows links and is false for a dangling one.
        if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
            KIV_WARN(QStringLiteral("The XML file is not read: %1").arg(error));
        return HSharedPtr();
    }
    QXmlStreamReader reader(bytes);
    return readXml(reader, true);
}

HSharedPtr CHIntent::fromXmlText(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readXml(reader, true);
}

HSharedPtr CHIntent::fromXmlTypeText(const QString& text)
{
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readXml(reader, false);
}

HSharedPtr CHIntent::fromXmlTextTyped(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readValueDocument(reader, true);
}
