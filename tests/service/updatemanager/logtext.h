// The log's records as the adapter's tests read them: long records are
// wrapped, so they are compared with their line ends taken out.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/logcapture.h"

namespace adaptertest {

// Each record of the log on one line.
inline std::vector<std::string> records(const kivtest::LogCapture& log)
{
    const std::string text = "\n" + log.text();
    std::vector<std::string> out;
    for (size_t at = text.find("\n["); at != std::string::npos;) {
        const size_t next = text.find("\n[", at + 1);
        std::string record =
            text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        record.erase(std::remove(record.begin(), record.end(), '\n'), record.end());
        out.push_back(record);
        at = next;
    }
    return out;
}

// Whether a record of the level ("INFO", "WARN", ...) holds the message
// (line ends in it do not count).
inline bool logged(const kivtest::LogCapture& log, const std::string& level, std::string message)
{
    message.erase(std::remove(message.begin(), message.end(), '\n'), message.end());
    for (const std::string& record : records(log)) {
        if (record.compare(0, level.size() + 2, "[" + level + "]") == 0 &&
            record.find(":: " + message) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace adaptertest
