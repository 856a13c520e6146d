/*
 * Imports package-signing keys from a directory named in the command's parameters.
 * isCommandAllowed() is more than a gate: it also stores the directory in m_keyDirectory, so
 * execute() has to call it before it starts the import. The security utility does the import
 * itself, and its result is returned unchanged after a message for the user.
 */
#include "configuration/importkeyscommandexecutor.h"

#include "platform/constants.h"
#include "records/kivmetadatainterface.h"
#include "verification/securityutilitylinux.h"

namespace {

const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString STATE_INSTALLING = QStringLiteral("Installing");

}  // namespace

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool backgroundRun, bool silentRun,
                                                       CKIVMetadataInterface* metadata,
                                                       CRISInterface* risInterface,
                                                       QSharedPointer<CSecurityUtilityLinux> securityUtility,
                                                       const HIntentList& parameters)
    : CCommandExecutor(backgroundRun, silentRun, metadata),
      m_risInterface(risInterface),
      m_metadataInterface(metadata),
      m_parameterList(parameters),
      m_securityUtility(securityUtility)
{
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

void CImportKeysCommandExecutor::show(const QString& text)
{
    displayMessage(text, true, true, Information, 0);
}

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool allowed = false;
    // Any parameter with a non-empty "parameter_value" counts, whatever its name. Null entries and
    // empty values are skipped and do not clear an earlier one: the values "/a", "/b" and "" leave
    // "/b" as the directory. With no usable value the command stays refused.
    for (const HSharedPtr& parameter : m_parameterList) {
        if (!parameter)
            continue;
        bool ok = false;
        const QString value = parameter->getString(QStringLiteral("parameter_value"), ok);
        if (ok && !value.isEmpty()) {
            m_keyDirectory = value;
            allowed = true;
        }
    }
    const QString state = m_metadataInterface->getString(SETTINGS_NAMESPACE, KEY_REQUEST_STATUS);
    // Tested after the parameters so that it overrides them: a valid directory does not help
    // during an installation. m_keyDirectory has been set by then even though the command is
    // refused.
    if (state.compare(STATE_INSTALLING, Qt::CaseInsensitive) == 0) {
        show(QStringLiteral("The Import of public keys has failed since the status is Installing."));
        allowed = false;
    }
    return allowed;
}

int CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        show(QStringLiteral(
            "The Import of public keys has failed. The command was not structured correctly."));
        return 1;
    }
    // The utility also keeps the reason for a refused directory, so keyDirectoryRefusal() is
    // meaningful only after this call.
    const int result = m_securityUtility->importKeysFromTar(m_keyDirectory, true);
    // A refused directory says why, as a refused setting does.
    if (result != 0 && !m_securityUtility->keyDirectoryRefusal().isEmpty())
        show(m_securityUtility->keyDirectoryRefusal());
    if (result != 0)
        show(QStringLiteral("The Import of public keys has failed. Check Logs for more details."));
    else
        show(QStringLiteral("The Import of the public keys has been successfully done."));
    return result;
}
