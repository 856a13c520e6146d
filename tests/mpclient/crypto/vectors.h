// Test vectors of Debian's python3-cryptography-vectors: NIST ".rsp"/".fax"
// files and the RFC texts in the same "Name = value" form.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vectors {

using Record = std::map<std::string, std::string>;

inline std::string path(const std::string& relative)
{
    return "/usr/lib/python3/dist-packages/cryptography_vectors/" + relative;
}

// Carriage returns count as blanks, so files with CRLF line ends load alike. Text of blanks only
// gives an empty string.
inline std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Records are runs of "Name = value" lines ended by a blank line; each
// carries the "[Name = value]" headers in force, and "[text]" as "section".
inline std::vector<Record> load(const std::string& relative)
{
    // A file that cannot be opened yields no records and no error.
    std::ifstream in(path(relative));
    std::vector<Record> out;
    // Headers outlive flush(): one stays in force until another with the same name replaces it.
    Record headers;
    Record current;
    // Set only by a value line, so repeated blank lines and headers add no empty records.
    bool open = false;
    std::string line;
    auto flush = [&] {
        if (open) {
            // emplace() keeps an existing entry, so a record's own value wins over a header of the
            // same name.
            for (const auto& h : headers)
                current.emplace(h.first, h.second);
            out.push_back(current);
        }
        current.clear();
        open = false;
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#')
            continue;
        if (line[0] == '[') {
            flush();
            // Drops both brackets: "[L = 32]" sets headers["L"] to "32".
            std::string inner = line.substr(1, line.size() - 2);
            size_t eq = inner.find('=');
            if (eq == std::string::npos)
                headers["section"] = trim(inner);
            else
                headers[trim(inner.substr(0, eq))] = trim(inner.substr(eq + 1));
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        current[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        open = true;
    }
    // The last record may end at the end of the file without a blank line.
    flush();
    return out;
}

// "0aff" gives 0x0a, 0xff. An odd last digit is ignored, and std::stoul throws on a pair that does
// not start as a number.
inline std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Digits are lower case, which matters when comparing with text from a file.
inline std::string toHex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

}  // namespace vectors
