/*
 * Turns the console output of an ESXCLI installation into a result code and a result name. parse
 * takes the first line as the header, which decides whether the body becomes named attributes or
 * one error text, and evaluate picks the result from those. An unknown header sets a failure
 * result at once and skips evaluate. parse returns 0 in each case, so the outcome has to be
 * fetched with getResult. Call reset between two outputs, because a report adds to the attributes
 * already held.
 */
#include "queued/esxclioutputparser.h"

#include <QStringList>

#include "logging/logger.h"
#include "platform/constants.h"

namespace {

const QString kReportHeader = QStringLiteral("Installation Result:");
const QString kReportHeaderPlain = QStringLiteral("Installation Result");
const QString kInstallationError = QStringLiteral("[InstallationError]");
const QString kDependencyError = QStringLiteral("[DependencyError]");
const QString kDowngradeError = QStringLiteral("[ComponentDowngradeError]");
// Attribute names are the text before a line's first colon, where splitField cuts, so a name
// containing a colon would never be found.
const QString kDowngradeAttribute =
    QStringLiteral("Downgrade of a Component is not supported. Impacted Components in this transaction");
const QString kMessageAttribute = QStringLiteral("Message");
const QString kRebootAttribute = QStringLiteral("Reboot Required");

enum Kind { ReportWithColon = 0, Report = 1, InstallationError = 2, DependencyError = 3, DowngradeError = 4 };

bool holds(const QString& text, const QString& phrase)
{
    return text.contains(phrase, Qt::CaseInsensitive);
}

}  // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
{
    // The header is looked up by its exact text, so letter case counts here: "installation
    // result:" is an unknown header.
    m_headerKinds.insert(kReportHeader, ReportWithColon);
    m_headerKinds.insert(kReportHeaderPlain, Report);
    m_headerKinds.insert(kInstallationError, InstallationError);
    m_headerKinds.insert(kDependencyError, DependencyError);
    m_headerKinds.insert(kDowngradeError, DowngradeError);
}

int CEsxcliOutputParser::parse(const QString& output)
{
    m_parsed = true;
    // Without the trimming, a leading blank line would be taken as the header and the output would
    // not be recognised.
    m_text = output.trimmed();
    parseHeader();
    splitBody();
    // An unknown header must not reach evaluate: its kind lookup would yield 0, the value of
    // ReportWithColon, and the result set by parseHeader would be replaced.
    if (m_headerKinds.contains(m_header))
        evaluate();
    return 0;
}

// Returns 1 and leaves both arguments unchanged until an output has been parsed. An unrecognised
// output still counts as parsed and yields its failure result.
int CEsxcliOutputParser::getResult(int& code, QString& name) const
{
    if (!m_parsed)
        return 1;
    code = m_resultCode;
    name = m_resultName;
    return 0;
}

// The last code and name stay in their members, but getResult does not hand them out again before
// the next parse.
void CEsxcliOutputParser::reset()
{
    m_header.clear();
    m_attributes.clear();
    m_errorText.clear();
    m_parsed = false;
}

// Stores a code given from outside together with the name derived from it. Codes 2 and 3 share one
// name, and a code without a case, such as 4, becomes a failed update. The parsed flag is left
// alone, so this does not by itself open getResult.
void CEsxcliOutputParser::setResult(int code, QString& name)
{
    m_resultCode = code;
    switch (code) {
        case 0:
            m_resultName = RESULT_SUCCESS;
            break;
        case 1:
            m_resultName = RESULT_SYSTEM_RESET_REQUIRED;
            break;
        case 2:
        case 3:
            m_resultName = RESULT_ALREADY_UP_TO_DATE;
            break;
        case 5:
            m_resultName = RESULT_CANCELLED;
            break;
        case 6:
            m_resultName = RESULT_DEPENDENCY_FAILURE;
            break;
        case 100:
            m_resultName = RESULT_INTERNAL_ERROR;
            break;
        default:
            m_resultName = RESULT_UPDATE_FAILED;
            break;
    }
    name = m_resultName;
}

// An attribute that is present but empty also gives false, and the argument is then left
// unchanged.
bool CEsxcliOutputParser::getDowngradeDetails(QString& components) const
{
    const auto found = m_attributes.constFind(kDowngradeAttribute);
    if (found == m_attributes.constEnd() || found.value().isEmpty())
        return false;
    components = found.value();
    return true;
}

void CEsxcliOutputParser::logConsoleOutput() const
{
    // The output's lines as lines of one record.
    KIV_LOG_LINES(CLogger::Info,
                  QStringLiteral("ESXCLI console output is : %1").arg(m_text).split(QLatin1Char('\n')), 0);
}

void CEsxcliOutputParser::parseHeader()
{
    // Splitting an empty text still yields one empty string, so first() has an element and empty
    // output ends as an unknown header. simplified also removes a carriage return at the line end.
    m_header = m_text.split(QLatin1Char('\n')).first().simplified();
    if (m_headerKinds.contains(m_header))
        return;
    m_resultCode = NotRecognised;
    m_resultName = RESULT_UPDATE_FAILED;
    KIV_ERROR(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(m_header));
    logConsoleOutput();
}

void CEsxcliOutputParser::splitBody()
{
    QStringList lines = m_text.split(QLatin1Char('\n'));
    lines.removeFirst();
    // Only these headers are followed by "name: value" lines; the body of any other becomes a
    // single line of error text, so that a phrase wrapped over two lines can still be found.
    const bool report = m_header.compare(kReportHeader, Qt::CaseInsensitive) == 0 ||
                        m_header.compare(kReportHeaderPlain, Qt::CaseInsensitive) == 0 ||
                        m_header.compare(kDowngradeError, Qt::CaseInsensitive) == 0;
    if (!report) {
        m_errorText = lines.join(QLatin1Char('\n')).simplified();
        m_attributes.clear();
        return;
    }
    for (const QString& line : lines) {
        QString name, value;
        if (!splitField(line, name, value)) {
            KIV_INFO(QStringLiteral("Ignoring line [%1]").arg(line.simplified()));
            continue;
        }
        // A later line of the same name replaces the earlier value.
        m_attributes.insert(name, value);
    }
    m_errorText.clear();
}

bool CEsxcliOutputParser::splitField(const QString& line, QString& name, QString& value)
{
    // Only the first colon separates: "Message: x: y" gives "Message" and "x: y". A line ending in
    // its only colon is a field with an empty value, and a line without a colon is no field.
    QStringList parts = line.simplified().split(QLatin1Char(':'));
    if (parts.size() < 2)
        return false;
    name = parts.takeFirst().simplified();
    value = parts.join(QLatin1Char(':')).simplified();
    return true;
}

bool CEsxcliOutputParser::firstField(const QString& text, const QString& name, QString& value)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString field;
        if (splitField(line, field, value) && field == name)
            return true;
    }
    // splitField may have left the value of a different field here.
    value.clear();
    return false;
}

void CEsxcliOutputParser::unrecognised(const QString& record)
{
    m_resultCode = NotRecognised;
    m_resultName = RESULT_UPDATE_FAILED;
    KIV_ERROR(record);
    logConsoleOutput();
}

void CEsxcliOutputParser::evaluate()
{
    // Both report headers take the default branch and are judged by their attributes below the
    // switch.
    switch (m_headerKinds.value(m_header)) {
        case InstallationError:
            if (holds(m_errorText, QStringLiteral("Could not find a trusted signer"))) {
                m_resultCode = UntrustedSigner;
                m_resultName = RESULT_INVALID_FILE;
            } else {
                unrecognised(QStringLiteral("ESXCLI console output has an unknown installation error"));
            }
            return;
        case DependencyError:
            if (holds(m_errorText, QStringLiteral("change the host acceptance level"))) {
                m_resultCode = DependencyFailure;
                m_resultName = RESULT_DEPENDENCY_FAILURE;
            } else {
                unrecognised(QStringLiteral("ESXCLI console output has an unknown dependency error"));
            }
            return;
        case DowngradeError:
            m_resultCode = DowngradeRefused;
            m_resultName = RESULT_UPDATE_FAILED;
            return;
        default:
            break;
    }
    const QString message = m_attributes.value(kMessageAttribute);
    // A missing attribute reads as an empty text and so means no reboot.
    const bool reboot =
        m_attributes.value(kRebootAttribute).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    // A required reboot outweighs either message: "Host is not changed" with "Reboot Required:
    // true" gives RebootRequired, and with "false" it gives HostNotChanged, whose name is
    // RESULT_SUCCESS.
    if (holds(message, QStringLiteral("Host is not changed"))) {
        m_resultCode = reboot ? RebootRequired : HostNotChanged;
    } else if (holds(message, QStringLiteral("Operation finished successfully")) ||
               holds(message, QStringLiteral("update completed successfully"))) {
        m_resultCode = reboot ? RebootRequired : Installed;
    } else {
        unrecognised(QStringLiteral("ESXCLI console output Message string [%1] does not match known values")
                         .arg(message));
        // Returning here keeps the success name below from replacing the failure that unrecognised
        // has just set.
        return;
    }
    m_resultName = reboot ? RESULT_SYSTEM_RESET_REQUIRED : RESULT_SUCCESS;
}
