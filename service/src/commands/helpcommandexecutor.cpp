/*
 * Shows the ownership notice and then the help file, whose path is built from the application
 * directory and not from the current one, so the command works from any directory.
 */
#include "commands/helpcommandexecutor.h"

#include "platform/global.h"

const QString CHelpCommandExecutor::kHelpFile = QStringLiteral("../data/OnDemandHelp.txt");

CHelpCommandExecutor::CHelpCommandExecutor(bool backgroundRun, bool silentRun,
                                           CKIVMetadataInterface* metadata)
    : CCommandExecutor(backgroundRun, silentRun, metadata)
{
}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

QString CHelpCommandExecutor::ownershipNotice()
{
    return QStringLiteral("Copyright (C) Braxel Systems. All rights reserved.");
}

QString CHelpCommandExecutor::helpFilePath()
{
    // The ".." stays in the path: for /opt/tool this gives /opt/tool/../data/OnDemandHelp.txt.
    return CGlobal::applicationDirectory.absolutePath() + QLatin1Char('/') + kHelpFile;
}

int CHelpCommandExecutor::execute()
{
    isCommandAllowed();
    displayMessage(ownershipNotice(), true, true, Information, 0);
    QString text;
    // The notice is already out by now, so a missing file costs only the help text and the result.
    if (!CGlobal::readTextFile(text, helpFilePath())) {
        displayMessage(QStringLiteral("Failed to read the %1 content").arg(kHelpFile), true, true,
                       Information, 0);
        return 1;
    }
    // As written, and never logged.
    displayMessage(text, false, true, ConsoleOnly, 0);
    return 0;
}
