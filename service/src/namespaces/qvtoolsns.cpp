/*
 * Supplies the intent form of the tool's own values and the check that decides whether a set of
 * them may be accepted. validate works on any intent, reads four members by name and carries on
 * after a failure, so one call logs the problems of all four. A missing member and an unacceptable
 * value both make the result false. The staging directory and the mode are judged by CCommand's
 * SET option checks, so a change to those rules changes what is accepted here.
 */
#include "namespaces/qvtoolsns.h"

#include <QStringList>

#include "commandline/command.h"
#include "logging/logger.h"

CQVToolsNS::CQVToolsNS()
{
    setClassName(QStringLiteral("CQVToolsNS"));
}

CQVToolsNS::CQVToolsNS(const CHIntent& other) : CHIntentInheritor(other) {}

CQVToolsNS::~CQVToolsNS() = default;

CHIntent* CQVToolsNS::clone() const
{
    return new CQVToolsNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CQVToolsNS::create() const
{
    return new CQVToolsNS();
}

bool CQVToolsNS::validate(const CHIntent& intent)
{
    bool valid = true;
    // Each getter overwrites ok, so it has to be tested before the next read; valid only ever goes
    // from true to false.
    bool ok = false;

    // Both limits are accepted: 2 and 1440 pass, 1 and 1441 fail.
    const int interval = intent.getInt(QStringLiteral("PollingIntervalInMinutes"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find polling interval in kiv settings namespace"));
        valid = false;
    } else if (interval < 2 || interval > 1440) {
        KIV_INFO(QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        valid = false;
    }

    QString stagingDirectory = intent.getString(QStringLiteral("StagingDirectory"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find Staging directory in kiv settings namespace"));
        valid = false;
    } else if (!CCommand::validateSetOptionValue(CCommand::SET_STAGING_DIRECTORY, stagingDirectory, false)) {
        KIV_INFO(QStringLiteral("Staging directory value %1 is invalid").arg(stagingDirectory));
        valid = false;
    }

    QString mode = intent.getString(QStringLiteral("Mode"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find mode in kiv namespace"));
        valid = false;
    } else if (!CCommand::validateSetOptionValue(CCommand::SET_MODE, mode, false)) {
        KIV_INFO(QStringLiteral("Mode value %1 is invalid").arg(mode));
        valid = false;
    }

    // The whole name has to match, in any letter case: "qvkestrum" passes.
    const QString requestor = intent.getString(QStringLiteral("OperationRequestor"), ok);
    if (!ok) {
        KIV_ERROR(QStringLiteral("Unable to find OperationRequestor in qvkiv namespace"));
        valid = false;
    } else if (!QStringList({QStringLiteral("QVKestrum"), QStringLiteral("OS Administrator"),
                             QStringLiteral("Ostrand Relay Kit")})
                    .contains(requestor, Qt::CaseInsensitive)) {
        KIV_ERROR(QStringLiteral("OperationRequestor value %1 is invalid").arg(requestor));
        valid = false;
    }
    return valid;
}
