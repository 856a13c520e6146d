// CHIntent: the XML writers (value form and type form) and the helpers that
// normalise read documents.
#include <QSet>
#include <QXmlStreamWriter>

#include "model/hintent.h"

namespace {

// Tests a whole code point, so letters beyond U+FFFF count as well. The colon is left out because
// it would start a namespace prefix.
bool isNameStartChar(uint c)
{
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, hyphen and dot are allowed from the second character on, which is why xmlName tracks the
// first one separately.
bool isNameChar(uint c)
{
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Walks a text by code points; a lone surrogate comes back as itself.
template <typename Visit>
void forEachCodePoint(const QString& text, Visit visit)
{
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        int width = 1;
        // The index check comes first, so a high surrogate at the very end is visited alone. The
        // units D83D DE00 are joined to the single code 1F600.
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        visit(code, text.mid(i, width));
        // Together with the loop's own step this moves past both halves of a pair.
        i += width - 1;
    }
}

// A member or class name as an XML name (no namespace prefix): every
// character that may not stand at its place is written as _xHHHH_ (its UTF-16
// units in hexadecimal); an empty name becomes "_".
QString xmlName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("_");
    QString out;
    bool first = true;
    forEachCodePoint(name, [&](uint code, const QString& text) {
        // The first character has the stricter test: "2nd" becomes "_x0032_nd", while "a2" stays
        // as it is. A space in "a b" gives "a_x0020_b".
        if (first ? isNameStartChar(code) : isNameChar(code)) {
            out += text;
        } else {
            // A character made of two units gives two escapes: U+F0000 becomes "_xDB80__xDC00_".
            for (const QChar unit : text)
                out += QStringLiteral("_x") +
                       QString::number(unit.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                       QLatin1Char('_');
        }
        first = false;
    });
    return out;
}

// Whether XML 1.0 can carry a character: not the control characters but tab,
// line feed and carriage return, no lone surrogate, not U+FFFE or U+FFFF.
bool isXmlChar(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
}

// Text as XML 1.0 can carry it: every other character becomes U+FFFD.
QString xmlText(const QString& text)
{
    // The first pass just tests the text, so text that needs no change is returned without
    // building a new string.
    bool clean = true;
    forEachCodePoint(text, [&](uint code, const QString&) { clean = clean && isXmlChar(code); });
    if (clean)
        return text;
    QString out;
    forEachCodePoint(text, [&](uint code, const QString& part) {
        out += isXmlChar(code) ? part : QString(QChar(QChar::ReplacementCharacter));
    });
    return out;
}

// Lower case, for the value form and for list entries in the type form. A single flag in the type
// form is written as True or False instead.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Writes element content as characters or CDATA sections. A carriage return
// goes out as a character reference: a reader would turn a literal one into
// a line feed.
void writeContent(QXmlStreamWriter& writer, const QString& text, bool cdata)
{
    // The text is cut at each carriage return and a reference goes between the parts: "a\r\nb" is
    // written as a, the reference, then the line feed and b. xmlText lets carriage returns
    // through, so they are still there to split on.
    const QStringList parts = xmlText(text).split(QLatin1Char('\r'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            writer.writeEntityReference(QStringLiteral("#13"));
        // A reference has no meaning inside CDATA, so each part gets its own section. Empty parts
        // are skipped, except that a wholly empty text still gives one empty section.
        if (cdata && (!parts[i].isEmpty() || parts.size() == 1))
            writer.writeCDATA(parts[i]);
        else if (!parts[i].isEmpty())
            writer.writeCharacters(parts[i]);
    }
}

// The name is written as given, so it must already be a valid XML name: callers pass a fixed name
// or the result of xmlName.
void writeLeaf(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    writer.writeStartElement(name);
    writeContent(writer, text, false);
    writer.writeEndElement();
}

void writeCdataElement(QXmlStreamWriter& writer, const QString& name, const QString& text)
{
    writer.writeStartElement(name);
    writeContent(writer, text, true);
    writer.writeEndElement();
}

}  // namespace

// Gives an element without an XML declaration in front, indented by two spaces. With values true,
// elements are named after members; otherwise each member is described by name and type.
QString CHIntent::toXml(bool values) const
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (values)
        writeXmlValues(*this, writer);
    else
        writeXmlType(*this, writer);
    return text;
}

void CHIntent::writeXmlAttributes(QXmlStreamWriter& writer) const
{
    // Attributes must be unique within an element, yet different members can give the same name:
    // x__attr and __attrx both become x. The first in map order is written and later ones are
    // skipped.
    QSet<QString> written;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (!it.key().contains(QLatin1String("__attr")))
            continue;
        const QString name = xmlName(QString(it.key()).remove(QStringLiteral("__attr")));
        if (written.contains(name))
            continue;
        written.insert(name);
        writer.writeAttribute(name, xmlText(it.value()->toString()));
    }
}

// Writes one object as an element and calls itself for held objects. An empty elementName, as for
// the root, means the class name. A list becomes repeated elements of the same name, so an empty
// list leaves no trace and a list with one number or flag looks like a single value.
void CHIntent::writeXmlValues(const CHIntent& intent, QXmlStreamWriter& writer, const QString& elementName)
{
    writer.writeStartElement(xmlName(elementName.isEmpty() ? intent.className() : elementName));
    // Attributes have to follow the start tag directly; once content is written the writer can't
    // add them.
    intent.writeXmlAttributes(writer);
    for (auto it = intent.m_members.constBegin(); it != intent.m_members.constEnd(); ++it) {
        const QString& member = it.key();
        // Attribute members are already written, and the active-record members are kept out of
        // this form.
        if (member.contains(QLatin1String("__attr")) || isActiveRecordMember(member))
            continue;
        const QString name = xmlName(member);
        const QVariant& value = *it.value();
        const int type = value.userType();
        if (type == QMetaType::LongLong) {
            writeLeaf(writer, name, QString::number(value.toLongLong()));
        } else if (type == QMetaType::Bool) {
            writeLeaf(writer, name, boolText(value.toBool()));
        } else if (type == QMetaType::Double) {
            writeLeaf(writer, name, formatDouble(value.toDouble()));
        } else if (type == QMetaType::QString) {
            // Such a member is the text of the element itself, so it gets no element of its own.
            if (member.contains(QLatin1String("__value")))
                writeContent(writer, value.toString(), false);
            else
                writeLeaf(writer, name, value.toString());
        } else if (type == QMetaType::QStringList) {
            for (const QString& entry : value.toStringList())
                writeCdataElement(writer, name, entry);
        } else if (type == intListTypeId()) {
            for (qlonglong entry : value.value<IntList>())
                writeLeaf(writer, name, QString::number(entry));
        } else if (type == doubleListTypeId()) {
            for (double entry : value.value<DoubleList>())
                writeLeaf(writer, name, formatDouble(entry));
        } else if (type == boolListTypeId()) {
            for (bool entry : value.value<BoolList>())
                writeLeaf(writer, name, boolText(entry));
        } else if (type == hintentTypeId()) {
            const HSharedPtr child = value.value<HSharedPtr>();
            // The member name is passed unescaped, because the nested call puts it through
            // xmlName.
            if (child)
                writeXmlValues(*child, writer, member);
        } else if (type == hintentListTypeId()) {
            for (const HSharedPtr& entry : value.value<HIntentList>()) {
                if (entry)
                    writeXmlValues(*entry, writer, member);
            }
        }
    }
    writer.writeEndElement();
}

// Writes names as attribute values, so they need xmlText but not xmlName. Unlike the value form,
// it keeps the type of each member, shows empty lists, and treats attribute and active-record
// members like the others.
void CHIntent::writeXmlType(const CHIntent& intent, QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("CHIntent"));
    writer.writeAttribute(QStringLiteral("CType"), xmlText(intent.className()));
    for (auto it = intent.m_members.constBegin(); it != intent.m_members.constEnd(); ++it) {
        const QVariant& value = *it.value();
        const int type = value.userType();
        HSharedPtr child;
        QString typeName;
        if (type == QMetaType::LongLong) {
            typeName = QStringLiteral("LongLong");
        } else if (type == QMetaType::Bool) {
            typeName = QStringLiteral("Bool");
        } else if (type == QMetaType::Double) {
            typeName = QStringLiteral("Double");
        } else if (type == QMetaType::QString) {
            typeName = QStringLiteral("String");
        } else if (type == QMetaType::QStringList) {
            typeName = QStringLiteral("StringList");
        } else if (type == intListTypeId()) {
            typeName = QStringLiteral("IntList");
        } else if (type == doubleListTypeId()) {
            typeName = QStringLiteral("DoubleList");
        } else if (type == boolListTypeId()) {
            typeName = QStringLiteral("BoolList");
        } else if (type == hintentListTypeId()) {
            typeName = QStringLiteral("HIntentList");
        } else if (type == hintentTypeId()) {
            child = value.value<HSharedPtr>();
            // Null children and unknown types are skipped before the Member element is opened, so
            // no empty element is left behind.
            if (!child)
                continue;
            typeName = QStringLiteral("CHIntent");
        } else {
            continue;
        }
        writer.writeStartElement(QStringLiteral("Member"));
        writer.writeAttribute(QStringLiteral("Name"), xmlText(it.key()));
        writer.writeAttribute(QStringLiteral("Type"), typeName);
        if (type == QMetaType::LongLong) {
            writer.writeCharacters(QString::number(value.toLongLong()));
        } else if (type == QMetaType::Bool) {
            writer.writeCharacters(value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (type == QMetaType::Double) {
            writer.writeCharacters(formatDouble(value.toDouble()));
        } else if (type == QMetaType::QString) {
            writeContent(writer, value.toString(), true);
        } else if (type == QMetaType::QStringList) {
            for (const QString& entry : value.toStringList())
                writeCdataElement(writer, QStringLiteral("string"), entry);
        } else if (type == intListTypeId()) {
            for (qlonglong entry : value.value<IntList>())
                writeLeaf(writer, QStringLiteral("qlonglong"), QString::number(entry));
        } else if (type == doubleListTypeId()) {
            for (double entry : value.value<DoubleList>())
                writeLeaf(writer, QStringLiteral("double"), formatDouble(entry));
        } else if (type == boolListTypeId()) {
            for (bool entry : value.value<BoolList>())
                writeLeaf(writer, QStringLiteral("bool"), boolText(entry));
        } else if (type == hintentListTypeId()) {
            for (const HSharedPtr& entry : value.value<HIntentList>()) {
                if (entry)
                    writeXmlType(*entry, writer);
            }
        } else {
            // Here the type can just be a single child, and null was ruled out above, so the
            // pointer can be used.
            writeXmlType(*child, writer);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// Follows child members from this object, one name per level. A step that finds no child gives
// null, and so does an empty path, which doesn't return this object.
HSharedPtr CHIntent::getHIntentByPath(const QStringList& names) const
{
    HSharedPtr current;
    const CHIntent* holder = this;
    for (const QString& name : names) {
        bool ok = false;
        current = holder->getHIntent(name, ok);
        if (!current)
            return HSharedPtr();
        // current shares ownership of the object that holder points to, and so keeps it alive for
        // the next step.
        holder = current.data();
    }
    return current;
}

// Replaces a single value with a list of that one value, under the same name: 5 becomes a list
// holding 5. Useful after reading, where one element doesn't show whether a list was meant.
// Returns false for a missing member and for one that is already a list.
bool CHIntent::convertToList(const QString& name)
{
    const QVariant* member = findMember(name);
    if (!member)
        return false;
    const int type = member->userType();
    // A copy, because removeMember leaves the member pointer unusable. The type is taken before
    // that for the same reason.
    const QVariant value = *member;
    if (type == QMetaType::QString) {
        removeMember(name);
        return setStringList(name, QStringList{value.toString()});
    }
    if (type == QMetaType::LongLong) {
        removeMember(name);
        return setIntList(name, IntList{value.toLongLong()});
    }
    if (type == QMetaType::Double) {
        removeMember(name);
        return setDoubleList(name, DoubleList{value.toDouble()});
    }
    if (type == QMetaType::Bool) {
        removeMember(name);
        return setBoolList(name, BoolList{value.toBool()});
    }
    if (type == hintentTypeId()) {
        const HSharedPtr child = value.value<HSharedPtr>();
        removeMember(name);
        // A null child gives a list with one null entry, not an empty list.
        return setHIntentList(name, HIntentList{child}, false);
    }
    return false;
}

// Takes one entry out of a list member. A missing member, an index out of range or a member that
// isn't a list gives false and changes nothing.
bool CHIntent::removeListElement(const QString& name, int index)
{
    QVariant* member = findMember(name);
    if (!member || index < 0 || index >= listSize(name))
        return false;
    const int type = member->userType();
    if (type == QMetaType::QStringList) {
        // The list is taken out of the variant as a copy, shortened and stored back; changing the
        // copy alone wouldn't reach the member. Removing index 1 from 4, 5, 6 leaves 4, 6.
        // Removing the last entry leaves an empty list, and the member keeps its type.
        QStringList list = member->toStringList();
        list.removeAt(index);
        *member = list;
    } else if (type == intListTypeId()) {
        IntList list = member->value<IntList>();
        list.removeAt(index);
        *member = QVariant::fromValue(list);
    } else if (type == doubleListTypeId()) {
        DoubleList list = member->value<DoubleList>();
        list.removeAt(index);
        *member = QVariant::fromValue(list);
    } else if (type == boolListTypeId()) {
        BoolList list = member->value<BoolList>();
        list.removeAt(index);
        *member = QVariant::fromValue(list);
    } else if (type == hintentListTypeId()) {
        HIntentList list = member->value<HIntentList>();
        list.removeAt(index);
        *member = QVariant::fromValue(list);
    } else {
        return false;
    }
    return true;
}
