// The log's records as the adapter's tests read them: long records are
// wrapped at 100 characters and each piece trimmed, so they are compared with
// their blanks and line ends taken out.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/logcapture.h"

namespace adaptertest {

inline std::string squeezed(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }),
               text.end());
    return text;
}

// Each record of the log on one line, without blanks.
inline std::vector<std::string> records(const kivtest::LogCapture& log)
{
    const std::string text = "\n" + log.text();
    std::vector<std::string> out;
    for (size_t at = text.find("\n["); at != std::string::npos;) {
        const size_t next = text.find("\n[", at + 1);
        std::string record =
            text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        out.push_back(squeezed(record));
        at = next;
    }
    return out;
}

// The records of the level ("INFO", "WARN", ...) that hold the message
// (blanks and line ends do not count).
inline int loggedCount(const kivtest::LogCapture& log, const std::string& level, const std::string& message)
{
    const std::string wanted = "::" + squeezed(message);
    int count = 0;
    for (const std::string& record : records(log)) {
        if (record.compare(0, level.size() + 2, "[" + level + "]") == 0 &&
            record.find(wanted) != std::string::npos)
            ++count;
    }
    return count;
}

inline bool logged(const kivtest::LogCapture& log, const std::string& level, const std::string& message)
{
    return loggedCount(log, level, message) > 0;
}

}  // namespace adaptertest
