/*
 * Prints version information through the base class's displayMessage() and returns 0; the short
 * form leaves after the bare version number, while the long form puts the ownership notice, shared
 * with the help command, before the product line.
 */
#include "commands/versioncommandexecutor.h"

#include "commands/helpcommandexecutor.h"
#include "platform/global.h"

namespace {

const QString PRODUCT_NAME = QStringLiteral("Integrated Braxel Tools");

}  // namespace

CVersionCommandExecutor::CVersionCommandExecutor(bool backgroundRun, bool silentRun,
                                                 CKIVMetadataInterface* metadata, bool shortForm)
    : CCommandExecutor(backgroundRun, silentRun, metadata), m_shortForm(shortForm)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

int CVersionCommandExecutor::execute()
{
    // The result can be ignored because this class's override returns true.
    isCommandAllowed();
    if (m_shortForm) {
        displayMessage(KIV_PRODUCT_VERSION, true, true, Information, 0);
        return 0;
    }
    displayMessage(CHelpCommandExecutor::ownershipNotice(), true, true, Information, 0);
    displayMessage(QStringLiteral("%1 version %2").arg(PRODUCT_NAME, KIV_PRODUCT_VERSION), true, true,
                   Information, 0);
    return 0;
}
