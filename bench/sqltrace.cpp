/*
 * SQLite calls a hook for each connection opened after the install; it counts the connection and
 * attaches a callback that appends statement text to a list shared by all connections under one
 * mutex.
 */
#include "sqltrace.h"

#include <sqlite3.h>

#include <mutex>

namespace kivbench {

namespace {

std::mutex gMutex;
std::vector<std::string> gStatements;
int gOpens = 0;

int onStatement(unsigned kind, void*, void*, void* text)
{
    if (kind == SQLITE_TRACE_STMT) {
        std::lock_guard<std::mutex> guard(gMutex);
        // Copied, because the text belongs to SQLite and may not outlive the callback.
        gStatements.emplace_back(static_cast<const char*>(text));
    }
    return 0;
}

int onOpen(sqlite3* db, char**, const struct sqlite3_api_routines*)
{
    {
        std::lock_guard<std::mutex> guard(gMutex);
        ++gOpens;
    }
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

}  // namespace

void SqlTrace::install()
{
    // The static makes repeated calls register the hook once.
    static const bool installed = sqlite3_auto_extension(reinterpret_cast<void (*)()>(onOpen)) == SQLITE_OK;
    (void)installed;
}

void SqlTrace::reset()
{
    std::lock_guard<std::mutex> guard(gMutex);
    gStatements.clear();
    gOpens = 0;
}

int SqlTrace::opens()
{
    std::lock_guard<std::mutex> guard(gMutex);
    return gOpens;
}

const std::vector<std::string>& SqlTrace::statements()
{
    // The live list, not a copy: later statements grow it and a reset empties it.
    return gStatements;
}

}  // namespace kivbench
