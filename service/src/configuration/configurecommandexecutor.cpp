/*
 * Decides what a CONFIGURE run has to do and drives it. isCommandAllowed() turns the parameter
 * list into three flags, so execute() must call it before reading them. A stage request hands over
 * to stageSignatureImage(); otherwise the task entries are loaded into m_taskSettings, sorted by
 * their order number and passed one at a time to processTask() by list index. The first failing
 * task ends the run.
 */
#include "configuration/configurecommandexecutor.h"

#include "logging/logger.h"
#include "platform/constants.h"
#include "rest/risinterface.h"

namespace {

const QString KEY_TASK_SETTINGS = QStringLiteral("TaskSettings");

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Gives an empty string for a null parameter as well as for a member that could not be read; ok
// stays false when there is no parameter.
QString textMember(const HSharedPtr& parameter, const QString& name)
{
    bool ok = false;
    const QString value = parameter ? parameter->getString(name, ok) : QString();
    return ok ? value : QString();
}

}  // namespace

const QString CConfigureCommandExecutor::signatureDirectory = QStringLiteral("/opt/kiv/signature_files/");
const QStringList CConfigureCommandExecutor::requiredFiles = {QStringLiteral("biosActuatorZIP.sig"),
                                                              QStringLiteral("localStorageActuatorZIP.sig")};

CConfigureCommandExecutor::CConfigureCommandExecutor(bool backgroundRun, bool silentRun,
                                                     const HIntentList& parameters,
                                                     CKIVMetadataInterface* metadata,
                                                     CRISInterface* risInterface, CRISAdapter* risAdapter,
                                                     bool offlineEnvironment, bool serverSettings)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_risInterface(risInterface),
      m_risAdapter(risAdapter),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings),
      m_configureBios(false),
      m_configureLocalStorage(false),
      m_stageImage(false),
      m_parameterList(parameters)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

// Each missing level gives null, so callers need a single null test and can skip incomplete
// entries.
HSharedPtr CConfigureCommandExecutor::baselineSettingsOf(const HSharedPtr& entry)
{
    if (!entry)
        return HSharedPtr();
    bool ok = false;
    const HSharedPtr properties = entry->getHIntent(QStringLiteral("Properties"), ok);
    if (!ok || !properties)
        return HSharedPtr();
    const HSharedPtr baseline = properties->getHIntent(QStringLiteral("BaselineSettings"), ok);
    return ok ? baseline : HSharedPtr();
}

// The task loop and the search for the floppy's URL both take the namespace from here, so that
// they work on the same entries.
QString CConfigureCommandExecutor::taskNamespace() const
{
    return m_serverSettings ? CONSOLE_TASK_SETTINGS_NAMESPACE : TASK_SETTINGS_NAMESPACE;
}

// The flags are set but not reset, so a second call on the same object keeps what the first one
// found.
bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offlineEnvironment) {
        displayMessage(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"),
                       true, true, Information, 0);
        return false;
    }
    for (const HSharedPtr& parameter : m_parameterList) {
        // The value is searched for each word separately and the parameter's name is not
        // considered: "BIOS,LOCALSTORAGE" sets both flags.
        const QString value = textMember(parameter, QStringLiteral("parameter_value"));
        if (value.contains(QStringLiteral("LOCALSTORAGE"), Qt::CaseInsensitive))
            m_configureLocalStorage = true;
        if (value.contains(QStringLiteral("BIOS"), Qt::CaseInsensitive))
            m_configureBios = true;
        if (textMember(parameter, QStringLiteral("parameter_name"))
                .contains(QStringLiteral("STAGE"), Qt::CaseInsensitive))
            m_stageImage = true;
    }
    if (!m_configureBios && !m_configureLocalStorage && !m_stageImage) {
        KIV_INFO(QStringLiteral("None of the flags are set. Configure operation will not do anything."));
        return false;
    }
    return true;
}

int CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // Staging takes precedence: a request that names BIOS as well does just the staging and runs
    // no task.
    if (m_stageImage)
        return stageSignatureImage();

    QString etag;
    m_taskSettings = m_risInterface->getHIntentList(taskNamespace(), KEY_TASK_SETTINGS, etag);

    // By Order; a later entry with the same Order takes the earlier one's place.
    QMap<qint32, QPair<QString, int>> tasksToProcess;
    for (int i = 0; i < m_taskSettings.size(); ++i) {
        const HSharedPtr baseline = baselineSettingsOf(m_taskSettings.at(i));
        if (!baseline)
            continue;
        bool ok = false;
        const QString type = baseline->getString(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        const qlonglong order = baseline->getLongLong(QStringLiteral("Order"), ok);
        if (!ok)
            continue;
        // The map iterates in ascending key order. Entries with the orders 2, 1, 2 at indexes 0,
        // 1, 2 leave 1 with index 1 and 2 with index 2; index 0 is dropped. The index is kept
        // because processTask() takes the entry by its position, so m_taskSettings must not be
        // reordered before the loop below has ended.
        tasksToProcess.insert(static_cast<qint32>(order), qMakePair(type, i));
        KIV_INFO(QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(i));
    }
    // No usable entry at all is a failure, whereas entries whose types were not requested are
    // passed over below and leave the result at 0.
    if (tasksToProcess.isEmpty())
        return 1;

    for (auto it = tasksToProcess.constBegin(); it != tasksToProcess.constEnd(); ++it) {
        const QString& type = it.value().first;
        int result = 0;
        if ((sameWord(type, QStringLiteral("BIOS")) && m_configureBios) ||
            (sameWord(type, QStringLiteral("STORAGE")) && m_configureLocalStorage))
            result = processTask(it.value().second);
        // Later tasks are not started once one has failed.
        if (result != 0)
            return result;
    }
    return 0;
}
