// Choosing the process log file: numbering, case rules and roll-over.
#include <gtest/gtest.h>

#include <QDir>

#include "platform/global.h"
#include "support/testsupport.h"

namespace {

// The size is in bytes. The files are made with truncate, so they get a length without any data
// being written, and their contents play no part.
struct LogFile {
    const char* name;
    long long size;
};

// The files exist before the call and the names in remaining must still exist after it. An empty
// remaining list checks nothing about what was kept.
struct Case {
    const char* description;
    std::vector<LogFile> files;
    const char* base;
    const char* expected;
    std::vector<const char*> remaining;
};

TEST(NextLogFileName, Table)
{
    // Two sizes fix the limit: 9999999 bytes still reuses kiv_2.log, 10000000 moves on to
    // kiv_3.log. The next number follows the highest one found, so 1, 3 and 7 give 8 and the gaps
    // stay unused.
    const Case cases[] = {
        {"empty directory", {}, "kiv", "kiv_1.log", {}},
        {"newest file is reused",
         {{"kiv_1.log", 5000000}, {"kiv_2.log", 9999999}},
         "kiv",
         "kiv_2.log",
         {"kiv_1.log", "kiv_2.log"}},
        {"roll-over deletes the older",
         {{"kiv_1.log", 5}, {"kiv_2.log", 10000000}},
         "kiv",
         "kiv_3.log",
         {"kiv_2.log"}},
        {"roll-over keeps only the full file",
         {{"kiv_1.log", 5}, {"kiv_3.log", 5}, {"kiv_7.log", 10000001}, {"other.txt", 1}},
         "kiv",
         "kiv_8.log",
         {"kiv_7.log", "other.txt"}},
        {"numbers compare as numbers", {{"kiv_9.log", 1}, {"kiv_10.log", 1}}, "kiv", "kiv_10.log", {}},
        {"no number", {{"kiv_old.log", 1}}, "kiv", "kiv_1.log", {"kiv_old.log"}},
        {"other base ignored", {{"kivservice_4.log", 1}}, "kiv", "kiv_1.log", {}},
        {"service base", {{"kivservice_4.log", 1}, {"kiv_9.log", 1}}, "kivservice", "kivservice_4.log", {}},
        // The name filter ignores case, the number pattern does not.
        {"upper-case name", {{"KIV_5.log", 1}}, "kiv", "kiv_1.log", {"KIV_5.log"}},
        {"upper-case extension", {{"kiv_5.LOG", 1}}, "kiv", "kiv_1.log", {}},
        {"upper-case base", {{"kiv_5.log", 1}}, "KIV", "kiv_5.log", {}},
    };
    for (const Case& c : cases) {
        kivtest::TempDir dir;
        for (const LogFile& f : c.files)
            ASSERT_EQ(kivtest::run("truncate -s " + std::to_string(f.size) + " " + dir.file(f.name)).exitCode,
                      0);
        const QString result = CGlobal::nextLogFileName(QString::fromStdString(dir.path()), c.base);
        EXPECT_EQ(result.toStdString(), dir.file(c.expected)) << c.description;
        for (const char* name : c.remaining)
            EXPECT_TRUE(kivtest::fileExists(dir.file(name))) << c.description << ": " << name;
        // The description's wording switches this check on, so rewording it can drop the check.
        // The count must equal remaining, which proves both that the older logs are gone and that
        // the newly chosen file is only named, not created.
        if (std::string(c.description).find("roll-over") != std::string::npos) {
            const QStringList left = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files);
            EXPECT_EQ(left.size(), static_cast<int>(c.remaining.size())) << c.description;
        }
    }
}

TEST(NextLogFileName, MissingDirectory)
{
    // The name is still worked out for a directory that does not exist, and the call must not
    // create it.
    kivtest::TempDir dir;
    const std::string missing = dir.file("missing");
    EXPECT_EQ(CGlobal::nextLogFileName(QString::fromStdString(missing), "kiv").toStdString(),
              missing + "/kiv_1.log");
    EXPECT_FALSE(kivtest::fileExists(missing));
}

}  // namespace
