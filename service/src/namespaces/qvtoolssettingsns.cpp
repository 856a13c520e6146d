/*
 * Supplies the intent form of the requested settings and decides whether a set of them may be
 * accepted. validate passes the members to small helpers that each log their own problem and
 * return false, and it goes on after a failure so that one call reports on all members. The reboot
 * options are a child intent and are checked only when that child is there. Baseline locations and
 * the reboot message follow CCommand's SET option rules, while the other texts are compared with
 * fixed word lists.
 */
#include "namespaces/qvtoolssettingsns.h"

#include <QRegularExpression>
#include <QStringList>

#include "commandline/command.h"
#include "logging/logger.h"
#include "platform/constants.h"
#include "platform/global.h"

namespace {

// A copy of a URI fit for the log: the user and password of an address with
// credentials are masked as CGlobal::maskUri masks them, for any scheme (the
// helper itself looks at http and https only).
QString maskedUri(const QString& uri)
{
    static const QRegularExpression credentials(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://.*:.*@"));
    QString masked = uri;
    CGlobal::maskUri(masked);
    // A changed text means the helper has masked it already; an unchanged one still has to go
    // through the wider pattern.
    if (masked != uri)
        return masked;
    const QRegularExpressionMatch match = credentials.match(uri);
    if (!match.hasMatch())
        return masked;
    return match.captured(1) + QStringLiteral("://") + URI_CREDENTIALS_MASK +
           uri.mid(uri.lastIndexOf(QLatin1Char('@')) + 1);
}

// Steps 1 and 2: a baseline location the SET check for BASELINEURI accepts.
bool checkBaseline(const CHIntent& intent, const QString& member, const QString& missing,
                   const QString& invalid)
{
    bool ok = false;
    QString value = intent.getString(member, ok);
    if (!ok) {
        KIV_INFO(missing);
        return false;
    }
    // The check gets the local string, so the intent keeps its value whatever happens to the
    // argument. Only the masked form may go into the log below, as a location can carry a
    // password.
    if (CCommand::validateSetOptionValue(CCommand::SET_BASELINE_URI, value, false))
        return true;
    KIV_INFO(invalid.arg(maskedUri(value)));
    return false;
}

// Accepts a member whose whole text equals one of the words in any letter case, so "online" passes
// for "Online". The invalid text needs a %1, which takes the refused value; the missing text is
// logged as it is.
bool checkWord(const CHIntent& intent, const QString& member, const QStringList& words,
               const QString& missing, const QString& invalid)
{
    bool ok = false;
    const QString value = intent.getString(member, ok);
    if (!ok) {
        KIV_INFO(missing);
        return false;
    }
    if (words.contains(value, Qt::CaseInsensitive))
        return true;
    KIV_INFO(invalid.arg(value));
    return false;
}

// Steps 5a to 5c, on the reboot options child.
bool checkRebootOptions(const CHIntent& options)
{
    bool valid = true;
    bool ok = false;
    // Both limits are accepted: 60 and 3600 pass, 59 and 3601 fail.
    const int delay = options.getInt(QStringLiteral("DelaySeconds"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find reboot delay in kiv settings namespace"));
        valid = false;
    } else if (delay < 60 || delay > 3600) {
        KIV_INFO(QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
        valid = false;
    }

    QString message = options.getString(QStringLiteral("RebootMessage"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find reboot message in kiv settings namespace"));
        valid = false;
    } else if (!CCommand::validateSetOptionValue(CCommand::SET_REBOOT_MESSAGE, message, false)) {
        KIV_INFO(QStringLiteral("Reboot message value %1 is invalid").arg(message));
        valid = false;
    }

    // Runs even after a bad delay or message, so that all three problems can show up in one call.
    if (!checkWord(options, QStringLiteral("Action"),
                   {QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Yes"),
                    QStringLiteral("No"), QStringLiteral("IfNeeded")},
                   QStringLiteral("Unable to find reboot action in kiv settings namespace"),
                   QStringLiteral("Reboot action value %1 is invalid")))
        valid = false;
    return valid;
}

}  // namespace

CQVToolsSettingsNS::CQVToolsSettingsNS()
{
    setClassName(QStringLiteral("CQVToolsSettingsNS"));
}

CQVToolsSettingsNS::CQVToolsSettingsNS(const CHIntent& other) : CHIntentInheritor(other) {}

CQVToolsSettingsNS::~CQVToolsSettingsNS() = default;

CHIntent* CQVToolsSettingsNS::clone() const
{
    return new CQVToolsSettingsNS(static_cast<const CHIntent&>(*this));
}

CHIntent* CQVToolsSettingsNS::create() const
{
    return new CQVToolsSettingsNS();
}

bool CQVToolsSettingsNS::validate(const CHIntent& intent)
{
    bool valid = true;
    if (!checkBaseline(intent, QStringLiteral("UriBaseline"),
                       QStringLiteral("Unable to find Baseline uri in kiv settings namespace"),
                       QStringLiteral("Baseline uri value %1 is invalid")))
        valid = false;
    if (!checkBaseline(intent, QStringLiteral("AdditionalBaseline"),
                       QStringLiteral("Unable to find Additional Baseline uri in kiv settings namespace"),
                       QStringLiteral("Additional Baseline uri value %1 is invalid")))
        valid = false;
    // Adds "Idle" to the shared states for this check only; the + builds a new list and leaves the
    // constant as it is.
    if (!checkWord(intent, QStringLiteral("RequestStatus"),
                   REQUEST_STATES + QStringList(QStringLiteral("Idle")),
                   QStringLiteral("Unable to find request status in kiv settings namespace"),
                   QStringLiteral("Request Status value %1 is invalid")))
        valid = false;
    if (!checkWord(intent, QStringLiteral("OperationMode"),
                   {QStringLiteral("Online"), QStringLiteral("Offline")},
                   QStringLiteral("Unable to find Operation Mode in kiv settings namespace"),
                   QStringLiteral("Operation Mode value %1 is invalid")))
        valid = false;

    bool ok = false;
    // The pointer is tested besides ok because the child is dereferenced for its checks; a null
    // child counts as missing.
    const HSharedPtr rebootOptions = intent.getHIntent(QStringLiteral("RebootOptions"), ok);
    if (!ok || !rebootOptions) {
        // Without the options their three checks are skipped.
        KIV_INFO(QStringLiteral("Unable to find reboot options in kiv settings namespace"));
        valid = false;
    } else if (!checkRebootOptions(*rebootOptions)) {
        valid = false;
    }

    // Only its presence counts.
    intent.getBool(QStringLiteral("RebootAllowed"), ok);
    if (!ok) {
        KIV_INFO(QStringLiteral("Unable to find reboot allowed flag in kiv settings namespace"));
        valid = false;
    }
    return valid;
}
