// CReport: construction, the line forms, the order of the sections and the
// deploy results file.
#include "reports/report.h"

#include <unistd.h>

#include <QFileInfo>

#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"

namespace {

// Used for the label and for the value, so a line is at least 40 + 2 + 40 = 82 characters long.
const int kFieldWidth = 40;
// The message code of a stage retry waiting for the scheduled time.
const int kRetryStageAtScheduleTime = 71;

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CReport::CReport(CKIVMetadataInterface* metadata, const QString& fileName, bool toFile)
    : m_metadata(metadata), m_fileName(fileName), m_toFile(toFile)
{
    // Comes before the early return because writeSetting dereferences the table for console and
    // file reports alike.
    createSettingsTable();
    if (!m_toFile)
        return;
    m_file.setFileName(m_fileName);
    // The results name the host's components and versions: root's only, and
    // never written through a link at its place.
    QString error;
    const int fd = CGlobal::openPrivateFile(m_fileName, false, error);
    // A negative descriptor short-circuits the test, so QFile is not given one. Once its open
    // succeeds, AutoCloseHandle makes QFile responsible for closing the descriptor.
    if (fd < 0 || !m_file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        // Reached with a valid descriptor when QFile did not take it over, so it has to be closed
        // here.
        if (fd >= 0)
            ::close(fd);
        KIV_ERROR(QStringLiteral("Failed to open %1 for writing").arg(m_fileName));
        if (!error.isEmpty())
            KIV_ERROR(error);
    }
}

CReport::~CReport()
{
    if (m_toFile && m_file.isOpen())
        m_file.close();
}

// -- lines ---------------------------------------------------------------------------

void CReport::writeLine(const QString& line)
{
    if (!m_toFile) {
        CGlobal::printToConsole(line, true);
        return;
    }
    if (!m_file.isOpen())
        return;
    m_file.write(line.toUtf8());
    m_file.write("\n", 1);
}

// The label "ComponentCount" has 14 characters and gets 26 dots before the colon.
QString CReport::labelledLine(const QString& label, const QString& value)
{
    // The value is mostly the processor's or another program's: it stays on
    // its line.
    return label.leftJustified(kFieldWidth, QLatin1Char('.')) + QStringLiteral(": ") +
           CLogger::escaped(value).leftJustified(kFieldWidth, QLatin1Char(' '));
}

void CReport::writeLabelledLine(const QString& label, const QString& value)
{
    writeLine(labelledLine(label, value));
}

void CReport::writeSetting(const QString& label)
{
    bool ok = false;
    writeLabelledLine(label, m_settings->getString(label, ok));
}

// -- the sections ---------------------------------------------------------------------

void CReport::generate(bool offlineEnvironment, const std::function<void()>& beforeWriting)
{
    // Must run first: writeSettings prints the values it puts into the table, and the choice
    // further down reads the request state it leaves in m_requestStatus.
    collectStatus(offlineEnvironment);
    if (beforeWriting)
        beforeWriting();
    writeSettings();
    // The queue is not read here; a caller that wants it prints it after generate returns, as
    // CQuenloStatusCommandExecutor does.
    if (m_metadata->isQueuedUpdateInProgress()) {
        KIV_INFO(QStringLiteral("Quenlo Mode : Fetch Zem task queue directly"));
        return;
    }

    const QStringList additional = CKIVMetadataInterface::getMessageId(m_metadata->getHIntentList(
        QStringLiteral("CKIVSettingsData"), QStringLiteral("AdditionalMessageIDs")));
    QString retryId;
    CGlobal::messageId(kRetryStageAtScheduleTime, retryId);
    // Matters for the state "Scheduled" alone, where it separates a staged update waiting for its
    // time from a stage retry that is still waiting.
    const bool retryWaiting = additional.contains(retryId, Qt::CaseInsensitive);

    const QString& state = m_requestStatus;
    bool afterDeploy;
    // "Scheduled" without a waiting retry gets the staging form of the report; with one it falls
    // through to the next test and gets no inventory at all. A state named in neither test, an
    // empty one included, counts as after a deployment, so a new state that should print nothing
    // must be added to the second test.
    if (same(state, "Staged") || same(state, "Installing") || (same(state, "Scheduled") && !retryWaiting))
        afterDeploy = false;
    else if (same(state, "Scheduled") || same(state, "Idle") || same(state, "Pending") ||
             same(state, "Staging") || same(state, "StageFailed") || same(state, "ScheduleFailed"))
        return;
    else
        afterDeploy = true;

    // The collecting call also creates the summary that writeInventoryReport dereferences, so the
    // two must stay in this order.
    if (collectInventorySummary(afterDeploy))
        writeInventoryReport(afterDeploy);
}

// -- the deploy results file ----------------------------------------------------------

QString CReport::deployResultsPath()
{
    return CGlobal::logDirectory.absolutePath() + QStringLiteral("/logs/kiv_deploy_results.txt");
}

QString CReport::writeDeployResults(CKIVMetadataInterface* metadata)
{
    const QString path = deployResultsPath();
    // The constructor opens the file and the destructor closes it when this function returns, so
    // the buffered lines are written out by the time the caller has the hint.
    CReport report(metadata, path, true);
    report.generate(false);
    if (QFileInfo::exists(path))
        return QStringLiteral("For more details use kiv -status command or review %1").arg(path);
    return QStringLiteral("For more details use kiv -status command");
}
