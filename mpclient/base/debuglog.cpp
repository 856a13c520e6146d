/*
 * Writes a debug log set up by DebugLogInitialize() and environment variables, and formats hex
 * dumps. The log settings live in one state object; the environment is read by
 * DebugLogInitialize(), or else by the first call that needs it, and overrides the arguments.
 * Logging stays off until DebugLogInitialize() turns it on. The file is opened by the first record
 * written. Printing checks no level: that test is DebugLogIsEnabled().
 */
#include "base/debuglog.h"

#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char kDefaultPrefix[] = "ZORVEX";
const char kDefaultFile[] = "/tmp/server.debug.log";
const char kDefaultTitle[] = "Debug Log";
const size_t kFileNameSize = 4096;
const size_t kRecordSize = 1024;

struct DebugLogState {
    bool enabled = false;
    bool environmentPending = true;
    std::string prefix = kDefaultPrefix;
    char fileName[kFileNameSize] = {};
    std::string title = kDefaultTitle;
    FILE* file = nullptr;
    // One threshold for each of 64 groups; 15 is the highest level an id can carry, so it lets
    // everything through.
    uint8_t levels[64];

    DebugLogState()
    {
        std::snprintf(fileName, sizeof fileName, "%s", kDefaultFile);
        std::memset(levels, 15, sizeof levels);
    }
};

DebugLogState& state()
{
    static DebugLogState s;
    return s;
}

void setFileName(const char* name)
{
    std::snprintf(state().fileName, kFileNameSize, "%s", name);
}

void readEnvironment()
{
    DebugLogState& s = state();
    s.environmentPending = false;

    // The variable names follow the prefix: "ABC" leads to ABCDEBUGLOG and ABCDEBUGLEVEL.
    std::string logVariable = s.prefix + "DEBUGLOG";
    if (const char* value = std::getenv(logVariable.c_str())) {
        // These values switch logging off; other values only change the file and do not switch
        // logging on.
        if (strcasecmp(value, "none") == 0 || strcasecmp(value, "nul") == 0 ||
            strcasecmp(value, "null") == 0 || strcasecmp(value, "/dev/null") == 0) {
            setFileName("");
            s.enabled = false;
        } else {
            setFileName(value);
        }
    }

    int level = 15;
    std::string levelVariable = s.prefix + "DEBUGLEVEL";
    if (const char* value = std::getenv(levelVariable.c_str())) {
        if (std::isdigit(static_cast<unsigned char>(value[0]))) {
            // Only the low four bits count, so "20" gives 4. Text that matches none of the cases
            // keeps level 15.
            level = static_cast<int>(std::strtoul(value, nullptr, 10) & 0xF);
        } else if (strcasecmp(value, "E") == 0) {
            level = 2;
        } else if (strcasecmp(value, "W") == 0) {
            level = 4;
        } else if (strcasecmp(value, "T") == 0) {
            level = 6;
        } else if (strcasecmp(value, "I") == 0) {
            level = 8;
        } else if (strcasecmp(value, "S") == 0) {
            level = 10;
        }
    }
    // Overwrites the whole table, so levels set with DebugLogSetLevel() last only if the
    // environment was read before.
    std::memset(s.levels, level, sizeof s.levels);
}

void openFile()
{
    DebugLogState& s = state();
    s.file = std::fopen(s.fileName, "a");
    if (!s.file) {
        std::fprintf(stderr, "Failed to open log file: %s\n", s.fileName);
        // With an empty name later records do not try to open the file again, so the message is
        // not repeated for each of them.
        s.fileName[0] = '\0';
        return;
    }
    std::string dashes(79, '-');
    time_t now = std::time(nullptr);
    char when[64];
    ctime_r(&now, when);
    std::fprintf(s.file, "%s\n\n\t\t%s\n\n\t\t%s%s\n\n", dashes.c_str(), s.title.c_str(), when,
                 dashes.c_str());
}

// One hex dump line: offset, 16 byte columns, two blanks, 16 characters.
std::string dumpLine(const unsigned char* bytes, size_t count, const char* offsetText)
{
    std::string line = offsetText;
    char hex[4];
    for (size_t i = 0; i < 16; ++i) {
        if (i < count) {
            // The separator before the ninth byte is '-', which splits the row in halves; hex
            // holds it, two digits and the terminator.
            std::snprintf(hex, sizeof hex, "%c%02X", i == 8 ? '-' : ' ', bytes[i]);
            line += hex;
        } else {
            // Pads a short last row so that the characters stay in their column.
            line += "   ";
        }
    }
    line += "  ";
    for (size_t i = 0; i < 16; ++i) {
        if (i < count)
            line += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
        else
            line += ' ';
    }
    return line;
}

}  // namespace

void DebugLogInitialize(const char* prefix, const char* fileName, const char* title)
{
    DebugLogState& s = state();
    // The settings were in use before: close the old file and go back to the defaults, so that a
    // null argument does not keep an earlier value.
    if (!s.environmentPending) {
        if (s.file) {
            std::fputc('\n', s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
        s.prefix = kDefaultPrefix;
        setFileName(kDefaultFile);
        s.title = kDefaultTitle;
    }
    s.enabled = true;
    if (prefix)
        s.prefix = prefix;
    if (fileName)
        setFileName(fileName);
    if (title)
        s.title = title;
    readEnvironment();
}

void DebugLogReadSettings()
{
    if (state().environmentPending)
        readEnvironment();
}

bool DebugLogIsEnabled(uint32_t id)
{
    DebugLogState& s = state();
    if (s.environmentPending)
        readEnvironment();
    // The low four bits are the level and bits 8 to 13 the group: 0x0304 is level 4 in group 3 and
    // passes if levels[3] is 4 or more.
    return s.enabled && (id & 0xF) <= s.levels[(id >> 8) & 0x3F];
}

int DebugLogSetLevel(uint32_t id, int level)
{
    DebugLogState& s = state();
    uint8_t value = static_cast<uint8_t>(level & 0xF);
    // This id sets all groups at once and returns 0, not a previous level.
    if (id == 0xFFFFFFFFu) {
        std::memset(s.levels, value, sizeof s.levels);
        return 0;
    }
    uint8_t& entry = s.levels[(id >> 8) & 0x3F];
    int previous = entry;
    entry = value;
    return previous;
}

void DebugLogPrintV(const char* format, va_list args)
{
    DebugLogState& s = state();
    if (s.environmentPending)
        readEnvironment();
    if (!s.enabled)
        return;

    char text[kRecordSize];
    size_t used = 0;
    // Tags records only in the default file, where programs with different prefixes can end up
    // together.
    if (s.prefix != kDefaultPrefix && std::strcmp(s.fileName, kDefaultFile) == 0) {
        int n = std::snprintf(text, sizeof text, "<%s> ", s.prefix.c_str());
        // snprintf returns the length it wanted to write, which can exceed the array; the limit
        // keeps text + used inside it.
        used = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
    }
    // Cuts a record at 1023 characters, tag included. No line break is added, so the format must
    // bring its own.
    std::vsnprintf(text + used, sizeof text - used, format, args);

    if (!s.file && s.fileName[0])
        openFile();
    if (!s.file)
        return;

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm utc;
    gmtime_r(&tv.tv_sec, &utc);
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), text);
    // Flushed each time, so that a record is not left in the stdio buffer if the process dies.
    std::fflush(s.file);
}

void DebugLogPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugLogPrintV(format, args);
    va_end(args);
}

void DebugLogDump(const void* data, size_t length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // 20 bytes give two rows, at 0000 and 0010, the second with four bytes; each row is a record
    // with its own time.
    for (size_t offset = 0; offset < length; offset += 16) {
        char offsetText[32];
        std::snprintf(offsetText, sizeof offsetText, "%04X: ", static_cast<unsigned>(offset));
        std::string line = dumpLine(bytes + offset, std::min<size_t>(16, length - offset), offsetText);
        DebugLogPrint("%s\n", line.c_str());
    }
}

namespace qvsrv {

std::vector<String> HexDumpLines(const void* data, size_t length, uint64_t firstOffset,
                                 const char* offsetFormat)
{
    std::vector<String> lines;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t offset = 0; offset < length; offset += 16) {
        String offsetText;
        unsigned long long value = firstOffset + offset;
        // offsetFormat must take one unsigned long long, as the default does; firstOffset shifts
        // the printed offsets, not the bytes read.
        offsetText.Format(offsetFormat ? offsetFormat : "%04llX: ", value);
        std::string line =
            dumpLine(bytes + offset, std::min<size_t>(16, length - offset), offsetText.c_str());
        lines.emplace_back(line.c_str());
    }
    return lines;
}

}  // namespace qvsrv
