/*
 * Hands lifecycle texts to the process-wide logger as audit records; a text that arrives while no
 * such logger exists is dropped without an error.
 */
#include "commands/auditrecord.h"

#include "logging/logger.h"
#include "platform/global.h"

namespace {

// Syslog and the event log.
const int kBothTrails = 3;

}  // namespace

void CAuditRecord::write(const QString& text)
{
    if (CGlobal::globalLogger)
        CGlobal::globalLogger->audit(text, 0, QString(), false, kBothTrails);
}

void CAuditRecord::writeAndFlush(const QString& text)
{
    if (!CGlobal::globalLogger)
        return;
    CGlobal::globalLogger->audit(text, 0, QString(), false, kBothTrails);
    CGlobal::globalLogger->flush();
}
