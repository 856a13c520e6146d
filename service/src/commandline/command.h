// CCommand: one typed command. The SET option tables and the checks of one
// option value are static: the SET validator, the settings import and the
// namespace objects' validation use them without a command record.
#pragma once

#include <QHash>
#include <QString>

class CCommand {
public:
    // SET option ids; 14 to 20, 22, 27 and 29 are the internal options.
    enum SetOption {
        SET_POLLING_INTERVAL = 1,
        SET_MODE = 2,
        SET_STAGING_DIRECTORY = 3,
        SET_FORCE = 4,
        SET_IGNORE_WARNINGS = 5,
        SET_OPTIONAL_COMPONENTS = 6,
        SET_ACTION = 7,
        SET_REBOOT_MESSAGE = 8,
        SET_REBOOT_DELAY = 9,
        SET_BASELINE_URI = 10,
        SET_SAVE_LOGS = 11,
        SET_STAGE_RETRY_COUNT = 12,
        SET_TPM_BYPASS_FLAG = 13,
        SET_OPERATION_REQUESTOR = 14,
        SET_IS_SELF_UPDATE = 15,
        SET_SELF_UPDATE_STATUS = 16,
        SET_KIV_COMP_NAME = 17,
        SET_QVLOQ_PID = 18,
        SET_REQUEST_STATUS = 19,
        SET_BASELINE_VERSION = 20,
        SET_INSTALL_STAGE_OCCURRED_MODE = 21,
        SET_VERIFY = 22,
        SET_REBOOT_ALLOWED = 23,
        SET_ENABLE_ZEM_QUEUED_UPDATES = 24,
        SET_ZEM_USERNAME = 25,
        SET_ZEM_PASSWORD = 26,
        SET_DIRECT_DEPLOY = 27,
        SET_ZEM_CERTIFICATE = 28,
        SET_UPDATE_SUB_OPERATION_ALLOWED = 29,
    };

    // Empties setOptions, then fills it with the names accepted on the command
    // line and internalOptions with those only the settings import accepts
    // (upper-case name -> id).
    static void initSetOptionTable(QHash<QString, int>& setOptions, QHash<QString, int>& internalOptions);
    // The value test of one SET option. May rewrite the value (FORCE, and
    // REBOOTALLOWED's YES/NO). A refused value is reported (printed unless
    // silent, always logged), except for INSTALLSTAGEOCCURREDMODE. Ids without
    // a test accept anything.
    static bool validateSetOptionValue(int id, QString& value, bool silent);
    // The flag for the internal ids 14 to 20 and 22; false for any other id.
    static bool allowInternalOption(int id, const QString& value, bool flag);
    static void reportInvalidOption(const QString& message, bool silent);
    // FORCE: a comma-separated list of None, ALL, SOFTWARE, FIRMWARE, REWRITE
    // and DOWNGRADE; a list holding ALL becomes "ALL".
    static bool validateForceValue(QString& value);
    // OPTIONALCOMPONENTS: a comma-separated list of None, WBEM, KZM and SNMP.
    static bool validateOptionalComponents(QString& value);
};
