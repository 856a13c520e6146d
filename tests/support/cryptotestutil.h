// Helpers of the crypto tests.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "support/testsupport.h"

namespace cryptotest {

// The system's fixed AES IV. Stored credentials and the update manager's input
// file depend on it: a change here is a change of the file formats.
extern const char* const FIXED_IV_HEX;

// The process-wide logger, writing into a temporary directory for one test.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    // Occurrences of a text in the messages.
    int count(const std::string& part) const;
    bool contains(const std::string& part) const { return count(part) > 0; }
    // The number of the first record holding the text, -1 when none does.
    int indexOf(const std::string& part) const;
    // Records of a level ("INFO", "ERROR", ...) whose message starts with the text.
    int records(const std::string& level, const std::string& message) const;
    bool has(const std::string& level, const std::string& message) const
    {
        return records(level, message) > 0;
    }

private:
    std::vector<std::pair<std::string, std::string>> parsed() const;
    kivtest::TempDir dir_;
};

// Points the library search at other directories for its lifetime.
class SearchDirectories {
public:
    explicit SearchDirectories(const std::vector<std::string>& directories);
    ~SearchDirectories();

private:
    QStringList saved_;
};

// Loads the machine's own libcrypto through the default search.
bool loadSystemCrypto();
// The path of the machine's libcrypto.so.3 in the default search directories.
std::string systemLibcrypto();

std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

// `openssl enc -<cipher> -nopad` of the bytes, in lower-case hex.
std::string opensslEncrypt(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                           const std::string& plain);

}  // namespace cryptotest
