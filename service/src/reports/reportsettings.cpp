// CReport: the settings table with its defaults and the settings section.
#include "logging/logger.h"
#include "platform/global.h"
#include "records/kivmetadatainterface.h"
#include "reports/report.h"
#include "rest/risinterface.h"

// Builds the table of labelled settings texts and prints it. createSettingsTable replaces
// m_settings with a new object, so entries an earlier report stored under conditional labels do
// not carry over, and gives defaults to labels that may get no value later. collectStatus then
// overwrites them, and writeSettings hands the labels to writeSetting in report order. Both later
// steps dereference m_settings, so the table must be created first. The label texts are the shared
// keys: a spelling changed in one method breaks the link to the others.
void CReport::createSettingsTable()
{
    m_settings = HSharedPtr(new CHIntent(QStringLiteral("ReportSettings")));
    for (const char* label : {"System Update Manager", "Update Manager URL", "Task Status", "Baseline URI",
                              "Baseline Version", "Mode of Operation"})
        m_settings->setString(QLatin1String(label), QString());
    // This default stands unless collectStatus finds a rewrite or downgrade asked for while
    // getDowngradeRewrite() is false.
    m_settings->setString(QStringLiteral("Force Deploy"), QStringLiteral("No"));
    for (const char* label : {"Optional Components", "Scheduled Status", "Current Zem Time in UTC"})
        m_settings->setString(QLatin1String(label), QString());
    if (m_metadata->risInterface()->getDowngradeRewrite()) {
        m_settings->setString(QStringLiteral("Downgrade"), QStringLiteral("No"));
        m_settings->setString(QStringLiteral("Rewrite"), QStringLiteral("No"));
    }
}

void CReport::writeSettings()
{
    bool ok = false;
    const auto value = [&](const char* label) { return m_settings->getString(QLatin1String(label), ok); };

    writeSetting(QStringLiteral("System Update Manager"));
    // The name compared here must match the one collectStatus stores for the requestor QVKestrum;
    // "Deploy Type" is filled in that branch alone.
    if (value("System Update Manager").compare(QLatin1String("ZORVEX Kestrum"), Qt::CaseInsensitive) == 0) {
        writeSetting(QStringLiteral("Update Manager URL"));
        writeSetting(QStringLiteral("Deploy Type"));
    }
    writeSetting(QStringLiteral("Task Status"));
    writeSetting(QStringLiteral("Staging Directory"));
    // Both questions are asked again here: the lines follow the answers of the
    // moment, whatever the table was built on.
    if (!m_metadata->isQueuedUpdateInProgress()) {
        writeSetting(QStringLiteral("Baseline URI"));
        writeSetting(QStringLiteral("Baseline Version"));
    }
    writeSetting(QStringLiteral("Mode of Operation"));
    writeSetting(QStringLiteral("Polling Interval In Minutes"));
    writeSetting(QStringLiteral("Force Deploy"));
    if (m_metadata->risInterface()->getDowngradeRewrite()) {
        writeSetting(QStringLiteral("Downgrade"));
        writeSetting(QStringLiteral("Rewrite"));
    }
    writeSetting(QStringLiteral("Optional Components"));
    // collectStatus stores a scheduled time only when the schedule has a DateTime; without one the
    // status and clock lines are left out too.
    if (!value("Scheduled Time in UTC").isEmpty()) {
        writeSetting(QStringLiteral("Scheduled Status"));
        writeSetting(QStringLiteral("Scheduled Time in UTC"));
        if (!value("Current Zem Time in UTC").isEmpty())
            writeSetting(QStringLiteral("Current Zem Time in UTC"));
    }
    writeSetting(QStringLiteral("EnableZemQueuedUpdates"));
    writeSetting(QStringLiteral("User Action Needed"));
    // Presence decides here, not content: collectStatus adds this label for some request states
    // only.
    if (m_settings->hasMember(QStringLiteral("Current Operation Status")))
        writeSetting(QStringLiteral("Current Operation Status"));
    if (m_settings->hasMember(QStringLiteral("Zem Security Mode")))
        writeSetting(QStringLiteral("Zem Security Mode"));
    // A state that was not read has no line.
    if (isSupportedGeneration) {
        for (const char* label : {"Zem CAC Smartcard Authentication", "Zem CAC Strict Mode"})
            if (m_settings->hasMember(QLatin1String(label)))
                writeSetting(QLatin1String(label));
    }
}
