// CQVLOQAdapter: a deploy run's install-details file into the system
// inventory, merged into the stored entries or as new ones, and the results
// that wait for a reboot marked successful after it.
#include <QFileInfo>
#include <QHash>
#include <limits>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "updatemanager/qvloqadapter.h"
#include "updatemanager/reportxml.h"

namespace {

// The file name is the key between a stored inventory entry and a report component, and the result
// member carries the state from the deploy run to the check after the reboot.
const QString kComponentInventory = QStringLiteral("ComponentInventory");
const QString kFileName = QStringLiteral("ComponentFileName");
const QString kResult = QStringLiteral("DeploymentResult");
// A requestor equal to this name, ignoring case, gets the direct form of the results even when
// DirectDeploy is off.
const QString kRelayKit = QStringLiteral("Ostrand Relay Kit");

// Both result forms pass the installed and the previous version through here, so an empty version
// in the report is stored as a readable word.
QString orNotInstalled(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("NotInstalled") : version;
}

// Stands for a node return code that is missing or not an integer: no
// code the update manager gives, so it maps to "Unknown" and a failure.
const int kUnknownNodeCode = std::numeric_limits<int>::min();

// The node's return code: a decimal integer, blanks around it allowed.
int nodeReturnCode(const HSharedPtr& details)
{
    // " 3 " gives 3. A missing member, an empty text, "3x" or a number beyond int such as
    // "3000000000" leaves ok false and gives kUnknownNodeCode, so a bad text is never taken for
    // the code 0.
    bool ok = false;
    const QString text = reportxml::text(details, QStringLiteral("NodeReturnCode"), ok).trimmed();
    const int code = ok ? text.toInt(&ok, 10) : 0;
    return ok ? code : kUnknownNodeCode;
}

// The ok result is dropped, so a caller cannot tell whether the member could be read. The object
// must not be null.
bool flag(const HSharedPtr& object, const QString& name)
{
    bool ok = false;
    return object->getBool(name, ok);
}

int integer(const CHIntent& object, const QString& name)
{
    bool ok = false;
    return object.getInt(name, ok);
}

// A text member set whatever the member held before.
void put(const HSharedPtr& object, const QString& name, const QString& value)
{
    // When setString refuses the text, the member is removed first and then set anew, so the old
    // value does not stay behind.
    if (!object->setString(name, value)) {
        object->removeMember(name);
        object->setString(name, value);
    }
}

// Two spellings count as waiting for a reboot, and the whole text must match.
// "successrebootrequired" is pending, "Success" is not, so an entry that updateActivationResults
// has marked is not picked up again.
bool rebootPending(const HSharedPtr& entry)
{
    const QString result = reportxml::text(entry, kResult);
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0 ||
           result.compare(QLatin1String("Success, reboot required to activate new version"),
                          Qt::CaseInsensitive) == 0;
}

}  // namespace

// Returns 1 with the inventory untouched when the report is missing or unreadable. Otherwise the
// return value comes from the node's code alone: an empty component section or a merge that finds
// no stored entries does not change it.
int CQVLOQAdapter::updateDeployResults(CHIntent& inventory)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::updateDeployResults():%1\n").arg(traceText()));
    const QString path = getInstallDetailsFile(newBinaryNames);
    if (!QFileInfo::exists(path)) {
        KIV_INFO(QStringLiteral("The %1 file does not exists.\n").arg(path));
        return 1;
    }
    KIV_INFO(QStringLiteral("Reading the report xml file %1\n").arg(path));
    const HSharedPtr details = CHIntent::fromXmlFile(path);
    if (!details) {
        KIV_INFO(QStringLiteral("Error in reading the file %1\n").arg(path));
        return 1;
    }

    // The run's own flags and status are written before the component section is looked at, so a
    // report without components still updates them.
    inventory.setBool(QStringLiteral("IsInstallerSuccess"),
                      flag(details, QStringLiteral("IsInstallerSuccess")));
    inventory.setBool(QStringLiteral("HasOmittedComponents"),
                      flag(details, QStringLiteral("HasOmittedComponents")));
    // A broken or unfinished report is no success: a code that is missing
    // or no integer is an unknown code.
    const int nodeCode = nodeReturnCode(details);
    const QString word = convertToRISNodeStatus(nodeCode);
    const int result = validateCommandResponse(nodeCode);
    // Only RunRebootRequired gives true here; any other result, an unknown code's included, writes
    // false.
    inventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), result == RunRebootRequired);
    inventory.setString(QStringLiteral("NodeStatus"), word);
    // This count lasts only if the report has no ComponentResults. Past that check the sum at the
    // end of the method replaces it.
    inventory.setInt(QStringLiteral("ComponentCount"), integer(*details, QStringLiteral("ComponentCount")));

    const HSharedPtr results = reportxml::child(details, QStringLiteral("ComponentResults"));
    if (!results) {
        KIV_INFO(QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    const HIntentList components = reportxml::list(results, QStringLiteral("Component"));
    if (components.isEmpty()) {
        KIV_INFO(QStringLiteral("No components found in %1\n").arg(path));
    } else {
        const bool directDeploy =
            metadata->getBool(QStringLiteral("Settings"), QStringLiteral("DirectDeploy"));
        const QString requestor =
            metadata->getString(QStringLiteral("QVKIV"), QStringLiteral("OperationRequestor"));
        // Merging needs both conditions: DirectDeploy off and a requestor other than the relay
        // kit. With DirectDeploy off and the requestor "ostrand relay kit" the direct form is
        // built.
        if (!directDeploy && requestor.compare(kRelayKit, Qt::CaseInsensitive) != 0) {
            mergeDeployResults(components, inventory);
        } else {
            buildDirectDeployResults(components, inventory);
            inventory.setBool(QStringLiteral("HasFailedDependencies"),
                              flag(details, QStringLiteral("HasFailedDependencies")));
            // With both counts at 0 the sum below is 0 as well, however many entries the direct
            // form has just built.
            inventory.setInt(QStringLiteral("FirmwareComponentCount"), 0);
            inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
        }
    }
    // The stage's counts (none counts as 0), or 0 after the direct form.
    bool ok = false;
    const int firmware = inventory.getInt(QStringLiteral("FirmwareComponentCount"), ok);
    // The firmware count must be settled before the next getInt, which overwrites ok. Stored
    // counts of 2 and 5 give 7; with the firmware count missing the sum is 5.
    const int firmwareCount = ok ? firmware : 0;
    const int software = inventory.getInt(QStringLiteral("SoftwareAndDriverComponentCount"), ok);
    inventory.setInt(QStringLiteral("ComponentCount"), firmwareCount + (ok ? software : 0));
    return result;
}

// The stored entries lead and the report is only looked up, so a reported component without a
// stored entry adds nothing. Entries keep their order, and members not named here stay as they
// were.
void CQVLOQAdapter::mergeDeployResults(const HIntentList& results, CHIntent& inventory)
{
    // The report's ComponentName holds what the inventory calls ComponentFileName. If a name
    // occurs twice in the report, the later result replaces the earlier one. The lookup is
    // case-sensitive.
    QHash<QString, HSharedPtr> byName;
    for (const HSharedPtr& result : results)
        byName.insert(reportxml::text(result, QStringLiteral("ComponentName")), result);

    bool ok = false;
    HIntentList entries = inventory.getHIntentList(kComponentInventory, ok);
    // Without stored entries there is nothing to merge into, so the report's components are not
    // added and FailedComponents is not written.
    if (entries.isEmpty()) {
        KIV_ERROR(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return;
    }
    QStringList failed;
    for (const HSharedPtr& entry : entries) {
        const QString fileName = reportxml::text(entry, kFileName);
        const auto found = byName.constFind(fileName);
        if (found == byName.constEnd()) {
            // The tool's own package keeps its result.
            const QString ownName =
                metadata->getString(QStringLiteral("QVKIV"), QStringLiteral("KIVCompName"));
            // This comparison ignores case, unlike the lookup above. For an entry without a result
            // only the result text changes; its versions stay.
            if (fileName.compare(ownName, Qt::CaseInsensitive) != 0)
                put(entry, kResult, QStringLiteral("ComponentNotSelectedForDeploy"));
            continue;
        }
        const HSharedPtr& result = found.value();
        // Stored entries may already hold these members from an earlier run, hence put and not a
        // plain setString.
        put(entry, QStringLiteral("PreviousInstalledVersion"),
            orNotInstalled(reportxml::text(result, QStringLiteral("PreviousVersion"))));
        put(entry, QStringLiteral("InstalledVersion"),
            orNotInstalled(reportxml::text(result, QStringLiteral("InstalledVersion"))));
        const bool success = flag(result, QStringLiteral("IsComponentSuccess"));
        if (!success)
            failed.append(fileName);
        KIV_INFO(
            QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(fileName).arg(success ? 1 : 0));
        // The report's return code is stored as text. This is the text rebootPending reads after
        // the reboot, so rewording it here would keep updateActivationResults from finding the
        // entry.
        put(entry, kResult, reportxml::text(result, QStringLiteral("ComponentReturnCode")));
        for (const char* name :
             {"ComponentSize", "ComponentInstallTimeInSecs", "ComponentStartTime", "ComponentEndTime"})
            put(entry, QString::fromLatin1(name), reportxml::text(result, QString::fromLatin1(name)));
    }
    inventory.setHIntentList(kComponentInventory, entries, true);
    // Only entries with a result whose success flag is off are listed; those marked
    // ComponentNotSelectedForDeploy do not count as failed.
    if (!failed.isEmpty())
        inventory.setStringList(QStringLiteral("FailedComponents"), failed);
}

// Builds the component list from the report alone, one entry per result in report order, without
// looking at the stored entries. A name reported twice therefore gives two entries, unlike in
// mergeDeployResults.
void CQVLOQAdapter::buildDirectDeployResults(const HIntentList& results, CHIntent& inventory)
{
    HIntentList entries;
    QStringList failed;
    for (const HSharedPtr& result : results) {
        const QString fileName = reportxml::text(result, QStringLiteral("ComponentName"));
        bool ok = false;
        // Exactly 1 means a reboot is required; any other code gives "No". This is separate from
        // the success flag, which alone decides whether the component is listed as failed.
        const bool rebootRequired = result->getInt(QStringLiteral("ResultCode"), ok) == 1;
        HSharedPtr entry(new CHIntent());
        entry->setString(kFileName, fileName);
        // The names shift between report and inventory: the report's ComponentName became the file
        // name above, and its ComponentDescription becomes the entry's ComponentName.
        entry->setString(QStringLiteral("ComponentName"),
                         reportxml::text(result, QStringLiteral("ComponentDescription")));
        entry->setString(QStringLiteral("InstalledVersion"),
                         orNotInstalled(reportxml::text(result, QStringLiteral("InstalledVersion"))));
        entry->setString(QStringLiteral("PreviousInstalledVersion"),
                         orNotInstalled(reportxml::text(result, QStringLiteral("PreviousVersion"))));
        entry->setString(QStringLiteral("RebootRequired"),
                         rebootRequired ? QStringLiteral("Yes") : QStringLiteral("No"));
        entry->setString(kResult, reportxml::text(result, QStringLiteral("ComponentReturnCode")));
        // These two members are set to empty text, so the entry carries them although nothing is
        // read for them from the report.
        entry->setString(QStringLiteral("ComponentType"), QString());
        entry->setString(QStringLiteral("VersionInBaseline"), QString());
        entries.append(entry);
        const bool success = flag(result, QStringLiteral("IsComponentSuccess"));
        if (!success)
            failed.append(fileName);
        KIV_INFO(
            QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(fileName).arg(success ? 1 : 0));
    }
    // The stored list goes first, so that no old entry remains beside the new ones.
    inventory.removeMember(kComponentInventory);
    inventory.setHIntentList(kComponentInventory, entries, true);
    if (!failed.isEmpty())
        inventory.setStringList(QStringLiteral("FailedComponents"), failed);
}

// Turns results that wait for a reboot into "Success". Entries with another result, failures
// included, keep it.
int CQVLOQAdapter::updateActivationResults(CHIntent& inventory, bool allActivated)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::updateActivationResults():%1\n").arg(traceText()));
    // The node status is set before the entries are read, so it is "Success" even when the method
    // returns 1 for an empty inventory.
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
    bool ok = false;
    HIntentList entries = inventory.getHIntentList(kComponentInventory, ok);
    if (entries.isEmpty()) {
        KIV_INFO(QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    KIV_INFO(QStringLiteral("Component Inventory is getting updated after activation\n"));
    // When this is true, pendingComponentNames is not consulted and each waiting entry is marked.
    const bool everyPending = allActivated || offlineMode;
    bool changed = false;
    for (const HSharedPtr& entry : entries) {
        if (!rebootPending(entry))
            continue;
        // What the last verify run still found to install stays pending.
        if (!everyPending && pendingComponentNames.contains(reportxml::text(entry, kFileName)))
            continue;
        put(entry, kResult, QStringLiteral("Success"));
        changed = true;
    }
    const bool stored = inventory.setHIntentList(kComponentInventory, entries, true);
    // The return value has two meanings. After a verify run, 0 means the list was stored, even if
    // nothing was marked. Otherwise 0 means at least one entry was marked, so a second call that
    // finds no waiting entry returns 1.
    if (!everyPending)
        return stored ? 0 : 1;
    return changed ? 0 : 1;
}
