// CLoqGranularUpdate: the thread that follows the update manager's
// execution-details file while a run is under way and adds each new node or
// baseline status code to the settings' additional messages.
//
// Only the file that appears during the run is followed (names present
// before it are never adopted); once adopted it stays. stop() may be called
// from any thread; the owner destroys the object only after the thread has
// ended. Until then the facade is used by this thread alone.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

#include "model/hintent.h"

class CKIVMetadataInterface;

class CLoqGranularUpdate : public QThread {
    Q_OBJECT

public:
    CLoqGranularUpdate(const QStringList& preRunFiles, CKIVMetadataInterface* metadata);
    ~CLoqGranularUpdate() override;

    // Asks the loop to end after its sleep and one last check; does not wait.
    void stop();

    // The newest "LOQ_Execution_Details*.xml" of /var/log/loq by modification
    // time, as a full path; empty when there is none.
    QString findNewestExecutionDetails();
    // Reads the followed file once and reports what changed.
    void processFile();
    bool reportNodeStatus(const HSharedPtr& root);
    bool reportBaselineStatus(const HSharedPtr& root);

    QString followed() const { return followedFile; }

protected:
    void run() override;

private:
    // Reads the followed file when its modification time moved on.
    void check(QDateTime& lastModified);

    QString followedFile;
    std::atomic<bool> stopRequested;
    QString lastBaselineCode;
    QString lastNodeCode;
    QString lastNodeArgs;
    QStringList preRunFiles;
    CKIVMetadataInterface* metadata;
};
