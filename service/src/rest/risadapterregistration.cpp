// CRISAdapter: the tool's registration with the management processor as the
// provider of its namespaces (the provider, its pages, the message registries
// and schemas), its undoing, and the recovery of a registration that an
// earlier run left half done (the recovery file names the failed step).
#include <QFileInfo>
#include <QStringList>

#include "logging/logger.h"
#include "namespaces/tasksettingsns.h"
#include "platform/constants.h"
#include "platform/global.h"
#include "rest/risadapter.h"

namespace {

// The step a half-done registration failed at, as the recovery file keeps it.
const int kToolPageStep = 5;
const int kSettingsPageStep = 4;
const int kTaskSettingsPageStep = 2;
// The message registries are in place: only the schemas are needed.
const int kRegistriesDone = 1;
// The providers of the tool one deregistration removes at most.
const int kMostProviders = 16;

}  // namespace

int CRISAdapter::registerProvider(CHIntent& toolPage, CHIntent& settingsPage, CHIntent& inventoryPage,
                                  bool force)
{
    QString etag;
    int result = 0;
    if (force || !m_registrationDone) {
        // A provider of the tool that the processor already lists (from an
        // earlier call or run) is kept and only its pages are written again:
        // a second POST would leave two providers of the tool. When the
        // providers cannot be read, nothing is posted either.
        QString ownProvider, toolHref, providerType, consoleHref;
        result = getProviderResources(ownProvider, toolHref, providerType, consoleHref, etag);
        if (!ownProvider.isEmpty()) {
            KIV_INFO(QStringLiteral("KIV is registered in ZEM as %1, the provider is kept").arg(ownProvider));
            result = 0;
        } else {
            if (result == 0) {
                KIV_INFO(QStringLiteral("KIV is not registered in ZEM. Registering as a provider"));
                result = postProviderDescription(etag);
            } else {
                KIV_INFO(QStringLiteral("Unable to read the providers of ZEM (%1)").arg(result));
            }
            if (result != 0) {
                m_registrationRefused = true;
                reportCommunicationFailure();
                KIV_INFO(QStringLiteral("Failed to register KIV as external provider"));
                recoverRegistration();
                return result;
            }
            KIV_INFO(QStringLiteral("ZEM registration successful"));
        }
        m_registrationRefused = false;

        int failedStep = 0;
        if ((result = putInitialQVKIVNamespace(toolPage, etag)) != 0) {
            KIV_ERROR(QStringLiteral("Failed to PUT values to KIV.json page"));
            failedStep = kToolPageStep;
        } else if ((result = putInitialSettingsNamespace(settingsPage, etag)) != 0) {
            KIV_ERROR(QStringLiteral("Failed to PUT values to Kiv Settings page"));
            failedStep = kSettingsPageStep;
        } else {
            if (putInitialSystemInventoryNamespace(inventoryPage, etag) != 0)
                KIV_INFO(QStringLiteral("Unable to PUT default value in qvkiv/systeminventory namespace"));
            // The task settings the processor holds stay: only a missing
            // page is written from the initial values.
            CTaskSettingsNS taskSettings;
            CHIntent held;
            QString taskEtag;
            if (getNamespace(QStringLiteral("tasksettings"), held, taskEtag) == 0 &&
                held.hasMember(QStringLiteral("TaskSettings"))) {
                KIV_INFO(QStringLiteral("The task settings page Zem holds is kept"));
                result = 0;
            } else if ((result = putInitialTaskSettings(taskSettings)) != 0) {
                KIV_ERROR(QStringLiteral("Failed to PUT values to %1 registries").arg(m_uriRegistryEn));
                failedStep = kTaskSettingsPageStep;
            }
        }

        if (failedStep == 0) {
            if (registerMessageRegistries() != 0)
                KIV_WARN(QStringLiteral("Failed to PUT values to %1 registries").arg(m_uriRegistryEn));
            if (registerSchemas() != 0)
                KIV_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_uriToolSchemaEn));
            KIV_INFO(QStringLiteral("Namespace path=%1\n").arg(m_toolNamespaceRoot));
            m_registrationDone = true;
            result = 0;
        } else {
            KIV_INFO(
                QStringLiteral("Failed to create one of the KIV pages, trying to deregister KIV provider"));
            const int undone = deregisterProvider(etag);
            if (undone == 0) {
                // The registration failed all the same: the caller gets the
                // failed PUT's result, and the next call registers again.
                KIV_INFO(QStringLiteral("KIV provider deregistered successfully"));
            } else {
                KIV_ERROR(QStringLiteral("Failed to deregister the external provider KIV"));
                const QString path = dataFilePath(REGISTER_SEQUENCE_FILE);
                CHIntent sequence;
                sequence.setLongLong(KEY_REGISTER_SEQUENCE, failedStep);
                // Whole or not at all: an unreadable recovery file stays.
                QString error;
                if (CGlobal::replaceFile(path, sequence.toJson().toUtf8(), error))
                    KIV_ERROR(QStringLiteral("Recovery file %1 is created").arg(path));
                else
                    KIV_ERROR(QStringLiteral("Recovery file %1 creation failed: %2").arg(path, error));
                KIV_INFO(QStringLiteral(
                    "Internal error occurred while KIV provider registration, but not able to deregister KIV "
                    "provider"));
                result = undone;
            }
        }
    }
    recoverRegistration();
    return result;
}

int CRISAdapter::deregisterProvider(QString& etag)
{
    // Every provider of the tool goes, also one that an older run left beside
    // another. A provider that is listed again after its DELETE succeeded
    // ends the walk: the processor took the DELETE.
    QStringList removed;
    for (int round = 0; round < kMostProviders; ++round) {
        QString providerUri, toolHref, providerType, consoleHref;
        const int read = getProviderResources(providerUri, toolHref, providerType, consoleHref, etag);
        // Providers that could not be read are not "none left".
        if (providerUri.isEmpty() && read != 0)
            return read;
        if (providerUri.isEmpty() || removed.contains(providerUri))
            return 0;
        QByteArray reply;
        const int result = executeRESTCall(REST_OP_DELETE, providerUri, reply, etag, CHIntent());
        if (result != 0)
            return result;
        removed.append(providerUri);
    }
    return 0;
}

void CRISAdapter::recoverRegistration()
{
    const QString path = dataFilePath(REGISTER_SEQUENCE_FILE);
    if (!QFileInfo::exists(path))
        return;
    KIV_INFO(
        QStringLiteral("KIV recovery file %1 exists attempting to recover message catalogue and schema files")
            .arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, sequence) != 0) {
        KIV_INFO(QStringLiteral("Failed to read from file %1").arg(REGISTER_SEQUENCE_FILE));
        return;
    }
    bool ok = false;
    if (sequence.getLongLong(KEY_REGISTER_SEQUENCE, ok) != kRegistriesDone || !ok) {
        if (registerMessageRegistries() != 0) {
            KIV_ERROR(QStringLiteral("KIV Message Catalog registration failed"));
            return;
        }
    }
    if (registerSchemas() != 0)
        KIV_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_uriToolSchemaEn));
    KIV_INFO(QStringLiteral("KIV Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::removeFile(path))
        KIV_ERROR(QStringLiteral("Failed to delete file %1").arg(path));
}
