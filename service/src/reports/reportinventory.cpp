// CReport: the inventory summary taken from the mirror's system inventory,
// and the inventory report written from it.
#include "logging/logger.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"

namespace {

const QString kInventory = QStringLiteral("CSystemInventory");
const QString kShortRule = QStringLiteral("--------------------");
const QString kLongRule = QString(71, QLatin1Char('-'));
// The members that splitComponentsByType carries over into its copies. A member newly printed by
// writeComponentList must be added here too, or it will be missing from the grouped lists while
// the ungrouped DirectDeploy list still shows it.
const QStringList kCopiedMembers = {
    QStringLiteral("ComponentFileName"),        QStringLiteral("ComponentName"),
    QStringLiteral("DeploymentResult"),         QStringLiteral("InstalledVersion"),
    QStringLiteral("PreviousInstalledVersion"), QStringLiteral("RebootRequired"),
    QStringLiteral("VersionInBaseline"),
};

// Flags go into the summary as this text, so the report can print them like any other string.
QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString textOf(const CHIntent& object, const QString& name)
{
    bool ok = false;
    return object.getString(name, ok);
}

int integerOf(const CHIntent& object, const QString& name)
{
    bool ok = false;
    return static_cast<int>(object.getLongLong(name, ok));
}

}  // namespace

// Builds a fresh summary on each call, so nothing from an earlier one remains. A key the mirror
// lacks is logged and left out, not stored with a default; writeInventoryReport relies on that and
// takes a member's presence as the sign that there is a line to write.
bool CReport::collectInventorySummary(bool afterDeploy)
{
    m_inventorySummary = HSharedPtr(new CHIntent(QStringLiteral("InventorySummary")));
    CHIntent& summary = *m_inventorySummary;
    const auto held = [&](const char* key) {
        if (m_metadata->hasKey(kInventory, QLatin1String(key)))
            return true;
        KIV_INFO(
            QStringLiteral("Field %1 does not exist in %2 namespace").arg(QLatin1String(key), kInventory));
        return false;
    };
    const auto storeFlag = [&](const char* key) {
        summary.setString(QLatin1String(key), yesNo(m_metadata->getBool(kInventory, QLatin1String(key))));
    };
    const auto storeInteger = [&](const char* key) {
        summary.setInt(QLatin1String(key), m_metadata->getInteger(kInventory, QLatin1String(key)));
    };
    const auto storeList = [&](const char* key) {
        summary.setHIntentList(QLatin1String(key), m_metadata->getHIntentList(kInventory, QLatin1String(key)),
                               true);
    };

    // Becomes true when a flag, the node status or the component count is held. The group counts
    // and the lists do not set it, as each is read only after a key that already has.
    bool data = false;
    // A staging report leaves both members out of the summary, even when the mirror holds them
    // from a deployment.
    if (afterDeploy) {
        if (held("IsInstallerSuccess")) {
            storeFlag("IsInstallerSuccess");
            data = true;
        }
        if (held("NodeStatus")) {
            summary.setString(QStringLiteral("NodeStatus"),
                              m_metadata->getString(kInventory, QStringLiteral("NodeStatus")));
            data = true;
        }
    }
    bool failedDependencies = false;
    for (const char* key : {"HasFailedDependencies", "HasOmittedComponents", "RebootRequiredAfterDeploy"}) {
        if (!held(key))
            continue;
        storeFlag(key);
        data = true;
        // The key is a C string, so == would compare addresses. The flag is read again as a bool
        // because the summary now holds "Yes" or "No".
        if (qstrcmp(key, "HasFailedDependencies") == 0)
            failedDependencies = m_metadata->getBool(kInventory, QLatin1String(key));
    }
    if (held("ComponentCount")) {
        storeInteger("ComponentCount");
        data = true;
        // Reads back the number just stored. With a count of 0 neither the group counts nor the
        // list is taken over.
        if (integerOf(summary, QStringLiteral("ComponentCount")) > 0) {
            if (held("SoftwareAndDriverComponentCount"))
                storeInteger("SoftwareAndDriverComponentCount");
            if (held("FirmwareComponentCount"))
                storeInteger("FirmwareComponentCount");
            if (held("ComponentInventory"))
                storeList("ComponentInventory");
        }
    }
    // The list is fetched when the flag is both held and true; a list the mirror holds beside a
    // false flag stays out of the report.
    if (failedDependencies && held("FailedDependencyComponents"))
        storeList("FailedDependencyComponents");
    return data;
}

// Needs a collectInventorySummary call before it, with the same afterDeploy, since it dereferences
// the summary and prints the deployment lines from what that call stored. Apart from the heading
// and the DirectDeploy setting, it works from the summary and not from the mirror.
void CReport::writeInventoryReport(bool afterDeploy)
{
    const CHIntent& summary = *m_inventorySummary;
    const auto has = [&](const char* name) { return summary.hasMember(QLatin1String(name)); };
    const auto flagLine = [&](const char* name) {
        if (has(name))
            writeLabelledLine(QLatin1String(name), textOf(summary, QLatin1String(name)));
    };

    // Asks the mirror, not the summary: a staging report never stores IsInstallerSuccess, so the
    // summary could not tell. The heading therefore depends on whether the mirror holds an
    // installer result, not on afterDeploy.
    if (m_metadata->hasKey(kInventory, QStringLiteral("IsInstallerSuccess"))) {
        writeLine(QStringLiteral("\n") + kShortRule);
        writeLine(QStringLiteral("[ INVENTORY REPORT ]"));
        writeLine(kShortRule + QStringLiteral("\n"));
    } else {
        writeLine(QStringLiteral("\n") + kLongRule);
        writeLine(QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
        writeLine(kLongRule + QStringLiteral("\n"));
    }

    // Stays 0 when the summary has no ComponentCount, which ends the report after the flag lines,
    // just as a stored 0 does. The failed dependencies are then not listed either.
    int count = 0;
    if (has("ComponentCount")) {
        count = integerOf(summary, QStringLiteral("ComponentCount"));
        writeLabelledLine(QStringLiteral("ComponentCount"), QString::number(count));
    }
    flagLine("HasFailedDependencies");
    flagLine("HasOmittedComponents");
    if (afterDeploy) {
        flagLine("IsInstallerSuccess");
        flagLine("NodeStatus");
    }
    flagLine("RebootRequiredAfterDeploy");
    if (count <= 0)
        return;

    // The group counts decide which groups are written, not the lists.
    int softwareCount = 0;
    int firmwareCount = 0;
    // The group counts are printed when the components are written in groups. With DirectDeploy
    // on, both stay 0 and one undivided list follows.
    if (!m_metadata->getBool(QStringLiteral("CKIVSettingsData"), QStringLiteral("DirectDeploy"))) {
        if (has("SoftwareAndDriverComponentCount")) {
            softwareCount = integerOf(summary, QStringLiteral("SoftwareAndDriverComponentCount"));
            writeLabelledLine(QStringLiteral("SoftwareAndDriverComponentCount"),
                              QString::number(softwareCount));
        }
        if (has("FirmwareComponentCount")) {
            firmwareCount = integerOf(summary, QStringLiteral("FirmwareComponentCount"));
            writeLabelledLine(QStringLiteral("FirmwareComponentCount"), QString::number(firmwareCount));
        }
    }
    bool ok = false;
    if (has("ComponentInventory")) {
        const HIntentList components = summary.getHIntentList(QStringLiteral("ComponentInventory"), ok);
        if (m_metadata->getBool(QStringLiteral("CKIVSettingsData"), QStringLiteral("DirectDeploy"))) {
            writeComponentList(QStringLiteral("Components"), components, afterDeploy);
        } else {
            HIntentList softwareAndDrivers;
            HIntentList firmware;
            // Splits by each component's type, independently of the stored counts. With a software
            // count of 3 and a firmware count of 0, firmware entries found here are not written; a
            // positive count with no matching entries writes the group title alone.
            splitComponentsByType(components, softwareAndDrivers, firmware);
            if (softwareCount > 0)
                writeComponentList(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers,
                                   afterDeploy);
            if (firmwareCount > 0)
                writeComponentList(QStringLiteral("FIRMWARE COMPONENTS"), firmware, afterDeploy);
        }
    }

    // Also covers a summary without the member, as when no dependency failed: an empty list ends
    // the report before the title is written.
    const HIntentList failed = summary.getHIntentList(QStringLiteral("FailedDependencyComponents"), ok);
    if (failed.isEmpty())
        return;
    writeLine(QStringLiteral("\nFAILED DEPENDENCY COMPONENTS\n"));
    int number = 0;
    for (const HSharedPtr& entry : failed) {
        writeLine(QStringLiteral("Component %1)\n").arg(++number));
        for (const char* name : {"ComponentFileName", "ComponentName", "VersionInBaseline"}) {
            if (entry->hasMember(QLatin1String(name)))
                writeLabelledLine(QLatin1String(name), textOf(*entry, QLatin1String(name)));
        }
        if (!entry->hasMember(QStringLiteral("ReasonForFailedDependency")))
            continue;
        // Empty parts are kept, so "a,,b" gives three lines below the sentence, the middle one
        // with an empty value.
        const QStringList parts = textOf(*entry, QStringLiteral("ReasonForFailedDependency"))
                                      .split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
        writeLabelledLine(
            QStringLiteral("ReasonForFailedDependency"),
            QStringLiteral("Following components or libraries are not installed on the system"));
        // The label is 30 blanks, which labelledLine fills to 40 with dots, so each part stands
        // behind 30 blanks and 10 dots and reads as a continuation of the sentence above.
        for (const QString& part : parts)
            writeLabelledLine(QString(30, QLatin1Char(' ')), part);
    }
}

// Numbers the components from 1 within each list, so the software and firmware groups both start
// at "Component 1)". A member the component lacks gives no line. The result and the previous
// version are written after a deployment only.
void CReport::writeComponentList(const QString& title, const HIntentList& list, bool afterDeploy)
{
    writeLine(QStringLiteral("\n") + title);
    int number = 0;
    for (const HSharedPtr& component : list) {
        writeLine(QStringLiteral("\nComponent %1)\n").arg(++number));
        const auto line = [&](const char* name) {
            if (component->hasMember(QLatin1String(name)))
                writeLabelledLine(QLatin1String(name), textOf(*component, QLatin1String(name)));
        };
        line("ComponentFileName");
        line("ComponentName");
        if (afterDeploy)
            line("DeploymentResult");
        line("InstalledVersion");
        if (afterDeploy)
            line("PreviousInstalledVersion");
        // Tests the text and not just the presence, because splitComponentsByType sets this member
        // on its copies even when the source component has none. The other members are printed
        // with an empty value in that case.
        if (!textOf(*component, QStringLiteral("VersionInBaseline")).isEmpty())
            line("VersionInBaseline");
        line("RebootRequired");
    }
}

// Appends to the two output lists without clearing them, so the caller passes empty ones. The
// entries of the source list are left unchanged, and the order within each group is that of the
// source.
void CReport::splitComponentsByType(const HIntentList& list, HIntentList& softwareAndDrivers,
                                    HIntentList& firmware)
{
    for (const HSharedPtr& component : list) {
        if (!component)
            continue;
        const QString type = textOf(*component, QStringLiteral("ComponentType"));
        const bool software = type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0 ||
                              type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0;
        const bool isFirmware = type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0;
        // A component of another type, or of none, lands in neither group and leaves just this log
        // line. Four components typed "Software", "driver", "Firmware" and "other" give two, one
        // and one skipped, so the groups together can be shorter than ComponentCount.
        if (!software && !isFirmware) {
            KIV_INFO(QStringLiteral("Component %1 is not Software or Driver or Firmware")
                         .arg(textOf(*component, QStringLiteral("ComponentFileName"))));
            continue;
        }
        // The copy holds the members in kCopiedMembers and no others; the type itself is dropped,
        // as the group title already conveys it.
        HSharedPtr copy(new CHIntent(QStringLiteral("Component")));
        for (const QString& name : kCopiedMembers)
            copy->setString(name, textOf(*component, name));
        (software ? softwareAndDrivers : firmware).append(copy);
    }
}
