// CQVLOQAdapter: the combined report of a stage or verify run (the components
// to install, the bundle's inventory, the failed dependencies) and the
// inventory results made of it.
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "updatemanager/qvloqadapter.h"
#include "updatemanager/reportxml.h"

namespace {

const int kServiceAudit = 7;
// The result of getInventoryResults when at least one component failed its signature check.
const int kSignatureFailures = 80;
const QString kOfflineReportDirectory = QStringLiteral("/tmp/QVLOQ/localhost/");
const QString kToolProductName = QStringLiteral("Braxel Tools");
// Matched against the whole reason text in the report, ignoring case only. Wording and spacing
// must stay as the report has them, or signature failures would count as ordinary failed
// dependencies.
const QString kSignatureFailureText =
    QStringLiteral("Signature validation failed on this component.Please download it from ") +
    MAKER_WEB_DOMAIN + QStringLiteral(" again");

const QString kFileName = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kType = QStringLiteral("typeofcomponent");

// Names only, sorted without regard to case. A directory that does not exist gives an empty list,
// so callers need no separate test.
QStringList reports(const QString& directory, const QString& pattern)
{
    return QDir(directory).entryList(QStringList(pattern), QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// An entry of plain texts, set in the order given.
HSharedPtr entry(const QList<QPair<QString, QString>>& members)
{
    HSharedPtr object(new CHIntent());
    for (const auto& member : members)
        object->setString(member.first, member.second);
    return object;
}

QString orNotInstalled(const QString& version)
{
    return version.isEmpty() ? QStringLiteral("NotInstalled") : version;
}

}  // namespace

// Finds the one report, checks and parses it, then fills both the output parameters and the fields
// that getInventoryResults reads later. Returns 1 when no usable report was found and 0 once it
// was parsed, even if sections are missing. A result of 0 therefore does not mean there is
// something to install; nothingToInstall and components tell that.
int CQVLOQAdapter::readCombinedReport(HIntentList& components, bool& toolFound, QString& toolFile,
                                      bool& nothingToInstall, bool verifyMode)
{
    components.clear();
    const QString pattern = newBinaryNames ? QStringLiteral("LOQ_Combined_Report*.xml")
                                           : QStringLiteral("QVLOQ_Combined_Report*.xml");
    QString directory = QDir(basePath).absolutePath();
    QStringList matches = reports(directory, pattern);
    // Only offline mode has a second place to look, and only when the first holds no usable file.
    // A report in basePath wins over one below /tmp.
    if (offlineMode &&
        (matches.isEmpty() || !QFileInfo(QDir(directory).filePath(matches.first())).isFile())) {
        KIV_INFO(
            QStringLiteral("The combined report xml file was not found in default path checking in "
                           "/tmp/QVLOQ/localhost path as well"));
        // Below /tmp: only a directory of root's that nobody else can write.
        QString error;
        // The check comes before the listing, so no name from a refused directory is ever used.
        // cleanPath takes off the trailing slash of the constant.
        if (!CGlobal::checkedDirectory(QDir::cleanPath(kOfflineReportDirectory), error, false)) {
            KIV_ERROR(QStringLiteral("The combined report directory %1 is not used: %2")
                          .arg(kOfflineReportDirectory, error));
            return 1;
        }
        directory = kOfflineReportDirectory;
        matches = reports(directory, pattern);
    }
    // Nothing here tells which of several reports belongs to the current run, so two matches are
    // refused rather than the first one taken.
    if (matches.size() > 1) {
        KIV_ERROR(QStringLiteral("There are multiple reports found, Staging will fail."));
        return 1;
    }
    if (matches.isEmpty()) {
        KIV_INFO(QStringLiteral("The combined report xml file does not exists in %1\n").arg(basePath));
        return 1;
    }
    const QString path = QDir(QDir(directory).absolutePath()).filePath(matches.first());
    // The entry may have gone since the directory was listed.
    if (!QFileInfo(path).isFile()) {
        KIV_INFO(QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    // isFile follows links, so a link to a regular file passes the test above and has to be caught
    // here. The size is checked before parsing, so that a huge file is never loaded.
    if (QFileInfo(path).isSymLink() || QFileInfo(path).size() > CGlobal::kXmlFileLimit) {
        KIV_ERROR(
            QStringLiteral("The combined report xml file %1 is a link or larger than %2 bytes; not read")
                .arg(path)
                .arg(CGlobal::kXmlFileLimit));
        return 1;
    }
    KIV_INFO(QStringLiteral("Reading the report xml file %1").arg(path));
    const HSharedPtr report = CHIntent::fromXmlFile(path);
    if (!report) {
        KIV_INFO(QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }

    const QString toApply = QStringLiteral("updatetobeappliedreport");
    const QString system = QStringLiteral("system");
    // An empty element reads as a text, that is as missing.
    const HSharedPtr needs = reportxml::path(report, {toApply, system, QStringLiteral("needs_install")});
    if (!needs) {
        nothingToInstall = true;
        KIV_INFO(QStringLiteral("needs to install components is empty in the combined report"));
    } else {
        nothingToInstall = false;
        // Kept in a field as well as in the output, because getInventoryResults builds the
        // inventory from it after this call.
        needsInstallComponents = reportxml::list(needs, QStringLiteral("component"));
        // Must run before the test for an empty list and before the copy to components: if the
        // tool was the only entry and is dropped, the list counts as empty.
        blockToolDowngrade();
        if (needsInstallComponents.isEmpty()) {
            KIV_INFO(QStringLiteral("There are no needs install components in the combined report"));
            // In a verify run only a blocked lower build of the tool was
            // left: nothing is to install.
            if (verifyMode)
                nothingToInstall = true;
        } else {
            // The copied list holds pointers to the same component objects, so the types set
            // further down show in components too.
            components = needsInstallComponents;
            if (verifyMode) {
                checkSataDrivers(nothingToInstall);
            } else {
                // The types come from the inventory section, joined to the components by file
                // name. If a file name occurs twice there, the later entry wins.
                QHash<QString, QString> types;
                const HSharedPtr inventory = reportxml::child(report, QStringLiteral("inventoryreport"));
                if (!inventory)
                    KIV_INFO(QStringLiteral("There are no components in inventory report"));
                for (const HSharedPtr& component : reportxml::list(inventory, QStringLiteral("component"))) {
                    bool named = false;
                    bool typed = false;
                    const QString fileName = reportxml::text(component, kFileName, named);
                    const QString type = reportxml::text(component, kType, typed);
                    // An entry without a file name or without a type is left out, so it cannot
                    // replace a component's own type with an empty text.
                    if (named && typed)
                        types.insert(fileName, type);
                }
                for (const HSharedPtr& component : needsInstallComponents) {
                    const QString fileName = reportxml::text(component, kFileName);
                    const auto type = types.constFind(fileName);
                    if (type != types.constEnd()) {
                        // The old type is removed first, so that the component ends up with one
                        // type, the one from the inventory. A component the inventory does not
                        // list keeps its own.
                        component->removeMember(kType);
                        component->setString(kType, type.value());
                    }
                    // The first match wins; later components with the product name leave toolFile
                    // alone. The caller must pass toolFound as false, otherwise no search takes
                    // place. A tool that blockToolDowngrade removed is no longer in this list.
                    if (!toolFound &&
                        reportxml::text(component, kName).contains(kToolProductName, Qt::CaseInsensitive)) {
                        toolFound = true;
                        toolFile = fileName;
                    }
                }
            }
        }
    }

    const HSharedPtr systemNode = reportxml::path(report, {toApply, system});
    if (!systemNode) {
        KIV_INFO(QStringLiteral("The content inside %1 tag is empty").arg(system));
    } else {
        bool ok = false;
        // Without a system node both flags keep the values they had before. The ok flag is shared
        // by the two reads and not evaluated.
        reportHasFailedDependencies = systemNode->getBool(QStringLiteral("has_failed_dependencies"), ok);
        reportHasOmittedComponents = systemNode->getBool(QStringLiteral("has_omitted_components"), ok);
    }

    // The section with the failures is read only when the flag above says there are some, and its
    // absence is logged without failing the call.
    if (reportHasFailedDependencies) {
        const HSharedPtr failed = reportxml::path(report, {QStringLiteral("faileddependencyreport"), system});
        if (!failed) {
            KIV_INFO(QStringLiteral("Failed to read failed dependency components from report xml file %1")
                         .arg(path));
        } else {
            const HIntentList failedComponents = reportxml::list(failed, QStringLiteral("component"));
            KIV_INFO(QStringLiteral("Reading %1 number of failed dependency components")
                         .arg(failedComponents.size()));
            for (const HSharedPtr& component : failedComponents) {
                // Several reasons, or one that is not a plain text, give none.
                const QString reason =
                    reportxml::text(reportxml::child(component, QStringLiteral("failed_dependencies_list")),
                                    QStringLiteral("failed_dependency"));
                const HSharedPtr failure =
                    entry({{QStringLiteral("ComponentFileName"), reportxml::text(component, kFileName)},
                           {QStringLiteral("ComponentName"), reportxml::text(component, kName)},
                           {QStringLiteral("VersionInBaseline"), reportxml::text(component, kVersion)},
                           {QStringLiteral("ReasonForFailedDependency"), reason}});
                failedDependencyComponents.append(failure);
                // A signature failure stands in both lists: it is also a failed dependency. One
                // entry here is enough to make getInventoryResults return 80.
                if (reason.compare(kSignatureFailureText, Qt::CaseInsensitive) == 0)
                    signatureFailedComponents.append(failure);
            }
        }
    }
    // Reached with an empty install list as well: the report was read, which is what 0 says.
    return 0;
}

// Keeps the service from replacing itself with the same or a lower build. Only the first component
// whose name contains the product name is judged; the others are not touched.
void CQVLOQAdapter::blockToolDowngrade()
{
    for (int i = 0; i < needsInstallComponents.size(); ++i) {
        const HSharedPtr& component = needsInstallComponents[i];
        if (!reportxml::text(component, kName).contains(kToolProductName, Qt::CaseInsensitive))
            continue;
        const QString offered = reportxml::text(component, kVersion);
        const QString fileName = reportxml::text(component, kFileName);
        // A newer version stays at once. Otherwise the package file below sourcePath is asked for
        // its build, and only if the offered version passes isProductVersion. An offer that passes
        // neither way is dropped.
        const bool stays = CGlobal::isNewerVersion(offered) ||
                           (CGlobal::isProductVersion(offered) &&
                            CGlobal::isNewerComponentBuild(QDir(sourcePath).filePath(fileName)));
        if (!stays) {
            KIV_LOG_KIND(CLogger::Info,
                         QStringLiteral("Skipping KIV component[%1] to block rewrite to lower build number")
                             .arg(fileName),
                         kServiceAudit);
            // The component reference points into the list and is no longer valid after this,
            // which is why the file name was copied out before. The return below also keeps the
            // loop from going on with a shifted index.
            needsInstallComponents.removeAt(i);
        }
        return;
    }
}

// Called in verify runs only. A SATA driver package that is the sole component counts as nothing
// to install. In a longer list such packages are passed over and the other file names collected: a
// driver package plus b.rpm leaves just b.rpm in pendingComponentNames.
void CQVLOQAdapter::checkSataDrivers(bool& nothingToInstall)
{
    if (needsInstallComponents.size() == 1) {
        if (SATA_DRIVER_PACKAGES.contains(reportxml::text(needsInstallComponents.first(), kFileName))) {
            KIV_INFO(QStringLiteral("SATA drivers are present "));
            nothingToInstall = true;
        }
        return;
    }
    for (const HSharedPtr& component : needsInstallComponents) {
        const QString fileName = reportxml::text(component, kFileName);
        if (SATA_DRIVER_PACKAGES.contains(fileName))
            continue;
        pendingComponentNames.append(fileName);
        KIV_INFO(QStringLiteral("names of needs_install field components %1").arg(fileName));
    }
}

// Works on the fields readCombinedReport left behind, so that call has to come first. The
// inventory is filled completely even when the result is 80: the result reports signature
// failures, not a missing inventory.
int CQVLOQAdapter::getInventoryResults(CHIntent& inventory)
{
    KIV_INFO(QStringLiteral("In CQVLOQAdapter::getInventoryResults():%1\n").arg(traceText()));
    const int result = signatureFailedComponents.isEmpty() ? 0 : kSignatureFailures;
    if (needsInstallComponents.isEmpty()) {
        // The count is the only member set in this case; readers cannot expect NodeStatus or the
        // component list.
        inventory.setInt(QStringLiteral("ComponentCount"), 0);
        // Components that all failed their signature check leave nothing to
        // install; the failure still counts.
        return result;
    }
    HIntentList entries;
    // All three must start at zero or false, since buildComponentInventory only counts up and only
    // ever sets the reboot flag.
    int softwareCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    buildComponentInventory(needsInstallComponents, entries, softwareCount, firmwareCount, rebootRequired);

    inventory.setBool(QStringLiteral("HasFailedDependencies"), reportHasFailedDependencies);
    inventory.setBool(QStringLiteral("HasOmittedComponents"), reportHasOmittedComponents);
    inventory.setString(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    inventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // The total covers every entry, while a type other than software, driver or firmware is in
    // neither partial count. One of each known type plus one unknown gives 4 in total, 2 for
    // software and drivers and 1 for firmware.
    inventory.setInt(QStringLiteral("ComponentCount"), entries.size());
    inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), softwareCount);
    inventory.setInt(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), entries, true);
    if (reportHasFailedDependencies)
        inventory.setHIntentList(QStringLiteral("FailedDependencyComponents"), failedDependencyComponents,
                                 true);
    if (!signatureFailedComponents.isEmpty())
        inventory.setHIntentList(QStringLiteral("FailedDependencyVerificationFailedComponents"),
                                 signatureFailedComponents, true);
    return result;
}

// Makes one entry per component in the order of the report and tallies along the way. It appends
// and adds to what the caller passes in and resets nothing.
void CQVLOQAdapter::buildComponentInventory(const HIntentList& components, HIntentList& entries,
                                            int& softwareCount, int& firmwareCount, bool& rebootRequired)
{
    for (const HSharedPtr& component : components) {
        // For a stage run this may already be the type from the inventory section, put there by
        // readCombinedReport.
        const QString type = reportxml::text(component, kType);
        // A missing reboot element reads as an empty one.
        const QString reboot = reportxml::text(component, QStringLiteral("reboot_required"));
        entries.append(
            entry({{QStringLiteral("ComponentFileName"), reportxml::text(component, kFileName)},
                   {QStringLiteral("ComponentName"), reportxml::text(component, kName)},
                   {QStringLiteral("ComponentType"), type},
                   {QStringLiteral("VersionInBaseline"), reportxml::text(component, kVersion)},
                   {QStringLiteral("InstalledVersion"),
                    orNotInstalled(reportxml::text(component, QStringLiteral("installedversion")))},
                   {QStringLiteral("RebootRequired"), reboot}}));
        if (type.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            ++softwareCount;
        else if (type.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0)
            ++firmwareCount;
        // Either word asks for a reboot, in any case of letters. Any other text, an empty one
        // included, leaves the flag as it is, so one such component decides for the whole node.
        if (reboot.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
            reboot.compare(QLatin1String("Required"), Qt::CaseInsensitive) == 0)
            rebootRequired = true;
    }
}
