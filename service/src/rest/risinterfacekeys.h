// The keys, words and audit kind that the parts of CRISInterface share.
#pragma once

#include <QString>

namespace risinterface {

// Records of the service's own audit kind.
const int kServiceAudit = 7;

const QString KEY_TASK_SETTINGS = QStringLiteral("TaskSettings");
const QString KEY_INSTALL_STATE = QStringLiteral("InstallState");
const QString KEY_STATE = QStringLiteral("State");
const QString KEY_MESSAGE_ID_TEXT = QStringLiteral("MessageID");
const QString KEY_ADDITIONAL_MESSAGE_IDS = QStringLiteral("AdditionalMessageIDs");
const QString KEY_VIA_MODE = QStringLiteral("InstallOrStageOccurredViaMode");
const QString KEY_SUB_OPERATION = QStringLiteral("UpdateSubOperationAllowed");
const QString KEY_QUEUED_UPDATES = QStringLiteral("EnableZemQueuedUpdates");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_SCHEDULE = QStringLiteral("Schedule");
const QString KEY_INSTALL_TYPE = QStringLiteral("InstallType");

const QString REQUESTOR_CONSOLE = QStringLiteral("QVKestrum");
const QString REQUESTOR_ADMINISTRATOR = QStringLiteral("OS Administrator");
const QString STATE_UNINITIALIZED = QStringLiteral("Uninitialized");
const QString STATE_PENDING = QStringLiteral("Pending");

// The console writes "ActivationFailed" where the tool writes
// "ActivateFailed": one state, each side's word on its own side.
const QString STATE_ACTIVATE_FAILED = QStringLiteral("ActivateFailed");
const QString STATE_ACTIVATION_FAILED = QStringLiteral("ActivationFailed");

inline bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The tool's word of a console state.
inline QString toolState(const QString& state)
{
    return sameWord(state, STATE_ACTIVATION_FAILED) ? STATE_ACTIVATE_FAILED : state;
}

// The console's word of a tool state.
inline QString consoleStateWord(const QString& state)
{
    return sameWord(state, STATE_ACTIVATE_FAILED) ? STATE_ACTIVATION_FAILED : state;
}

// Two states compared as one, whichever side's word each is in.
inline bool sameState(const QString& a, const QString& b)
{
    return sameWord(toolState(a), toolState(b));
}

}  // namespace risinterface
