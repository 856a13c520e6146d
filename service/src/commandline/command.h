// CCommand: one typed command: its id, its upper-case name and the rest of
// its command line. A validator splits the rest into options and records each
// accepted one as a parameter; on success the record builds its command
// intent, the only form of the command the rest of the program reads:
//
//   "command" { "command_name": String, "command_index": LongLong,
//               "parameters": CHIntent { "parameter": [ CHIntent {
//                   "parameter_name": String, "parameter_value": String,
//                   "parameter_index": LongLong (SET option id, else -1) } ] } }
//
// The SET option tables and the checks of one option value are static: the
// SET validator, the settings import and the namespace objects' validation
// use them without a command record.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "model/hintent.h"

class CCommand {
public:
    // Command ids. 18, 21 and 24 are not used; the queued-update run (25) has
    // no typed name and is handed to the executor factory directly.
    enum CommandId {
        CMD_HELP = 1,
        CMD_STATUS = 2,
        CMD_STAGE = 3,
        CMD_DEPLOY = 4,
        CMD_DEPLOY_REBOOT = 5,
        CMD_SET = 6,
        CMD_IMPORT_CONFIG = 7,
        CMD_EXPORT_CONFIG = 8,
        CMD_REGISTER = 9,
        CMD_DEREGISTER = 10,
        CMD_CLEAR_STAGING = 11,
        CMD_ACTIVATE = 12,
        CMD_STOP = 13,
        CMD_START = 14,
        CMD_VERSION = 15,
        CMD_DEPLOY_FINISH = 16,
        CMD_VERIFY = 17,
        CMD_IS_SELF_UPDATE = 19,
        CMD_CONFIGURE = 20,
        CMD_IMPORT_KEYS = 22,
        CMD_IMPORT_CONFIG_FROM_TAV = 23,
        CMD_ZEM_QUEUED_UPDATE = 25,
        CMD_CLEAR_ZEM_CREDS = 26,
        CMD_ADD_CERTIFICATE = 27,
        CMD_CLEAR_CERTIFICATE = 28,
    };

    CCommand(int id, const QString& name, const QString& rest);
    ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Back to the unvalidated state: the three values, parameter index -1,
    // fresh parameter holder and command intent (readers of the old ones keep
    // them), and the SET option tables for id 6.
    void init(int id, const QString& name, const QString& rest);
    // Writes "command_name", "command_index", "parameters" (a copy of the
    // holder) and the class name "command".
    void buildCommandIntent();
    // Appends one parameter with the current parameter index.
    void addParameter(const QString& name, const QString& value);

    // The validation of the rest for the command's id; builds the command
    // intent on success. Ids without a validator fail.
    bool validateParameters();
    // True, with the command intent built, when the rest is empty.
    bool validateParametersWithoutOptions();
    // Every option's name (any case) in the allowed list; each is recorded
    // under its upper-case name.
    bool validateOptionNames(const QStringList& allowedNames);
    bool validateParametersSetCommand();
    bool validateParametersExportConfigCommand();
    bool validateParametersConfigureCommand();
    bool validateParametersVersionCommand();
    bool validateParametersInstallFinishCommand();
    bool validateParametersAddCertificateCommand();
    bool validateParametersImportKeysCommand();

    // A file or folder of that path exists.
    static bool fileExists(const QString& path);

    // A command line fit for the log: the value of every ZEMPASSWORD option
    // (any case) and the user and password of a URL are masked.
    static QString maskedForLog(const QString& line);
    // Overwrites with "*", in place, the secrets that the arguments (argv[1]
    // on) carry: the value of every ZEMPASSWORD option (any case, with the
    // words that follow it up to the next option) and the user information of
    // every URL, so that the process's command line shown to other users no
    // longer holds them. The caller keeps its own copy.
    static void wipeSecretArguments(int argc, char** argv);

    int commandIndex() const { return m_commandIndex; }
    int parameterIndex() const { return m_parameterIndex; }
    QString commandName() const { return m_commandName; }
    QString restOfCommand() const { return m_restOfCommand; }
    // Shared: a reader keeps them after the record is re-initialised or gone.
    HSharedPtr commandIntent() const { return m_commandIntent; }
    HSharedPtr parameterHolder() const { return m_parameterHolder; }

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

private:
    int m_commandIndex = 0;
    int m_parameterIndex = -1;
    QString m_commandName;
    QString m_restOfCommand;
    QHash<QString, int> m_setOptions;
    QHash<QString, int> m_internalSetOptions;
    HSharedPtr m_parameterHolder;
    HSharedPtr m_commandIntent;
};
