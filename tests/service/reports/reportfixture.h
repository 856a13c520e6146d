// What the tests of the report share: the namespace facade over the simulator
// and a mirror in the sandbox's /opt/kiv/vital (the mirror files planted from
// their classes' defaults and edited with jq), the console's request and task
// settings on the simulator, the console output of a call, and the golden
// outputs of tests/service/reports/golden/.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reports/report.h"
#include "service/records/facadefixture.h"

namespace reporttest {

// The processor's clock in the tests that read it.
const char kZemTime[] = "2031-05-06T07:08:09Z";

inline std::string golden(const std::string& name)
{
    return kivtest::readFile(kivtest::sourcePath("tests/service/reports/golden/" + name));
}

// The output equals the golden file byte for byte; when it does not, the
// output is left beside it in the build tree ("golden-actual/NAME").
#define EXPECT_GOLDEN(output, name)                                                                  \
    do {                                                                                             \
        const std::string actual_ = (output);                                                        \
        if (actual_ != reporttest::golden(name)) {                                                   \
            kivtest::run("mkdir -p " + kivtest::buildPath("golden-actual"));                         \
            kivtest::writeFile(kivtest::buildPath("golden-actual/") + (name), actual_);              \
        }                                                                                            \
        EXPECT_EQ(actual_, reporttest::golden(name)) << "the output is in golden-actual/" << (name); \
    } while (0)

// What a call printed on standard output.
inline std::string printed(const std::function<void()>& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// The first line that begins with the label and its fill, "" when none does.
inline std::string lineOf(const std::string& text, const std::string& label)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, label.size(), label) == 0 && line.size() > label.size() &&
            (line[label.size()] == '.' || line[label.size()] == ':'))
            return line;
        at = end + 1;
    }
    return "";
}

// The labelled line as the report writes it, built here without the report.
inline std::string labelled(const std::string& label, const std::string& value)
{
    std::string line = label;
    if (line.size() < 40)
        line += std::string(40 - line.size(), '.');
    line += ": " + value;
    if (value.size() < 40)
        line += std::string(40 - value.size(), ' ');
    return line;
}

class ReportTest : public facadetest::FacadeTest {
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        // Every test starts from the simulator's resources as the first one
        // found them.
        static std::string initial;
        if (initial.empty())
            initial = compact(state("redfish.resources"));
        else
            setState("redfish.resources", initial);
        provide();
        setState("processor.dateTime", resttest::quoted(kZemTime));
        mirrorDefaults();
        kivtest::run("rm -rf /opt/kiv/tmp/logs /tmp/stagingdirectory");
    }
    void TearDown() override
    {
        kivtest::setFakeState("{}");
        FacadeTest::TearDown();
    }

    // jq edits of the mirror's files.
    void tool(const std::string& filter) { edit("CKIVData", filter); }
    void settings(const std::string& filter) { edit("CKIVSettingsData", filter); }
    void consoleMirror(const std::string& filter) { edit("CYRData", filter); }
    // The update manager's registry in the staging directory, its messages
    // given as JSON.
    static void stagingRegistry(const std::string& messages)
    {
        kivtest::run("mkdir -p /tmp/stagingdirectory");
        kivtest::writeFile(
            "/tmp/stagingdirectory/LOQRegistryEN.json",
            R"({"RegistryPrefix":"LOQ","RegistryVersion":"1.0.0","Messages":)" + messages + "}");
    }
    // The inventory file replaced whole.
    void inventory(const std::string& json) { mirrortest::plant("CSystemInventory", json); }

    // The console's request on the processor with both switches, so that the
    // report shows "Downgrade" and "Rewrite".
    void consoleSwitches() { consoleRequest(R"({"BaselineUri":"b","Downgrade":false,"Rewrite":false})"); }
    // A namespace cache of its own under a facade of its own: what the last
    // one loaded is read again.
    void freshCache()
    {
        remake(false, false);
        facade = std::make_unique<CKIVMetadataInterface>(cache.get(), mirror.get(), false);
    }
    // The console's request replaced on the processor, and read again.
    void consoleRequest(const std::string& json)
    {
        console(json);
        cache->invalidateNamespace(QStringLiteral("QvServerSettings"));
    }
    // The task queue with a pending entry and the tool's queued updates on, so
    // that a queued update counts as in progress (86).
    void queuedUpdateInProgress()
    {
        toolPages();
        queue({"Pending"});
        ASSERT_EQ(facade->checkZemQueuedUpdates(), 86);
    }
    // The processor's task settings of the tool ("tasksettings") or of the
    // console ("yrtasksettings"): one entry per (type, state); a type of null
    // leaves the entry's "Type" out.
    static std::string tasks(const std::vector<std::pair<const char*, const char*>>& entries)
    {
        std::string list = "[";
        for (size_t i = 0; i < entries.size(); ++i) {
            list += i ? "," : "";
            list += R"({"Properties":{"BaselineSettings":{)";
            if (entries[i].first)
                list += R"("Type":")" + std::string(entries[i].first) + R"(",)";
            list += R"("ProgramName":"p","Order":)" + std::to_string(i + 1) + R"(},"TaskResults":{"TaskState":")" +
                    entries[i].second + R"("}}})";
        }
        return list + "]";
    }

    std::string generate(bool offline = false)
    {
        CReport report(facade.get(), QString(), false);
        return printed([&] { report.generate(offline); });
    }
};

}  // namespace reporttest
