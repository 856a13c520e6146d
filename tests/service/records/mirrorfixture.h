// What the tests of the local mirror and of the namespace facade share: the
// mirror's files in the sandbox's /opt/kiv/vital read with jq, planted and
// removed, and the check after every test that each of them parses.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "model/hintent.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace mirrortest {

// The start of the refusal's ERROR line (the log wraps it after 100
// characters).
const char kRefusal[] = "The ETAG and isWriteSynced flags are not matching, invalidate the current write";

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

inline std::string mirrorFile(const std::string& className)
{
    return "/opt/kiv/vital/" + className + ".json";
}

inline bool fileExists(const std::string& className)
{
    return kivtest::fileExists(mirrorFile(className));
}

inline void plant(const std::string& className, const std::string& json)
{
    kivtest::writeFile(mirrorFile(className), json);
}

// jq's compact output of a filter over a mirror file (one line each value).
inline std::string jq(const std::string& className, const std::string& filter)
{
    const kivtest::CommandResult result = kivtest::run("jq -cS " + kivtest::shellQuote(filter) + " " +
                                                       kivtest::shellQuote(mirrorFile(className)) + " 2>&1");
    std::string out = result.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return result.exitCode == 0 ? out : "jq failed: " + out;
}

// An object's JSON form with its keys sorted (jq -cS).
inline std::string sorted(const HSharedPtr& object)
{
    if (!object)
        return "null object";
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("o.json"), object->toJson().toStdString());
    std::string out = kivtest::run("jq -cS . " + dir.file("o.json") + " 2>&1").output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The mirror files of /opt/kiv/vital that jq cannot parse.
inline std::string unparsedFiles()
{
    return kivtest::run(
               "for f in /opt/kiv/vital/*.json; do [ -e \"$f\" ] || continue; "
               "jq empty \"$f\" > /dev/null 2>&1 || echo \"$f\"; done")
        .output;
}

// A data file of the sandbox's installation as an object.
inline HSharedPtr dataFile(const std::string& name)
{
    return CHIntent::fromJsonText(QString::fromStdString(kivtest::readFile("/opt/kiv/data/" + name)));
}

class MirrorFiles {
public:
    MirrorFiles()
    {
        EXPECT_TRUE(kivtest::inSandbox());
        kivtest::run("rm -f /opt/kiv/vital/*.json");
    }
    ~MirrorFiles() { EXPECT_EQ(unparsedFiles(), "") << "mirror files that do not parse"; }
};

}  // namespace mirrortest
