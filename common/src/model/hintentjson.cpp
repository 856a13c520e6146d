// CHIntent: the compact JSON writer and the reader over jsoncpp.
#include <json/json.h>

#include <cmath>
#include <exception>
#include <memory>

#include "model/hintent.h"

namespace {

// Takes its arguments in the order appendArray hands them to a formatter, so toJsonText can pass
// it on directly for string lists as well as call it for keys and single strings.
void appendQuoted(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    out += CHIntent::escapeJson(text);
    out += QLatin1Char('"');
}

// Infinities and not-a-number have no JSON number form.
QString jsonNumber(double value)
{
    return std::isfinite(value) ? CHIntent::formatDouble(value) : QStringLiteral("null");
}

QString jsonBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Format writes one element straight to the end of out and adds no separator of its own. The comma
// goes in before each element except the first, so an empty list gives [] and the integers 1 and 2
// give [1,2].
template <typename List, typename Format>
void appendArray(QString& out, const List& list, Format format)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto& element : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        format(out, element);
    }
    out += QLatin1Char(']');
}

// The compact JSON text of a value, for nested arrays in arrays.
QString compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return QString::fromUtf8(Json::writeString(builder, value).c_str());
}

// The text of an array element that goes into a string list.
QString elementText(const Json::Value& element)
{
    // Strings come back without quotes and numbers in jsoncpp's own text form. A nested array
    // reaches the default branch, so [1,2] inside an array becomes the single list entry "[1,2]".
    switch (element.type()) {
        case Json::stringValue:
            return QString::fromUtf8(element.asCString());
        case Json::booleanValue:
            return jsonBool(element.asBool());
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return QString::fromUtf8(element.asString().c_str());
        default:
            return compactJson(element);
    }
}

// The JSON type of the value picks the setter, and so the type of the member. Objects and arrays
// of objects go back through fillFromJson, which calls this again for each of their members, so
// the recursion follows the nesting of the document.
void readMember(CHIntent& object, const QString& name, const Json::Value& value)
{
    switch (value.type()) {
        // There is no null member type: the text "null" stands for it, and toJsonText turns that
        // text back into a bare null.
        case Json::nullValue:
            object.setString(name, QStringLiteral("null"));
            break;
        case Json::intValue:
            object.setLongLong(name, value.asInt64());
            break;
        // An unsigned value can still fit the signed range: 5 becomes a long long, while
        // 9223372036854775808, one above the largest signed value, goes to setDouble.
        case Json::uintValue:
            // Above the signed 64-bit range an integer is kept as the nearest double.
            if (value.isInt64())
                object.setLongLong(name, value.asInt64());
            else
                object.setDouble(name, value.asDouble());
            break;
        case Json::realValue:
            object.setDouble(name, value.asDouble());
            break;
        case Json::stringValue:
            object.setString(name, QString::fromUtf8(value.asCString()));
            break;
        case Json::booleanValue:
            object.setBool(name, value.asBool());
            break;
        // The member name is also the class name given to fillFromJson, so the key under which an
        // object stands decides which class createInstance is asked for.
        case Json::objectValue: {
            const HSharedPtr child = CHIntent::fillFromJson(value, name);
            if (child)
                object.setHIntent(name, child, false);
            break;
        }
        // A member holds one kind of list, so the elements are sorted into objects and texts
        // first, and nulls are dropped. Numbers and booleans count as texts: [1,true] is stored as
        // the string list "1", "true".
        case Json::arrayValue: {
            HIntentList objects;
            QStringList strings;
            for (const Json::Value& element : value) {
                if (element.isObject()) {
                    const HSharedPtr child = CHIntent::fillFromJson(element, name);
                    if (child)
                        objects.append(child);
                } else if (!element.isNull()) {
                    strings.append(elementText(element));
                }
            }
            // The larger group wins and the other is left out. Two objects and one string give a
            // list of two objects; one object and one string tie, and the tie goes to the string
            // list. An empty array is also a tie, 0 against 0, and is stored as an empty string
            // list.
            if (strings.size() < objects.size())
                object.setHIntentList(name, objects, false);
            else
                object.setStringList(name, strings);
            break;
        }
    }
}

}  // namespace

// Works on single UTF-16 units and adds no surrounding quotes, which are left to appendQuoted.
// Characters outside ASCII, surrogate halves included, pass through unchanged.
QString CHIntent::escapeJson(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort code = c.unicode();
        switch (code) {
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '"':
                out += QLatin1String("\\\"");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '\b':
                out += QLatin1String("\\b");
                break;
            case '\f':
                out += QLatin1String("\\f");
                break;
            default:
                if (code < 0x20)
                    out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
                else
                    out += c;
                break;
        }
    }
    return out;
}

QString CHIntent::toJson() const
{
    return toJsonText(*this);
}

// Each member's text is built first and joined to the output afterwards. The branches compare the
// exact stored type, and a value that matches none of them, or a null child, leaves the text
// empty. Children and list elements call this method again.
QString CHIntent::toJsonText(const CHIntent& intent)
{
    const int childType = hintentTypeId();
    const int listType = hintentListTypeId();
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = intent.m_members.constBegin(); it != intent.m_members.constEnd(); ++it) {
        if (isActiveRecordMember(it.key()))
            continue;
        const QVariant& value = *it.value();
        const int type = value.userType();
        QString text;
        if (type == QMetaType::Bool) {
            text = jsonBool(value.toBool());
        } else if (type == QMetaType::LongLong) {
            text = QString::number(value.toLongLong());
        } else if (type == QMetaType::Double) {
            text = jsonNumber(value.toDouble());
        } else if (type == QMetaType::QString) {
            const QString string = value.toString();
            // The comparison ignores case, so the texts "null", "NULL" and "Null" are all written
            // as a bare null without quotes.
            if (string.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                text = QStringLiteral("null");
            else
                appendQuoted(text, string);
        } else if (type == QMetaType::QStringList) {
            appendArray(text, value.toStringList(), appendQuoted);
        } else if (type == intListTypeId()) {
            appendArray(text, value.value<IntList>(),
                        [](QString& out, qlonglong element) { out += QString::number(element); });
        } else if (type == doubleListTypeId()) {
            appendArray(text, value.value<DoubleList>(),
                        [](QString& out, double element) { out += jsonNumber(element); });
        } else if (type == boolListTypeId()) {
            appendArray(text, value.value<BoolList>(),
                        [](QString& out, bool element) { out += jsonBool(element); });
        } else if (type == childType) {
            const HSharedPtr child = value.value<HSharedPtr>();
            if (child)
                text = toJsonText(*child);
        } else if (type == listType) {
            // Null elements are taken out before the array is written, because the formatter
            // dereferences each element and the comma logic counts each one.
            HIntentList elements;
            for (const HSharedPtr& element : value.value<HIntentList>()) {
                if (element)
                    elements.append(element);
            }
            appendArray(text, elements,
                        [](QString& out, const HSharedPtr& element) { out += toJsonText(*element); });
        }
        // Empty text means there is nothing to write for this member. The test stands before the
        // comma, so a skipped member leaves no stray separator. An empty string member is still
        // written, since its text is the two quotes.
        if (text.isEmpty())
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendQuoted(out, it.key());
        out += QLatin1Char(':');
        out += text;
    }
    out += QLatin1Char('}');
    return out;
}

// Gives null for empty text, for text that does not parse, for a root that is not an object and
// for the empty object {}.
HSharedPtr CHIntent::fromJsonText(const QString& text)
{
    if (text.isEmpty())
        return HSharedPtr();
    Json::Value root;
    if (!parseJsonText(text, root) || !root.isObject() || root.empty())
        return HSharedPtr();
    return fillFromJson(root, QStringLiteral("anonymous"));
}

// Unlike fromJsonText, this accepts an empty object, because fillFromJson tests only that the
// value is an object.
HSharedPtr CHIntent::fromJsonValue(const Json::Value& value)
{
    return fillFromJson(value, QStringLiteral("anonymous"));
}

HSharedPtr CHIntent::fillFromJson(const Json::Value& value, const QString& className)
{
    if (!value.isObject())
        return HSharedPtr();
    HSharedPtr object(createInstance(className, true));
    for (auto it = value.begin(); it != value.end(); ++it)
        readMember(*object, QString::fromUtf8(it.name().c_str()), *it);
    return object;
}

// On a plain syntax error the result is false but root can hold what was read so far, which
// loadMetadata makes use of. After an exception root is reset to null, so fillFromJson refuses it.
bool CHIntent::parseJsonText(const QString& text, Json::Value& root)
{
    // The parser gets raw pointers into this buffer, so it has to stay a named local until parse
    // returns.
    const QByteArray utf8 = text.toUtf8();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors);
    } catch (const std::exception&) {
        // The parser throws on nesting beyond its depth limit.
        root = Json::Value();
        return false;
    }
}
