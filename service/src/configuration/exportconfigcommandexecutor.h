// CExportConfigCommandExecutor: EXPORTCONFIG, and every settings backup.
// Writes the tool's settings from the local mirror into a settings file
// (entries in a fixed order, the tool-state entries first when they are
// carried) and prints a summary of the user settings. With the tool state
// it also writes the system inventory as JSON into the staging directory.
//
// The file is written whole or not at all: a temporary file beside it is
// renamed over it, so a failed export leaves the old file as it was. A
// value that could not be read back as written (empty, a comment, a key
// line, an integer the mirror lacks) is left out and logged; line breaks in
// a value become blanks.
//
// No REST call, no request state, no message code. Main thread only.
#pragma once

#include <QString>

#include "commands/commandexecutor.h"
#include "model/hintent.h"

class CExportConfigCommandExecutor : public CCommandExecutor {
public:
    // ignoreSelfUpdate: a self-update in progress does not bring the tool
    // state in by itself. includeToolState: always carry it.
    CExportConfigCommandExecutor(bool backgroundRun, bool silentRun, bool ignoreSelfUpdate,
                                 CKIVMetadataInterface* metadata, const HIntentList& parameters,
                                 bool includeToolState);
    ~CExportConfigCommandExecutor() override;

    // 0 when the settings file was written, 1 otherwise.
    int execute() override;
    // Every request state.
    bool isCommandAllowed() override;

    // The first parameter's value when it is named "FILENAME" (letter case
    // counts) and not empty; otherwise the default file name.
    QString filePath() const;
    // In the executable's directory, named after the local date and time.
    static QString defaultFileName();
    // The inventory into the staging directory: 0, or 1 on failure.
    int exportSystemInventory();

    bool ignoreSelfUpdate() const { return m_ignoreSelfUpdate; }
    bool includeToolState() const { return m_includeToolState; }
    HIntentList parameterList() const { return m_parameterList; }

    static const QString kInventoryFileName;  // "ExportedSystemInventoryData.json"

private:
    // The settings file's folder: an existing one as it is, a missing one
    // made below a directory that passes the rule for root's own
    // directories. False with the reason.
    static bool makeFolder(const QString& path, QString& error);

    bool m_ignoreSelfUpdate;
    bool m_includeToolState;
    HIntentList m_parameterList;
};
