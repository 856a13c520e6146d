// Texts shared exactly by every unit of the service and the common library.
// Internal linkage: every unit builds its own copies during static
// initialisation, before any other static object of that unit.
#pragma once

#include <QString>
#include <QStringList>

#include "base/urlmask.h"

// Paths, masks and patterns
static const QString INSTALL_ROOT = QStringLiteral("/opt/kiv/");
// Converted from the shared character constant, so the mask text is defined in one place only.
static const QString URI_CREDENTIALS_MASK = QString::fromLatin1(qvsrv::kUrlCredentialsMask);
static const QString DEFAULT_STAGING_DIRECTORY_NAME = QStringLiteral("stagingdirectory");

// The management processor on the PCI bus, as "lspci -p" lists it: the
// maker's vendor id, the device ids of the supported generation and, in the
// subsystem-vendor column, the maker's second vendor id.
static const QString MP_PCI_VENDOR_ID = QStringLiteral("1ff8");
static const QString MP_PCI_SUBSYSTEM_VENDOR_ID = QStringLiteral("1ff9");
// Joined during static initialisation from the two ids above. Objects of one unit are built in the
// order of their definitions, so both ids must stay ahead of this line. A match needs the first id
// and, somewhere after it, the second.
static const QString MP_PCI_DEVICE_PATTERN = MP_PCI_VENDOR_ID +
                                             QStringLiteral(".*[1-3][9|2|3][3|f|0][f|0-9].*") +
                                             MP_PCI_SUBSYSTEM_VENDOR_ID + QStringLiteral(".*[027f|00e4]");

// Request states other than "Idle"
static const QStringList REQUEST_STATES = {
    QStringLiteral("Pending"),        QStringLiteral("Staging"),
    QStringLiteral("Staged"),         QStringLiteral("StageFailed"),
    QStringLiteral("Installing"),     QStringLiteral("InstalledPendingReboot"),
    QStringLiteral("InstallFailed"),  QStringLiteral("Activating"),
    QStringLiteral("ActivateFailed"), QStringLiteral("Activated"),
    QStringLiteral("ScheduleFailed"), QStringLiteral("Scheduled"),
};

// Data files, relative to the executable's directory
static const QString TOOL_SCHEMA_FILE = QStringLiteral("../data/KIV_Sorn10.json");
// With an executable in /x/bin this means /x/data/KIVTasksettings.json. The path has to be joined
// to the executable's directory, as opening it directly would start from the current directory.
static const QString TASK_SETTINGS_FILE = QStringLiteral("../data/KIVTasksettings.json");
static const QString MESSAGE_REGISTRY_FILE = QStringLiteral("../data/KIVRegistryEN_Redfish.json");
static const QString REGISTER_SEQUENCE_FILE = QStringLiteral("../data/KIVRegisterSequence.json");

// REST operation words and the firmware-version pattern
static const QString REST_OP_POST = QStringLiteral("rawpost");
static const QString REST_OP_GET = QStringLiteral("rawget");
static const QString REST_OP_PATCH = QStringLiteral("rawpatch");
static const QString REST_OP_DELETE = QStringLiteral("rawdelete");
static const QString REST_OP_PUT = QStringLiteral("rawput");
static const QString REST_OP_DOWNLOAD_COMPONENT = QStringLiteral("downloadcomp");
static const QString REST_OP_BLOB = QStringLiteral("qvgooey");
// The first group takes the generation digit and the second the version: "Zem 5 version 2.78"
// gives "5" and "2.78". Two digits are required after the dot, so "2.7" does not match. The
// pattern has no end anchor, so "2.785" still matches and gives "2.78".
static const QString FIRMWARE_VERSION_PATTERN = QStringLiteral("Zem ([45]) version ([0-9]+\\.[0-9][0-9])");

// Namespace names
static const QString TOOL_NAMESPACE = QStringLiteral("QVKIV");
static const QString SETTINGS_NAMESPACE = QStringLiteral("Settings");
static const QString INVENTORY_NAMESPACE = QStringLiteral("SystemInventory");
// SERVER_SETTINGS_PATH_SEGMENT holds the same word in lower case, so the two agree only in a
// comparison that ignores case.
static const QString SERVER_SETTINGS_NAMESPACE = QStringLiteral("QvServerSettings");
static const QString BASELINE_SETTINGS_NAMESPACE = QStringLiteral("firmwaredriverbaselinesettings");
// This name ends with the text of TASK_SETTINGS_NAMESPACE, so the two must be told apart by
// whole-string comparison, not by a suffix or substring test.
static const QString CONSOLE_TASK_SETTINGS_NAMESPACE = QStringLiteral("yrtasksettings");
static const QString TASK_SETTINGS_NAMESPACE = QStringLiteral("tasksettings");
static const QString TASK_QUEUE_NAMESPACE = QStringLiteral("updatetaskqueue");

// URIs, path segments and options
static const QString TASK_QUEUE_EXPANDED_URI =
    QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
// The "$expand=." query asks a Redfish service to put the subordinate resources into the same
// reply instead of only links to them, which spares one request per member.
static const QString COMPONENT_REPOSITORY_EXPANDED_URI =
    QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
static const QString REDFISH_ROOT_URI = QStringLiteral("/redfish/v1/");
// The letter case differs from TASK_QUEUE_EXPANDED_URI, so a case-sensitive prefix test between
// the two fails.
static const QString TASK_QUEUE_URI = QStringLiteral("/redfish/v1/updateService/updatetaskqueue/");
// The manager id 1 is part of the text, so this addresses that one manager only.
static const QString CERTIFICATE_AUTHENTICATION_URI =
    QStringLiteral("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
// The slashes on both sides make a substring search hit whole segments only: "/a/qvkiv/b" contains
// it, while "/a/qvkivx/b" and a path that ends in "/qvkiv" do not.
static const QString TOOL_PATH_SEGMENT = QStringLiteral("/qvkiv/");
static const QString SERVER_SETTINGS_PATH_SEGMENT = QStringLiteral("/qvserversettings/");
static const QString REST_OUTDIR_OPTION = QStringLiteral("--outdir");
static const QString CLOUD_MANAGER_NAME = QStringLiteral("Halvern Fleet Manager");

// JSON keys
static const QString KEY_VIRTUAL_MEDIA = QStringLiteral("VirtualMedia");
static const QString KEY_MEDIA_TYPES = QStringLiteral("MediaTypes");
static const QString KEY_INSERTED = QStringLiteral("Inserted");
// In a Redfish collection this array holds the entries, each usually just an object with
// "@odata.id" unless the request asked for expansion.
static const QString KEY_MEMBERS = QStringLiteral("Members");
static const QString KEY_RESOURCES = QStringLiteral("Resources");
// A separate key from "@odata.id", the link property that Redfish defines; JSON keys match
// exactly, so one cannot stand in for the other.
static const QString KEY_HREF = QStringLiteral("href");
static const QString KEY_TYPE = QStringLiteral("Type");
static const QString KEY_REGISTER_SEQUENCE = QStringLiteral("RegisterSequence");
// Redfish keeps vendor extensions in an "Oem" object, with one inner object per vendor. A lookup
// therefore goes through this key first and KEY_OEM_VENDOR second.
static const QString KEY_OEM = QStringLiteral("Oem");
static const QString KEY_ODATA_ID = QStringLiteral("@odata.id");
static const QString KEY_ODATA_TYPE = QStringLiteral("@odata.type");
static const QString KEY_ODATA_CONTEXT = QStringLiteral("@odata.context");
// Redfish puts an array of message objects under this key, and each object names its message in
// "MessageId".
static const QString KEY_EXTENDED_INFO = QStringLiteral("@Message.ExtendedInfo");
// The value has the form registry, major version, minor version and message key, joined by dots,
// as in "Base.1.0.Success". Comparing it with a bare message key needs the part after the last
// dot.
static const QString KEY_MESSAGE_ID = QStringLiteral("MessageId");
static const QString KEY_OEM_VENDOR = QStringLiteral("Zorvex");
static const QString KEY_MANAGER = QStringLiteral("Manager");
// Contains the text of KEY_MANAGER, so a substring search for "Manager" finds this one too.
static const QString KEY_EXTERNAL_MANAGER = QStringLiteral("ExternalManager");
static const QString KEY_CERTIFICATE_LOGIN_ENABLED = QStringLiteral("CertificateLoginEnabled");
static const QString KEY_STRICT_CAC_MODE_ENABLED = QStringLiteral("StrictCACModeEnabled");

// Update result names
static const QString RESULT_UPDATE_FAILED = QStringLiteral("UpdateFailed");
// Begins with the text of RESULT_SUCCESS, so a prefix or substring test for plain success matches
// this name as well.
static const QString RESULT_SUCCESS_FEEDBACK = QStringLiteral("SuccessFeedback");
static const QString RESULT_SUCCESS = QStringLiteral("Success");
static const QString RESULT_SYSTEM_RESET_REQUIRED = QStringLiteral("SystemResetRequired");
static const QString RESULT_DEVICE_RESET_REQUIRED = QStringLiteral("DeviceResetRequired");
static const QString RESULT_ALREADY_UP_TO_DATE = QStringLiteral("AlreadyUpToDate");
static const QString RESULT_REPOSITORY_UNAVAILABLE = QStringLiteral("UpdateRepositoryUnavailable");
static const QString RESULT_NOT_APPLICABLE = QStringLiteral("UpdateNotApplicable");
static const QString RESULT_BAD_PARAMETER = QStringLiteral("UpdateBadParameter");
static const QString RESULT_INVALID_OS = QStringLiteral("UpdateInvalidOS");
static const QString RESULT_INVALID_FILE = QStringLiteral("UpdateInvalidFile");
// Both RESULT_SYSTEM_RESET_REQUIRED and RESULT_DEVICE_RESET_REQUIRED end with this text. Where the
// three must be told apart, compare whole strings or test the longer names first.
static const QString RESULT_RESET_REQUIRED = QStringLiteral("ResetRequired");
static const QString RESULT_CANCELLED = QStringLiteral("UpdateCancelled");
static const QString RESULT_DEPENDENCY_FAILURE = QStringLiteral("UpdateDependencyFailure");
static const QString RESULT_INTERNAL_ERROR = QStringLiteral("InternalError");
static const QString RESULT_TPM_OVERRIDE_ENABLED = QStringLiteral("FWFlashTPMOverrideEnabled");

// Component installation
static const QString COMPONENT_DEFAULT_OPTIONS = QStringLiteral("-s -f");
// Ends in the bare option, without a trailing space: the caller has to add a space and then the
// component's name. The VIB command below is built the same way.
static const QString ESXCLI_COMPONENT_REMOVE = QStringLiteral("esxcli software component remove -n");
static const QString ESXCLI_VIB_REMOVE = QStringLiteral("esxcli software vib remove -n");
// The leading "./" ties the command to the current directory, so the process must be started in
// the directory that holds the executable.
static const QString COMPONENT_EXECUTABLE = QStringLiteral("./Execute_Component");
static const QString COMPONENT_LOG_FILE = QStringLiteral("/var/dmx/Component.log");
static const QString COMPONENT_WORK_DIRECTORY = QStringLiteral("/opt/Fennick_Component");
// The "-d" option expects the depot to list, so a space and its location must follow.
static const QString ESXCLI_COMPONENT_LIST = QStringLiteral("esxcli software sources component list -d");
// The line breaks at both ends keep the banner on a line of its own, even when the text before it
// does not end in one.
static const QString INSTALL_LOG_HEADER =
    QStringLiteral("\n=============== Braxel Tool Installation Log ===============\n");
static const QString INSTALL_LOG_FOOTER =
    QStringLiteral("\n==================================================================\n");
static const QString INSTALL_LOG_MISSING =
    QStringLiteral("\nError: Update log is not generated by component.\n");

// The update manager's files
static const QString LOQ_LOG_DIRECTORY = QStringLiteral("/var/log/loq");
// A file-name wildcard, not a regular expression: "*" stands for any run of characters, so both
// LOQ_Execution_Details.xml and LOQ_Execution_Details_2.xml match.
static const QString LOQ_EXECUTION_DETAILS_PATTERN = QStringLiteral("LOQ_Execution_Details*.xml");

// The maker's SATA-driver packages, which the update manager keeps listing as
// needing installation, and the maker's web domain that its signature-failure
// text names.
static const QStringList SATA_DRIVER_PACKAGES = {
    QStringLiteral("cp045011.exe"), QStringLiteral("cp045012.exe"), QStringLiteral("cp045013.exe"),
    QStringLiteral("cp045014.exe"), QStringLiteral("cp046021.exe"), QStringLiteral("cp046022.exe"),
    QStringLiteral("cp046023.exe"), QStringLiteral("cp046024.exe"), QStringLiteral("cp047031.exe"),
    QStringLiteral("cp047032.exe"), QStringLiteral("cp047033.exe"), QStringLiteral("cp047034.exe"),
};
static const QString MAKER_WEB_DOMAIN = QStringLiteral("www.braxel.example");
