// CAuditLog: the audit trail's sink. Audit messages go to syslog and, like
// the logger's gathered audit text, into the management processor's event
// log through one registered feeder with seven record classes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// One record class of the event log.
struct BbInitData {
    int severity = 0;  // its low four bits are sent
    QString className;
    int code = 0;  // the audit kind
    bool described = false;
};

class CAuditLog : public QObject {
    Q_OBJECT
public:
    enum Destination { Syslog = 1, EventLog = 2 };
    // Room for text in one record: 971 bytes less the GUID's.
    static const int kRecordRoom = 971;
    static const int kDescriptorSize = 96;

    CAuditLog();
    ~CAuditLog() override;

    // An audit message; true when its event-log part succeeded. The text
    // (a component's name) is shown as CLogger::loggedName gives it; the
    // message keeps its line ends.
    bool logMessage(const QString& message, int result, const QString& text, bool withSuffix,
                    int destinations);
    // Gathered audit text as log records of the kind's class.
    bool log(const QString& text, int kind);

    void init();
    void InitFeeders();
    void cleanup();
    bool isInitialised() const { return m_initialised; }

    // The suffix an installation result adds to the component's name.
    static QString resultSuffix(int result);
    // The text as UTF-8 parts of at most maxBytes each, cut at character
    // boundaries; an empty text gives one empty part.
    static QList<QByteArray> cutParts(const QString& text, int maxBytes);

    int classNumber() const { return m_classNumber; }
    int feederHandle() const { return m_feederHandle; }

private:
    struct FieldDef {
        const char* name;
        int type;
        int size;
    };

    void writeSyslog(const QString& text);
    bool writeAudit(const QString& message, int result, const QString& text, bool withSuffix);
    bool writeParts(int type, const QString& text, const QString& guid, bool withSuffix,
                    const QString& baseText, bool eventRecords);
    int writePart(int type, const QByteArray& part, const QString& guid, int index, int count,
                  bool eventRecord);
    bool describeClass(BbInitData* data);
    bool describeFields(BbInitData* data, unsigned char* descriptor);
    bool UploadFieldDescriptor(unsigned char* descriptor);
    bool allocateClass();
    bool registerFeeder();
    // Gives back the feeder registration and the library use.
    void releaseFeeder(bool logFailure);

    int m_destinations = Syslog | EventLog;
    bool m_initialised = false;
    bool m_libraryHeld = false;
    std::unique_ptr<BbInitData> m_pComponentBbInitData;
    std::unique_ptr<BbInitData> m_pOnDemandBbInitData;
    std::unique_ptr<BbInitData> m_pServiceBbInitData;
    std::unique_ptr<BbInitData> m_pInstallerBbInitData;
    std::unique_ptr<BbInitData> m_pCriticalBbInitData;
    std::unique_ptr<BbInitData> m_pWarningBbInitData;
    std::unique_ptr<BbInitData> m_pInfoBbInitData;
    QString m_typeGuid;
    int m_classNumber = 0;
    int m_feederHandle = 0;
};
