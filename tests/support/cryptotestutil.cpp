/*
 * Captures the product's log for a test and supplies crypto helpers around libcrypto and the
 * openssl program. LogCapture puts its own logger into CGlobal's static members and removes it on
 * destruction, so one instance at a time can be in use. Its queries flush that logger, read the
 * file back and, except for text(), search the records that parsed() rebuilds from the wrapped
 * lines. SearchDirectories likewise swaps a static list and puts it back, which affects
 * loadSystemCrypto() and systemLibcrypto() while it lives.
 */
#include "support/cryptotestutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "logging/logger.h"
#include "platform/global.h"

namespace cryptotest {

// Sixteen bytes as 32 hex digits, the form opensslEncrypt passes on to -iv.
const char* const FIXED_IV_HEX = "8c4dd281637875ed88f9484440054916";

LogCapture::LogCapture()
{
    CGlobal::globalLogger = new CLogger(QStringLiteral("Global"), true, 3);
    CGlobal::globalLogger->init();
    CGlobal::globalLogger->setDebugEnabled(true);
    CGlobal::globalLogFile = QString::fromStdString(dir_.file("kiv_1.log"));
    CGlobal::globalLogger->addLogFile(CGlobal::globalLogFile, "KIV Log");
}

LogCapture::~LogCapture()
{
    CGlobal::destroyLogger();
}

std::string LogCapture::text() const
{
    // Without the flush, records still held by the logger could be missing from the file.
    CGlobal::globalLogger->flush();
    return kivtest::readFile(dir_.file("kiv_1.log"));
}

namespace {

// Removes the space character alone; searched texts must go through it too, or they would not
// match the stored messages.
std::string withoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace

// Each record: "[LEVEL] :: stamp :: [file:line] :: message", the message
// wrapped at 100 characters, an empty line after it. The records are compared
// without blanks, which the wrapping trims.
std::vector<std::pair<std::string, std::string>> LogCapture::parsed() const
{
    std::vector<std::pair<std::string, std::string>> result;
    std::istringstream lines(text());
    bool inRecord = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            inRecord = false;
        } else if (line[0] == '[' && line.find("] :: ") != std::string::npos) {
            // The search starts past the stamp, so it finds the bracket closing file:line and not
            // the one closing the level. In "[INFO] :: stamp :: [a.cpp:5] :: two words" the record
            // becomes INFO and "twowords".
            const size_t message = line.find("] :: ", line.find(" :: [") + 1);
            result.emplace_back(line.substr(1, line.find(']') - 1), withoutBlanks(line.substr(message + 5)));
            inRecord = true;
        } else if (inRecord) {
            // A continuation line is glued on without a separator, so a text cut by the wrapping
            // is found whole.
            result.back().second += withoutBlanks(line);
        }
    }
    return result;
}

int LogCapture::count(const std::string& part) const
{
    const std::string wanted = withoutBlanks(part);
    int n = 0;
    for (const auto& record : parsed()) {
        // Advancing by one character counts overlapping matches: "aa" occurs twice in "aaa". A
        // match never spans two records.
        for (size_t at = record.second.find(wanted); at != std::string::npos;
             at = record.second.find(wanted, at + 1))
            ++n;
    }
    return n;
}

int LogCapture::indexOf(const std::string& part) const
{
    const std::string wanted = withoutBlanks(part);
    const auto all = parsed();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].second.find(wanted) != std::string::npos)
            return static_cast<int>(i);
    }
    return -1;
}

int LogCapture::records(const std::string& level, const std::string& message) const
{
    const std::string wanted = withoutBlanks(message);
    int n = 0;
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    for (const auto& record : parsed())
        n += record.first == level && record.second.rfind(wanted, 0) == 0 ? 1 : 0;
    return n;
}

SearchDirectories::SearchDirectories(const std::vector<std::string>& directories)
    : saved_(CGlobal::cryptoLibraryDirectories)
{
    // The old list is already in saved_ here, since the initializer runs before the body.
    CGlobal::cryptoLibraryDirectories.clear();
    for (const std::string& directory : directories)
        CGlobal::cryptoLibraryDirectories << QString::fromStdString(directory);
}

SearchDirectories::~SearchDirectories()
{
    CGlobal::cryptoLibraryDirectories = saved_;
}

bool loadSystemCrypto()
{
    return CGlobal::loadCryptoLibrary() == 0;
}

std::string systemLibcrypto()
{
    // The first directory in search order wins; an empty string means none holds the library.
    for (const QString& directory : CGlobal::cryptoLibraryDirectories) {
        const std::string path = directory.toStdString() + "/libcrypto.so.3";
        if (kivtest::fileExists(path))
            return path;
    }
    return std::string();
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: a negative char would index outside the digits. E4 gives 14 and
    // 4, hence "e4".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    // An odd last digit is dropped, so "abc" gives the one byte AB. A pair that does not start as
    // a number makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string opensslEncrypt(const std::string& cipher, const std::string& keyHex, const std::string& ivHex,
                           const std::string& plain)
{
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("plain"), plain);
    // The -v keeps od from shortening repeated lines to an asterisk, and tr joins the dump into
    // one run of digits. Without padding, a block mode needs input of whole blocks.
    const kivtest::CommandResult result =
        kivtest::run("openssl enc -" + cipher + " -nopad -K " + keyHex + " -iv " + ivHex + " -in " +
                     kivtest::shellQuote(dir.file("plain")) + " | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

}  // namespace cryptotest
