// The keys, words and numbers that the parts of CZEMQueuedUpdateExecutor share.
#pragma once

#include <QString>

namespace zemqueue {

// Records of the service's own audit kind.
const int kServiceAudit = 7;

// Results.
const int RESULT_FAILED = 96;
const int REST_NOT_FOUND = 72;
const int REBOOT_ORDER_FAILED = 56;
const int REBOOT_ORDERED = 34;

// Update modes and message codes of a run.
const int UPDATE_MODE_PENDING = 86;
// endOfRun sets this code whether this run orders the reboot or leaves it to another agent or a
// later run, so it says a reboot is outstanding, not that one was ordered.
const int MESSAGE_REBOOT_REQUIRED = 87;
const int UPDATE_MODE_IN_PROGRESS = 88;
// Also the code of a run with failed entries: endOfRun uses it on the failure branch, so it does
// not prove that the updates succeeded.
const int MESSAGE_COMPLETED = 89;
// The walk stopped because Zem failed; what it did not finish is tried again.
const int MESSAGE_INTERRUPTED = 92;
const int MESSAGE_DEPLOYED_ON_DEMAND = 106;
const int MESSAGE_DEPLOYED_AUTO = 107;
const int MESSAGE_REBOOT_NOT_HONORED = 113;

// Namespace keys.
const QString KEY_OPERATION_MODE = QStringLiteral("OperationMode");
// The namespace matters as much as the key: the reboot code reads the requestor and
// "LastBootUptime" under TOOL_NAMESPACE, but "RequestStatus", "RebootOptions" and "MessageID"
// under SETTINGS_NAMESPACE.
const QString KEY_OPERATION_REQUESTOR = QStringLiteral("OperationRequestor");
const QString KEY_REQUEST_STATUS = QStringLiteral("RequestStatus");
const QString KEY_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
// Holds a boot moment, not a duration: the host's boot time as read when a reset was requested. It
// can also be "None", or empty when that time could not be read.
const QString KEY_LAST_BOOT_UPTIME = QStringLiteral("LastBootUptime");
const QString KEY_VIA_MODE = QStringLiteral("InstallOrStageOccurredViaMode");
const QString KEY_MESSAGE_ID_TEXT = QStringLiteral("MessageID");
const QString KEY_REBOOT_OPTIONS = QStringLiteral("RebootOptions");
// A member inside the "RebootOptions" record, not a namespace key of its own.
const QString KEY_REBOOT_ACTION = QStringLiteral("Action");
const QString KEY_REBOOT_ALLOWED = QStringLiteral("RebootAllowed");
const QString KEY_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
const QString KEY_UPDATE_MANAGER_PID = QStringLiteral("QVLOQPID");

// Members of the task item and component records.
const QString MEMBER_STATE = QStringLiteral("state");
const QString MEMBER_UPDATABLE_BY = QStringLiteral("updatableby");
const QString MEMBER_COMMAND = QStringLiteral("command");
const QString MEMBER_FILENAME = QStringLiteral("Filename");
const QString MEMBER_START_AFTER = QStringLiteral("StartAfter");
const QString MEMBER_EXPIRE = QStringLiteral("Expire");
const QString MEMBER_RESULT_LOG = QStringLiteral("resultlog");
const QString MEMBER_RESULT = QStringLiteral("result");
const QString MEMBER_COMPONENT = QStringLiteral("component");
const QString MEMBER_WAIT_TIME = QStringLiteral("waittimeseconds");
const QString MEMBER_TIMEOUT_MINUTES = QStringLiteral("executiontimeoutminutes");
const QString MEMBER_MODIFIED = QStringLiteral("modified");
const QString MEMBER_CREATED = QStringLiteral("date");

// The PATCH body of an entry.
const QString PAYLOAD_STATE = QStringLiteral("State");
// Spelled differently from MEMBER_RESULT_LOG, which names the same member in a record that was
// read; the two sets are not interchangeable.
const QString PAYLOAD_RESULT_LOG = QStringLiteral("ResultLog");
const QString PAYLOAD_RESULT = QStringLiteral("Result");
const QString PAYLOAD_MESSAGE_ID = QStringLiteral("MessageId");
const QString MARKER = QStringLiteral("!KIV!");
const int RESULT_LOG_LENGTH = 2048;

const QString STATE_IN_PROGRESS = QStringLiteral("InProgress");
const QString STATE_COMPLETE = QStringLiteral("Complete");
const QString STATE_EXCEPTION = QStringLiteral("Exception");
const QString STATE_EXPIRED = QStringLiteral("Expired");

const QString OWNER_RUNTIME_AGENT = QStringLiteral("RuntimeAgent");
const QString OWNER_AGENT = QStringLiteral("LOQ/KIV");
const QString OWNER_UEFI = QStringLiteral("Uefi");
const QString OWN_PACKAGE_NAME = QStringLiteral("Braxel Tools");

const QString OPERATION_MODE_OFFLINE = QStringLiteral("Offline");
const QString REQUESTOR_OS_ADMINISTRATOR = QStringLiteral("OS Administrator");
// This word does not parse as BOOT_TIME_FORMAT, so it has to be tested before a stamp is
// converted.
const QString BOOT_TIME_NONE = QStringLiteral("None");
// Stamps are written and parsed with this one format. MM is the month and mm the minutes; 14:07:09
// ends the stamp as 140709, and fractions of a second are lost.
const QString BOOT_TIME_FORMAT = QStringLiteral("yyyyMMddhhmmss");

// Compares whole strings without trimming: "none" matches "None", " None" does not, and two empty
// strings match.
inline bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace zemqueue
