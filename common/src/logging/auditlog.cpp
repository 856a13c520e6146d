/*
 * Delivers audit messages to syslog and to the Flightrec event log. Construction runs init(),
 * which opens syslog, builds the record class data and sets up the feeder in a fixed order:
 * library, class number, registration. Both logMessage() and log() end in writeParts(), which cuts
 * the text to record size, and writePart(), which frames a part, describes its record class and
 * sends it. A failed description clears m_initialised, and that flag makes a later call run init()
 * again. The members are changed without a lock here, so calls on one object have to be serialised
 * by the caller.
 */
#include "logging/auditlog.h"

#include <syslog.h>

#include <cstring>

#include "commands/flightrec.h"
#include "logging/logger.h"
#include "platform/global.h"

namespace {

const char kSyslogIdent[] = "auditLog";
const char kFeederName[] = "KIV";
const uint32_t kFeederFlags = 0x2000000;
// The longest record fits with one byte to spare. A log record is 2 flag bytes, the GUID, a NUL,
// the part and a NUL, and GUID and part together take at most kRecordRoom (971), which gives 975.
const int kFeederRecordSize = 976;
const int kInvalidHandleAnswer = 5;
const int kNameOffset = 8;
// 8 + 87 = 95, one less than kDescriptorSize, so the last descriptor byte stays zero and ends even
// a name of full width.
const int kNameWidth = 87;

}  // namespace

CAuditLog::CAuditLog()
{
    init();
}

CAuditLog::~CAuditLog()
{
    cleanup();
}

// Runs again whenever the feeder has to be set up anew. The class data is replaced before
// InitFeeders(), so every class counts as undescribed for the new registration; a BbInitData
// pointer kept across this call would dangle.
void CAuditLog::init()
{
    // openlog() may keep the pointer instead of copying the text, so the identifier has to be an
    // array that lives as long as the process.
    openlog(kSyslogIdent, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
    auto make = [](int code, int severity, const char* name) {
        std::unique_ptr<BbInitData> data(new BbInitData);
        data->code = code;
        data->severity = severity;
        data->className = QString::fromLatin1(name);
        return data;
    };
    // The code goes into the descriptors and also picks the field layout: describeFields() gives
    // codes 2 to 4 the two event fields and the others the three log fields.
    m_pComponentBbInitData = make(1, 5, "KIV Component Installation Logs");
    m_pOnDemandBbInitData = make(6, 5, "KIV OnDemand Logs");
    m_pServiceBbInitData = make(7, 5, "KIV Service Logs");
    m_pInstallerBbInitData = make(8, 5, "KIV Installer Logs");
    m_pCriticalBbInitData = make(4, 1, "KIV Critical Event");
    m_pWarningBbInitData = make(3, 2, "KIV Warning Event");
    m_pInfoBbInitData = make(2, 3, "KIV Information Logs");
    InitFeeders();
}

void CAuditLog::releaseFeeder(bool logFailure)
{
    // Handles 0 and -1 both mean that there is no registration. The feeder is unregistered before
    // the library is terminated, and m_libraryHeld keeps a second call from doing either again.
    if (m_libraryHeld && m_feederHandle != 0 && m_feederHandle != -1) {
        const int answer = UnregisterFlightrecFeeder(static_cast<uint32_t>(m_feederHandle));
        if (answer != 0 && logFailure)
            KIV_INFO(QStringLiteral("UnregisterFlightrecFeeder failed %1").arg(answer));
    }
    m_feederHandle = 0;
    if (m_libraryHeld) {
        TerminateFlightrecLibrary();
        m_libraryHeld = false;
    }
}

// m_initialised becomes true only after all three steps. When a later step fails, the library
// stays held, and the next releaseFeeder() gives it back.
void CAuditLog::InitFeeders()
{
    releaseFeeder(false);
    m_initialised = false;
    if (!InitFlightrecLibrary()) {
        KIV_INFO(QStringLiteral("InitFlightrecLibrary failed"));
        KIV_ERROR(QStringLiteral("Initialize flightrec lib failed"));
        return;
    }
    // Set only after a successful start, so that releaseFeeder() never terminates a library that
    // did not initialise.
    m_libraryHeld = true;
    if (!allocateClass()) {
        KIV_ERROR(QStringLiteral("QVKIV Allocation class Failed"));
        return;
    }
    if (!registerFeeder())
        return;
    m_initialised = true;
}

bool CAuditLog::allocateClass()
{
    m_classNumber = AllocateFlightrecClass(kFeederName);
    if (m_classNumber == -1) {
        KIV_INFO(QStringLiteral("AllocateFlightrecClass failed"));
        return false;
    }
    return true;
}

bool CAuditLog::registerFeeder()
{
    // The handle is passed in with its current value and taken back even on failure, so that the
    // log line below shows what the call left in it.
    uint32_t handle = static_cast<uint32_t>(m_feederHandle);
    const int answer =
        RegisterFlightrecFeeder(kFeederName, m_classNumber, kFeederFlags, kFeederRecordSize, &handle);
    m_feederHandle = static_cast<int>(handle);
    if (answer != 0) {
        KIV_INFO(QStringLiteral("RegisterFlightrecFeeder failed %1").arg(answer));
        KIV_INFO(QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
        return false;
    }
    return true;
}

void CAuditLog::cleanup()
{
    KIV_INFO(QStringLiteral("In cleanup of AuditLog"));
    closelog();
    // Also a registration or library use left by a failed initialisation,
    // given back quietly.
    releaseFeeder(m_initialised);
    // Cleared after the release, because its old value decides above whether a failed
    // unregistration is logged.
    m_initialised = false;
}

// Every negative result counts as a failure. A result above 2 gives an empty suffix, so the
// component's name then stands alone.
QString CAuditLog::resultSuffix(int result)
{
    if (result < 0)
        return QStringLiteral(" Installation Failed");
    switch (result) {
        case 0:
            return QStringLiteral(" Installation Success");
        case 1:
            return QStringLiteral(" Installation Success, Reboot Required");
        case 2:
            return QStringLiteral(" Installation not needed, Upto Date");
        default:
            return QString();
    }
}

QList<QByteArray> CAuditLog::cutParts(const QString& text, int maxBytes)
{
    const QByteArray bytes = text.toUtf8();
    // A room of zero or less is raised to 1; without that the loop would take no bytes and never
    // end.
    const int room = qMax(1, maxBytes);
    QList<QByteArray> parts;
    int at = 0;
    // The body runs once even for an empty text, so the caller still sends one record.
    do {
        int n = qMin(room, bytes.size() - at);
        if (at + n < bytes.size()) {
            // Never inside a character: back off over continuation bytes.
            int cut = n;
            // The byte tested is the first one of the next part. For "aé" (61 C3 A9) and a room of
            // 2 it is A9, so the cut moves back to C3 and the parts are "a" and "é".
            while (cut > 0 && (static_cast<unsigned char>(bytes[at + cut]) & 0xC0) == 0x80)
                --cut;
            // When the room is smaller than the character, the cut reaches 0. The full n is then
            // kept and the character is split, because an empty part would stop the loop from
            // advancing.
            if (cut > 0)
                n = cut;
        }
        parts << bytes.mid(at, n);
        at += n;
    } while (at < bytes.size());
    return parts;
}

void CAuditLog::writeSyslog(const QString& text)
{
    // The text goes through "%s", so a percent sign in it is not read as a format.
    syslog(LOG_INFO, "%s", text.toUtf8().constData());
}

bool CAuditLog::logMessage(const QString& message, int result, const QString& given, bool withSuffix,
                           int destinations)
{
    // The text names a component from outside: the syslog line and the
    // event record show it cut short, its control characters escaped. The
    // message is the tool's own (a caller bounds a name it holds) and keeps
    // its line ends.
    const QString text = CLogger::loggedName(given);
    // A destination is used only if the caller asks for it and m_destinations allows it. With a
    // suffix, syslog gets the name and the result text in place of the message.
    if ((destinations & Syslog) && (m_destinations & Syslog))
        writeSyslog(withSuffix ? text + resultSuffix(result) : message);
    if ((destinations & EventLog) && (m_destinations & EventLog)) {
        // Remembered because the write itself can clear m_initialised.
        const bool wasInitialised = m_initialised;
        if (m_initialised && writeAudit(message, result, text, withSuffix))
            return true;
        // One second try, made if the feeder was down beforehand or the write brought it down. A
        // write that fails with the feeder still initialised is not repeated.
        if (!wasInitialised || !m_initialised) {
            init();
            if (m_initialised && writeAudit(message, result, text, withSuffix))
                return true;
        }
    }
    KIV_WARN(QStringLiteral("Log to Flightrec failed"));
    return false;
}

bool CAuditLog::log(const QString& text, int kind)
{
    // Without a feeder this call only tries to set one up. It returns false because the text was
    // not sent; the text goes out only if the caller offers it again.
    if (!m_initialised) {
        init();
        return false;
    }
    m_typeGuid = CGlobal::auditTypeGuid();
    return writeParts(kind, text, m_typeGuid, false, QString(), false);
}

// Without a suffix the message becomes event records. With one, the name and its result text go
// first as an event, and the message follows as log records only if that succeeded.
bool CAuditLog::writeAudit(const QString& message, int result, const QString& text, bool withSuffix)
{
    m_typeGuid = CGlobal::auditTypeGuid();
    if (!withSuffix)
        return writeParts(result, message, m_typeGuid, false, QString(), true);
    if (!writeParts(result, text, m_typeGuid, true, text, true))
        return false;
    // The result serves as the record kind here, so 0, 1, 2 and negative results all end in the
    // component class of writePart().
    return writeParts(result, message, m_typeGuid, false, QString(), false);
}

bool CAuditLog::writeParts(int type, const QString& text, const QString& guid, bool withSuffix,
                           const QString& baseText, bool eventRecords)
{
    const QString whole = (eventRecords && withSuffix) ? baseText + resultSuffix(type) : text;
    // The room is counted in UTF-8 bytes. With a GUID of 36 bytes, 935 remain for text, so 2000
    // ASCII characters make parts of 935, 935 and 130 bytes.
    const QList<QByteArray> parts = cutParts(whole, kRecordRoom - guid.toUtf8().size());
    int answer = 0;
    for (int i = 0; i < parts.size(); ++i) {
        answer = writePart(type, parts[i], guid, i + 1, parts.size(), eventRecords);
        KIV_INFO(QStringLiteral("The return code from Flightrec is: %1").arg(answer));
    }
    return answer == 0;
}

// Builds one record and sends it under the class chosen by type. The byte layout has to match the
// fields that describeFields() announces: flags, GUID and text for a log record, GUID and text for
// an event.
int CAuditLog::writePart(int type, const QByteArray& part, const QString& guid, int index, int count,
                         bool eventRecord)
{
    QByteArray record;
    if (!eventRecord) {
        record.append('\0');
        // The second flag byte gives the part's place: three parts are marked 1, 2 and 3. The last
        // part is tested for first, so a single part gets 3.
        record.append(static_cast<char>(index == count ? 3 : (index == 1 ? 1 : 2)));
    }
    record += guid.toUtf8();
    record.append('\0');
    record += part;
    record.append('\0');

    BbInitData* data = nullptr;
    const char* unregistered = nullptr;
    if (eventRecord) {
        // For an event, type is an installation result: 0 and 2 are information, 1 is a warning
        // and a negative value is critical. Any other result leaves data null, and nothing is
        // sent.
        if (type == 0) {
            data = m_pInfoBbInitData.get();
            unregistered = "Registering KIV Code Type for success, failed";
        } else if (type < 0) {
            data = m_pCriticalBbInitData.get();
            unregistered = "Registering KIV Code Type for failure, failed";
        } else if (type == 1) {
            data = m_pWarningBbInitData.get();
            unregistered = "Registering KIV Code Type for non-critical, failed";
        } else if (type == 2) {
            data = m_pInfoBbInitData.get();
            unregistered = "Registering KIV Code Type for information, failed";
        }
    } else if (type == 1) {
        data = m_pComponentBbInitData.get();
        // Kind 7 is shared by two classes, and the kind of process decides between them. This test
        // has to come before the plain test for 7.
        unregistered = "Registering KIV Code Type for component configuration log, failed";
    } else if (type == 7 && CGlobal::isServiceProcess()) {
        data = m_pServiceBbInitData.get();
        unregistered = "Registering KIV Code Type for service log, failed";
    } else if (type == 7) {
        data = m_pOnDemandBbInitData.get();
        unregistered = "Registering KIV Code Type for onDemand log, failed";
    } else if (type == 8) {
        data = m_pInstallerBbInitData.get();
        unregistered = "Registering KIV Code Type for Installer log, failed";
    } else {
        data = m_pComponentBbInitData.get();
        unregistered = "Registering KIV Code Type for Installation log, failed";
    }

    // Starts as a failure, so that a record without a class or with an undescribed one is reported
    // as not written.
    int answer = 1;
    if (data) {
        // Done before each record, even for a class that is already described. The described flag,
        // not the return value, decides whether the record is sent.
        describeClass(data);
        if (data->described) {
            answer = LogFlightrecData(static_cast<uint32_t>(m_feederHandle), record.constData(),
                                      static_cast<uint32_t>(record.size()));
        } else {
            KIV_INFO(QString::fromLatin1(unregistered));
        }
    }
    if (answer != 0)
        KIV_INFO(QStringLiteral("Failed to Logged the Message to Flightrec with error code %1").arg(answer));
    return answer;
}

// Describes the class, then its fields, and then sets its code on the feeder; each step runs only
// if the one before it succeeded.
bool CAuditLog::describeClass(BbInitData* data)
{
    unsigned char descriptor[kDescriptorSize] = {};
    descriptor[0] = 0x84;
    descriptor[1] = static_cast<unsigned char>(m_classNumber & 0xFF);
    descriptor[2] = static_cast<unsigned char>(data->code);
    descriptor[4] = static_cast<unsigned char>(data->severity & 0x0F);
    descriptor[6] = 1;
    const QByteArray name = data->className.toUtf8().left(kNameWidth);
    std::memcpy(descriptor + kNameOffset, name.constData(), static_cast<size_t>(name.size()));

    bool described = false;
    const int answer =
        DescribeFlightrecCode(static_cast<uint32_t>(m_feederHandle), kDescriptorSize, descriptor);
    if (answer != 0) {
        KIV_INFO(QStringLiteral("DescribeFlightrecCode failed %1").arg(answer));
    } else if (describeFields(data, descriptor)) {
        const int codeAnswer =
            SetFlightrecFeederCode(static_cast<uint32_t>(m_feederHandle), static_cast<uint32_t>(data->code));
        if (codeAnswer != 0)
            KIV_INFO(QStringLiteral("SetFlightrecFeederCode failed %1").arg(codeAnswer));
        else
            described = true;
    }
    if (described) {
        data->described = true;
        return true;
    }
    // Makes the next logMessage() or log() set the feeder up again. The described flag is left
    // alone, so a class described earlier can still send its record.
    m_initialised = false;
    if (!data->described)
        KIV_WARN(QStringLiteral("Describe code failed."));
    return false;
}

// Reuses the class descriptor: the class number and code in bytes 1 and 2 stay, while the field
// number, type, size and name are rewritten for each field.
bool CAuditLog::describeFields(BbInitData* data, unsigned char* descriptor)
{
    static const FieldDef eventFields[] = {{"Installation GUID", 1, 0}, {"Event Data", 1, 0}};
    static const FieldDef logFields[] = {
        {"Installation Flags", 2, 2}, {"Installation GUID", 1, 0}, {"Installation Data", 1, 0}};
    const bool eventClass = data->code >= 2 && data->code <= 4;
    const FieldDef* fields = eventClass ? eventFields : logFields;
    const int count = eventClass ? 2 : 3;

    descriptor[0] = 0x8C;
    descriptor[3] = 0;
    for (int i = 0; i < count; ++i) {
        // Severity takes the low four bits and the field type the high four: severity 5 with type
        // 2 gives 0x25.
        descriptor[4] = static_cast<unsigned char>((data->severity & 0x0F) | (fields[i].type << 4));
        descriptor[5] = static_cast<unsigned char>(fields[i].size);
        // Wipes the previous name first. Otherwise "Installation GUID", written over the longer
        // "Installation Flags", would keep the final "s".
        std::memset(descriptor + kNameOffset, 0, kNameWidth);
        std::memcpy(descriptor + kNameOffset, fields[i].name, std::strlen(fields[i].name));
        if (!UploadFieldDescriptor(descriptor))
            return false;
        ++descriptor[3];
    }
    return true;
}

// Sends one field description. If the handle is reported as invalid, it registers the feeder again
// and tries once more; other errors fail at once.
bool CAuditLog::UploadFieldDescriptor(unsigned char* descriptor)
{
    int answer = DescribeFlightrecField(static_cast<uint32_t>(m_feederHandle), kDescriptorSize, descriptor);
    if (answer == 0)
        return true;
    if (answer == kInvalidHandleAnswer) {
        KIV_INFO(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        // Marks the old handle as gone, so that releaseFeeder() does not unregister it if no new
        // registration follows.
        m_feederHandle = -1;
        if (allocateClass() && !registerFeeder())
            return false;
        answer = DescribeFlightrecField(static_cast<uint32_t>(m_feederHandle), kDescriptorSize, descriptor);
        if (answer == 0)
            return true;
    }
    KIV_INFO(QStringLiteral("UploadFieldDescriptor: DescribeFlightrecField failed %1").arg(answer));
    return false;
}
