// CAuditRecord: one record of the lifecycle commands in the audit trail.
#pragma once

#include <QString>

class CAuditRecord {
public:
    // The text as one record to syslog and the processor's event log, with
    // result 0 and no component; nothing without a process-wide logger.
    static void write(const QString& text);
    // The same, then every pending audit record handed on.
    static void writeAndFlush(const QString& text);
};
