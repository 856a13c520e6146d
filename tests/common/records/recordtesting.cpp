/*
 * Makes objects from the class registry and turns members and JSON into text that the record tests
 * compare with plain strings. A missing member or a failing jq comes back as text too, so the
 * cause shows in the caller's failure message.
 */
#include "recordtesting.h"

#include "support/testsupport.h"

namespace recordtest {

std::unique_ptr<CHIntent> make(const QString& className)
{
    return std::unique_ptr<CHIntent>(CHIntent::createInstance(className, false));
}

std::string valueText(const CHIntent& intent, const QString& name)
{
    if (!intent.hasMember(name))
        return "absent";
    bool ok = false;
    const int type = intent.memberType(name);
    if (type == QMetaType::QString)
        return "\"" + intent.getString(name, ok).toStdString() + "\"";
    if (type == QMetaType::Bool)
        return intent.getBool(name, ok) ? "true" : "false";
    if (type == QMetaType::LongLong)
        return std::to_string(intent.getLongLong(name, ok));
    if (type == CHIntent::hintentTypeId()) {
        const HSharedPtr child = intent.getHIntent(name, ok);
        return child ? "<" + child->className().toStdString() + ">" : "<null>";
    }
    // Whatever is left counts as a list, HINTENTLIST and STRINGLIST alike.
    return "[" + std::to_string(intent.listSize(name)) + "]";
}

std::string canonicalJson(const std::string& json, const std::string& filter)
{
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("in.json"), json);
    // Standard error is merged into the output, so that jq's own message follows "jq failed: ".
    const kivtest::CommandResult result =
        kivtest::run("jq -S " + kivtest::shellQuote(filter) + " " + dir.file("in.json") + " 2>&1");
    return result.exitCode == 0 ? result.output : "jq failed: " + result.output;
}

}  // namespace recordtest
