// The client library's debug log: off until DebugLogInitialize, settings from
// the environment ("<prefix>DEBUGLOG", "<prefix>DEBUGLEVEL").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/qvstring.h"

// Message identifiers: bits 0-3 the level, bits 8-13 the category. The library
// uses category 0 and these levels.
enum DebugLogLevel : uint32_t {
    DBG_ERROR = 2,
    DBG_WARNING = 4,
    DBG_CALL = 6,
    DBG_INFO = 8,
    DBG_DETAIL = 10,
};

void DebugLogInitialize(const char* prefix, const char* fileName, const char* title);
void DebugLogReadSettings();
bool DebugLogIsEnabled(uint32_t id);
// id -1 sets every category and returns 0; otherwise returns the previous level.
int DebugLogSetLevel(uint32_t id, int level);
void DebugLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogPrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void DebugLogDump(const void* data, size_t length);

// Writes one message when its level is enabled.
#define QVSRV_DEBUG(id, ...)            \
    do {                                \
        if (DebugLogIsEnabled(id))      \
            DebugLogPrint(__VA_ARGS__); \
    } while (0)

namespace qvsrv {

// The lines of a hex dump laid out like DebugLogDump's records (without the
// line break); offsets start at firstOffset and use offsetFormat (a format for
// one unsigned 64-bit value) or "%04llX: ".
std::vector<String> HexDumpLines(const void* data, size_t length, uint64_t firstOffset,
                                 const char* offsetFormat);

}  // namespace qvsrv
