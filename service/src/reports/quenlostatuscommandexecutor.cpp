/*
 * Joins two reads of the processor's data in memory and prints the result as one console report.
 * The order in execute matters: the task queue pass creates one record per file name and the
 * repository pass only adds to records that already exist, so swapping them would leave the
 * versions, criticality and reboot answers empty. The counters, the record map and the file-name
 * list carry the data from step to step, and nothing here resets them, so an object is meant for
 * one run. A read that yields nothing does not stop the later steps.
 */
#include "reports/quenlostatuscommandexecutor.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"
#include "rest/risadapter.h"
#include "rest/risinterface.h"

namespace {

// OData's count annotation for the Members array. readCollection decides by this number, not by
// the array's length, whether there is anything to read.
const QString kCount = QStringLiteral("Members@odata.count");

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The success flag is dropped, so a caller sees the text alone and cannot tell a missing member
// from one that holds that same text.
QString textOf(const CHIntent& object, const char* name)
{
    bool ok = false;
    return object.getString(QLatin1String(name), ok);
}

// Shares CReport's line form but goes straight to the console, so these lines never reach a report
// file.
void printLine(const QString& label, const QString& value)
{
    CGlobal::printToConsole(CReport::labelledLine(label, value), true);
}

// An expanded collection's members, or nothing when it cannot be read, its
// reply does not parse, or its count is not above 0.
HIntentList readCollection(CRISAdapter* adapter, const QString& uri, const QString& countText)
{
    // The handle starts out non-null, so the null test after the call can only succeed when
    // getResource has cleared it.
    HSharedPtr collection(new CHIntent());
    QString etag;
    adapter->getResource(uri, collection, etag);
    if (!collection)
        return HIntentList();
    bool ok = false;
    // The flag is not looked at; the number alone decides. A count of 0 or below gives an empty
    // list even if Members has entries.
    const int count = static_cast<int>(collection->getLongLong(kCount, ok));
    if (count <= 0)
        return HIntentList();
    KIV_INFO(countText.arg(count));
    return CRISAdapter::objectList(*collection, QStringLiteral("Members"), ok);
}

}  // namespace

// The metadata pointer goes to the base class and is also kept here; this class does not delete
// it, so it must outlive the executor. m_rebootRequired is an int used as a flag, 0 or 1.
CQuenloStatusCommandExecutor::CQuenloStatusCommandExecutor(bool backgroundRun, bool silentRun,
                                                           CKIVMetadataInterface* metadata,
                                                           bool offlineEnvironment, bool serverSettings)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_metadataInterface(metadata),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings),
      m_componentCount(0),
      m_kivUpdateableCount(0),
      m_zemUpdateableCount(0),
      m_uefiUpdateableCount(0),
      m_rebootRequired(0)
{
}

CQuenloStatusCommandExecutor::~CQuenloStatusCommandExecutor() = default;

bool CQuenloStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CQuenloStatusCommandExecutor::execute()
{
    // A console report: with toFile false the constructor returns before it would open a file, so
    // the empty name is not used.
    CReport report(m_metadataInterface, QString(), false);
    // While a queued update is in progress generate stops after the settings section, which leaves
    // the inventory heading to printQueuedUpdateReport.
    report.generate(m_offlineEnvironment);
    getExpandedUpdateTask();
    getExpandedComponentInfo();
    // Runs even when both reads came back empty. The report then shows four counts of 0, "no" for
    // the reboot and no component blocks.
    printQueuedUpdateReport();
    return 0;
}

void CQuenloStatusCommandExecutor::getExpandedUpdateTask()
{
    KIV_INFO(QStringLiteral("In CQuenloStatusCommandExecutor::getExpandedUpdateTask()"));
    const HIntentList tasks =
        readCollection(m_metadataInterface->risInterface()->adapter(), TASK_QUEUE_EXPANDED_URI,
                       QStringLiteral("Number of entries in the task queue is %1"));
    for (const HSharedPtr& task : tasks) {
        // Tasks with another command are passed over, so m_componentCount can be lower than the
        // number logged for the queue: 5 entries of which 2 are ApplyUpdate give 2.
        if (!task || !same(textOf(*task, "Command"), "ApplyUpdate"))
            continue;
        ++m_componentCount;
        HSharedPtr record(new CHIntent(QStringLiteral("QueuedTask")));
        const QString fileName = textOf(*task, "Filename");
        m_taskFileNames.append(fileName);
        KIV_INFO(QStringLiteral("Component name is %1").arg(fileName));
        record->setString(QStringLiteral("State"), textOf(*task, "State"));
        task->convertToList(QStringLiteral("UpdatableBy"));
        bool ok = false;
        const QStringList updaters = task->getStringList(QStringLiteral("UpdatableBy"), ok);
        record->setString(QStringLiteral("UpdatableBy"), updaters.join(QLatin1Char(',')));
        // The three tests are independent, since one task may name several updaters. A single task
        // with "Bmc" and "Uefi" adds 1 to both counters but 1 to m_componentCount, so the updater
        // counts need not add up to it. Unlike the command, these names must match in case.
        if (updaters.contains(QStringLiteral("RuntimeAgent")))
            ++m_kivUpdateableCount;
        if (updaters.contains(QStringLiteral("Uefi")))
            ++m_uefiUpdateableCount;
        if (updaters.contains(QStringLiteral("Bmc")))
            ++m_zemUpdateableCount;
        record->setString(QStringLiteral("Name"), textOf(*task, "Name"));
        // A second task with the same file name replaces the record but was still counted and
        // listed, so the report prints two blocks, both from the later task.
        m_taskRecords.insert(fileName, record);
    }
}

void CQuenloStatusCommandExecutor::getExpandedComponentInfo()
{
    KIV_INFO(QStringLiteral("In CQuenloStatusCommandExecutor::getExpandedComponentInfo()"));
    const HIntentList components =
        readCollection(m_metadataInterface->risInterface()->adapter(), COMPONENT_REPOSITORY_EXPANDED_URI,
                       QStringLiteral("Number of entries in the component repository is %1"));
    // Leaves before the check at the end; otherwise an unreadable repository would log every
    // queued component as not present in it.
    if (components.isEmpty())
        return;
    for (const HSharedPtr& component : components) {
        if (!component)
            continue;
        const QString fileName = textOf(*component, "Filename");
        KIV_INFO(QStringLiteral("Component name is %1").arg(fileName));
        // The handle shares the object in the map, so the setString calls below change the stored
        // record. A repository component that no queued task names gives a null handle and is
        // skipped.
        const HSharedPtr record = m_taskRecords.value(fileName);
        if (!record)
            continue;
        record->setString(QStringLiteral("Version"), textOf(*component, "Version"));
        record->setString(QStringLiteral("Criticality"), textOf(*component, "Criticality"));
        // The record keeps the reboot answer under "Activates", not the repository's word:
        // "Immediately" becomes "no", and other text, an empty one included, becomes "yes". The
        // report prints it as RebootRequired.
        const bool immediately = same(textOf(*component, "Activates"), "Immediately");
        record->setString(QStringLiteral("Activates"),
                          immediately ? QStringLiteral("no") : QStringLiteral("yes"));
        // One component that needs a reboot is enough; later ones that activate immediately do not
        // take the flag back.
        if (m_rebootRequired == 0 && !immediately)
            m_rebootRequired = 1;
    }
    // A queued component the repository lacks keeps its lines empty; say so.
    for (auto it = m_taskRecords.cbegin(); it != m_taskRecords.cend(); ++it) {
        // "Activates" doubles as the mark of a match: the queue pass never sets it and the loop
        // above sets it on each record it finds. Setting it earlier would silence this check.
        if (!it.value()->hasMember(QStringLiteral("Activates"))) {
            KIV_ERROR(
                QStringLiteral("The component mentioned in the update queue is not present in the component "
                               "repository"));
            KIV_INFO(QStringLiteral("Component name is %1").arg(it.key()));
        }
    }
}

void CQuenloStatusCommandExecutor::printQueuedUpdateReport()
{
    const QString rule = QStringLiteral("--------------------");
    CGlobal::printToConsole(QStringLiteral("\n") + rule, true);
    CGlobal::printToConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printToConsole(rule + QStringLiteral("\n"), true);
    printLine(QStringLiteral("ComponentCountInZemTaskQueue"), QString::number(m_componentCount));
    printLine(QStringLiteral("KIVUpdateableComponents"), QString::number(m_kivUpdateableCount));
    printLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_uefiUpdateableCount));
    printLine(QStringLiteral("ZemUpdateableComponents"), QString::number(m_zemUpdateableCount));
    printLine(QStringLiteral("RebootRequiredAfterDeploy"),
              m_rebootRequired != 0 ? QStringLiteral("yes") : QStringLiteral("no"));
    int number = 0;
    // Walks the list rather than the map, because a QMap iterates in key order and would lose both
    // the queue order and repeated file names.
    for (const QString& fileName : m_taskFileNames) {
        CGlobal::printToConsole(QStringLiteral("\nComponent %1)\n").arg(++number), true);
        const HSharedPtr record = m_taskRecords.value(fileName);
        const auto value = [&](const char* name) { return record ? textOf(*record, name) : QString(); };
        printLine(QStringLiteral("ComponentFileName"), fileName);
        printLine(QStringLiteral("ComponentName"), value("Name"));
        printLine(QStringLiteral("RebootRequired"), value("Activates"));
        printLine(QStringLiteral("VersionInZemTaskQueue"), value("Version"));
        printLine(QStringLiteral("State"), value("State"));
        printLine(QStringLiteral("Criticality"), value("Criticality"));
        printLine(QStringLiteral("UpdatableBy"), value("UpdatableBy"));
    }
}
