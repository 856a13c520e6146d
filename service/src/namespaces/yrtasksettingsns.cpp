/*
 * Supplies the intent that carries the console appliance's task list and checks that list.
 * validate takes the entries from TaskSettings and hands each to checkEntry, which goes down
 * through Properties to BaselineSettings and TaskResults and needs each level to be there before
 * it reads the next. One bad entry fails the whole list, but the entries after it are still
 * checked so that their problems reach the log too. An empty list is valid.
 */
#include "namespaces/yrtasksettingsns.h"

#include <QStringList>

#include "logging/logger.h"

namespace {

// Steps 3 to 9 for one entry of the task list.
bool checkEntry(const CHIntent& entry)
{
    bool ok = false;
    // A child that is found but null is refused like a missing one, since the next step
    // dereferences it.
    const HSharedPtr properties = entry.getHIntent(QStringLiteral("Properties"), ok);
    if (!ok || !properties) {
        KIV_WARN(QStringLiteral("Unable to read Properties from qvserversettings/tasksettings namespace"));
        return false;
    }
    const HSharedPtr baseline = properties->getHIntent(QStringLiteral("BaselineSettings"), ok);
    if (!ok || !baseline) {
        KIV_WARN(
            QStringLiteral("Unable to read BaselineSettings from qvserversettings/tasksettings namespace"));
        return false;
    }
    const QString type = baseline->getString(QStringLiteral("Type"), ok);
    if (!ok)
        return false;
    // Only these two types, in any letter case, need a program name and an order; an entry of
    // another type goes straight on to its task results.
    if (type.compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0 ||
        type.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0) {
        // A program to run: both its name and its place in the order.
        bool passed = true;
        // An empty name is refused like a missing one. The failure is kept in passed instead of
        // returned at once, so that the order is still read.
        const QString programName = baseline->getString(QStringLiteral("ProgramName"), ok);
        if (!ok || programName.isEmpty()) {
            KIV_ERROR(QStringLiteral("Error in ProgramName value %1 read from qvserversettings/tasksettings "
                                     "namespace is invalid")
                          .arg(programName));
            passed = false;
        }
        // No range applies to the order: zero or a negative number passes as long as it can be
        // read as an integer.
        const int order = baseline->getInt(QStringLiteral("Order"), ok);
        if (!ok || !passed) {
            KIV_ERROR(
                QStringLiteral("Error in Order value %1 read from qvserversettings/tasksettings namespace "
                               "is invalid")
                    .arg(order));
            passed = false;
        }
        if (!passed)
            return false;
    }
    const HSharedPtr results = properties->getHIntent(QStringLiteral("TaskResults"), ok);
    if (!ok || !results) {
        KIV_WARN(QStringLiteral("Unable to read TaskResults from qvserversettings/tasksettings namespace"));
        return false;
    }
    const QString state = results->getString(QStringLiteral("TaskState"), ok);
    if (!ok) {
        KIV_WARN(QStringLiteral("Unable to read TaskSate from qvserversettings/tasksettings namespace"));
        return false;
    }
    // Here letter case counts.
    static const QStringList states = {QStringLiteral("Pending"), QStringLiteral("Running"),
                                       QStringLiteral("Failed"), QStringLiteral("Activated"),
                                       QStringLiteral("Idle")};
    // contains compares exactly by default, so "Running" passes and "running" fails the entry,
    // unlike the type above.
    if (!states.contains(state)) {
        KIV_ERROR(
            QStringLiteral("TaskSate value %1 read from qvserversettings/tasksettings namespace is invalid")
                .arg(state));
        return false;
    }
    return true;
}

}  // namespace

CYRTaskSettingsNS::CYRTaskSettingsNS()
{
    setClassName(QStringLiteral("CYRTaskSettingsNS"));
}

CYRTaskSettingsNS::CYRTaskSettingsNS(const CHIntent& other) : CHIntentInheritor(other) {}

CYRTaskSettingsNS::~CYRTaskSettingsNS() = default;

CHIntent* CYRTaskSettingsNS::clone() const
{
    return new CYRTaskSettingsNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CYRTaskSettingsNS::create() const
{
    return new CYRTaskSettingsNS();
}

bool CYRTaskSettingsNS::validate(const CHIntent& intent)
{
    bool ok = false;
    const HIntentList entries = intent.getHIntentList(QStringLiteral("TaskSettings"), ok);
    if (!ok) {
        // The JSON reader makes an empty array a text list: an empty list all the same.
        const bool emptyList = intent.getStringList(QStringLiteral("TaskSettings"), ok).isEmpty();
        // Both conditions are needed: ok alone would let a list of plain texts such as ["a"]
        // through, and emptiness alone does not show that the member exists.
        ok = ok && emptyList;
    }
    if (!ok) {
        KIV_WARN(QStringLiteral("Unable to read TaskSettings from qvserversettings/tasksettings namespace"));
        return false;
    }
    bool valid = true;
    for (const HSharedPtr& entry : entries) {
        // The null test has to come first because checkEntry takes a reference; a null entry makes
        // the list invalid.
        if (!entry || !checkEntry(*entry))
            valid = false;
    }
    return valid;
}
