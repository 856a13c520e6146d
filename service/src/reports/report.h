// CReport: the tool's human-readable report, to the console or to a file:
// the settings section (the tool's settings and the state of the last update
// request), then, as the request state calls for it, the inventory report of
// the last staging or deployment. A report only reads; it is built, given one
// generate and destroyed by its caller.
//
// Every line goes through writeLine, so the choice between console and file
// is made there. A console report prints whatever the calling executor's
// silent flags say.
//
// The parts: report.cpp (the frame, the line forms and the deploy results
// file), reportsettings.cpp (the settings table and section),
// reportstatus.cpp (the status values), reportuseraction.cpp (the user-action
// sentence and the message registries), reportinventory.cpp (the inventory
// summary and report).
#pragma once

#include <functional>

#include <QFile>
#include <QString>
#include <QStringList>

#include "model/hintent.h"

class CKIVMetadataInterface;

class CReport {
public:
    // The settings table is made with its defaults first; a file report then
    // opens its file (replaced when present; its directory is not made). A
    // file that cannot be opened is logged and every line is dropped.
    CReport(CKIVMetadataInterface* metadata, const QString& fileName, bool toFile);
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Status, settings, then the inventory report by the request state;
    // beforeWriting (when given) runs once the status is collected, before
    // the first line.
    void generate(bool offlineEnvironment, const std::function<void()>& beforeWriting = nullptr);

    // -- lines ----------------------------------------------------------------------

    // One line and its line feed; a line may itself hold line feeds.
    void writeLine(const QString& line);
    // The settings table's value of the label as text.
    void writeSetting(const QString& label);
    void writeLabelledLine(const QString& label, const QString& value);
    // "%1: %2": the label filled with "." and the value with blanks, each to
    // 40 characters; nothing is cut.
    static QString labelledLine(const QString& label, const QString& value);

    // -- the settings section --------------------------------------------------------

    void createSettingsTable();
    void writeSettings();
    // The status values into the settings table, and the request state.
    void collectStatus(bool offlineEnvironment);

    // -- user action and the message registries ---------------------------------------

    // The Resolution of the ID (the Message before it when asked; the Message
    // alone when the Resolution is "None"), from the update manager's
    // registry in the staging directory or from the tool's own; empty when the
    // file cannot be read or lacks the ID. The file is read on every call.
    QString getRegistryMessage(const QString& messageId, bool includeMessage, bool fromStagingRegistry);
    // False with the sentence in action, or with action untouched for a state
    // no rule names; true (action untouched) when a failed request's registry
    // lookup finds nothing.
    bool getUserAction(bool offlineEnvironment, QString& action);
    // The arguments replace the placeholders %1 ... %99 in one pass, the first
    // argument the lowest-numbered one and so on; placeholders without an
    // argument stay, arguments without a placeholder are dropped, and what
    // an argument holds is not read again.
    static QString fillPlaceholders(const QString& text, const QStringList& arguments);
    // The states of the last BIOS and of the last STORAGE task of a task list
    // (entries without "Properties", "BaselineSettings", "Type" or
    // "TaskResults" passed over); empty when there is none.
    static void taskStates(const HIntentList& tasks, QString& bios, QString& storage);

    // -- the inventory ---------------------------------------------------------------

    // True when the inventory holds any data the inventory report shows.
    bool collectInventorySummary(bool afterDeploy);
    void writeInventoryReport(bool afterDeploy);
    void writeComponentList(const QString& title, const HIntentList& list, bool afterDeploy);
    // Copies of the software and driver components, and of the firmware ones.
    static void splitComponentsByType(const HIntentList& list, HIntentList& softwareAndDrivers,
                                      HIntentList& firmware);

    // -- the deploy results file -----------------------------------------------------

    // "kiv_deploy_results.txt" in "logs" under the log directory.
    static QString deployResultsPath();
    // Writes the report into the deploy results file and returns the hint to
    // show after a deployment ("For more details use kiv -status command",
    // with " or review " and the path when the file was written).
    static QString writeDeployResults(CKIVMetadataInterface* metadata);

    // What the last steps left, for the callers that look.
    HSharedPtr settingsTable() const { return m_settings; }
    HSharedPtr inventorySummary() const { return m_inventorySummary; }
    QString requestStatus() const { return m_requestStatus; }

private:
    CKIVMetadataInterface* m_metadata;
    HSharedPtr m_settings;
    HSharedPtr m_inventorySummary;
    QString m_requestStatus;
    QString m_fileName;
    bool m_toFile;
    QFile m_file;
};
