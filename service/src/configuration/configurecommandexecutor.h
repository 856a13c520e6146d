// CConfigureCommandExecutor: the CONFIGURE command of the offline
// environment. A stage run ("stage") brings the management console's floppy
// image of signatures and keys into the signature directory; a configuration
// run ("options" naming BIOS and/or LOCALSTORAGE) carries out the console's
// pending BIOS and local-storage tasks in their order: each task's program is
// fetched from the BLOB store in pieces, joined, checked against its
// signature, run with "python", and its outcome written into the task entry.
// Results: 0 success, 1 failure; no request state is written.
#pragma once

#include <QMap>
#include <QPair>
#include <QStringList>

#include "commands/commandexecutor.h"

class CRISAdapter;
class CRISInterface;

class CConfigureCommandExecutor : public CCommandExecutor {
public:
    // setTaskState's states.
    enum TaskState { Activated = 0, Running = 1, Failed = 2 };

    static const QString signatureDirectory;  // "/opt/kiv/signature_files/"
    static const QStringList requiredFiles;   // the two signatures a floppy holds
    static const int mountAttempts = 3;
    static const int mountRetryWaitMs = 60000;
    static const int dismountWaitMs = 15000;
    static const int programTimeoutMs = 4500000;

    CConfigureCommandExecutor(bool backgroundRun, bool silentRun, const HIntentList& parameters,
                              CKIVMetadataInterface* metadata, CRISInterface* risInterface,
                              CRISAdapter* risAdapter, bool offlineEnvironment, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    int execute() override;
    // Sets the three request flags.
    bool isCommandAllowed() override;

    bool configureBios() const { return m_configureBios; }
    bool configureLocalStorage() const { return m_configureLocalStorage; }
    bool stageImage() const { return m_stageImage; }
    bool serverSettings() const { return m_serverSettings; }
    bool offlineEnvironment() const { return m_offlineEnvironment; }

    // -- the stage run ------------------------------------------------------------
    int stageSignatureImage();
    QString findFloppyUri();
    // 0 when the image counts as mounted; 1 for a missing or malformed URL.
    int mountFloppyImage();
    QString mountAndLocateFloppy();
    int dismountFloppy();
    bool copySignatureFiles(const QString& mountPoint);

    // -- one task -----------------------------------------------------------------
    // The work directory of the programs: /opt/kiv/tmp/stagingdirectory/configure/.
    static QString workDirectory();
    // 0 done or skipped, 1 failed.
    int processTask(int index);
    int runConfigurationProgram(const HSharedPtr& properties, int index);
    // The local path of the piece; empty for an empty key or a failed read.
    QString readBlobPiece(const QString& key, const QString& directory);
    // False when the program file is ready, true on failure.
    bool joinProgramPieces(const QString& type, const QString& directory, const QStringList& pieceFiles);
    // False when the program's signature verified, true on failure.
    bool verifyConfigurationProgram(const QString& directory, const QString& programName);
    static QString exitCodeToMessageId(int exitCode, const QString& type);
    void setTaskState(int index, const QString& messageId, int state);

    // A part of "ProgramName" that may name a namespace or a file.
    static bool isAcceptableNamePart(const QString& part);
    // The pieces in the order of their numbers (the bare name first, equal
    // numbers by text).
    static QStringList sortPieces(const QStringList& pieceFiles);

private:
    // A task entry's "Properties"/"BaselineSettings" object; null when the
    // entry lacks either.
    static HSharedPtr baselineSettingsOf(const HSharedPtr& entry);
    QString taskNamespace() const;
    // The task's failure: the entry written, the identifier shown.
    int failTask(int index, const QString& messageId, bool displayFirst);

    CRISInterface* m_risInterface;
    CRISAdapter* m_risAdapter;
    bool m_offlineEnvironment;
    bool m_serverSettings;
    bool m_configureBios;
    bool m_configureLocalStorage;
    bool m_stageImage;
    HIntentList m_parameterList;
    HIntentList m_taskSettings;
};
