// Combined reports and install-details files as the update manager writes
// them, built by hand (each checked with xmllint), and the readings of the
// adapter over them.
#pragma once

#include <string>

#include "adapterfixture.h"

namespace adaptertest {

inline std::string element(const std::string& name, const std::string& inner)
{
    return "<" + name + ">" + inner + "</" + name + ">";
}

// A component of the report; a null text leaves its element out.
inline std::string component(const std::string& file, const std::string& name,
                             const std::string& version = "1.0", const std::string& type = "Software",
                             const char* reboot = "No", const char* installed = "0.9")
{
    std::string inner = element("filename", file) + element("name", name) + element("version", version);
    if (installed)
        inner += element("installedversion", installed);
    inner += element("typeofcomponent", type);
    if (reboot)
        inner += element("reboot_required", reboot);
    return element("component", inner);
}

struct Report {
    std::string needs;      // the needs_install element's content (empty: an empty element)
    std::string inventory;  // the inventoryreport's content; empty: no element
    std::string failed;     // the failed-dependency system's components; empty: no report
    bool hasFailed = false;
    bool omitted = false;
    bool system = true;  // false: no system element at all

    std::string xml() const
    {
        std::string system_;
        if (system) {
            system_ = element("name", "localhost") +
                      element("has_failed_dependencies", hasFailed ? "true" : "false") +
                      element("has_omitted_components", omitted ? "true" : "false");
            system_ += needs.empty() ? "<needs_install/>" : element("needs_install", needs);
            system_ = element("system", system_);
        }
        std::string body = element("updatetobeappliedreport", system_);
        if (!inventory.empty())
            body += element("inventoryreport", inventory);
        if (!failed.empty())
            body +=
                element("faileddependencyreport", element("system", element("name", "localhost") + failed));
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element("LOQCombinedReport", body) + "\n";
    }
};

// What one reading of the combined report gave.
struct Reading {
    int result = -1;
    HIntentList components;
    bool toolFound = false;
    QString toolFile;
    bool nothingToInstall = false;

    std::string files() const
    {
        std::string out;
        for (const HSharedPtr& c : components) {
            bool ok = false;
            out += (out.empty() ? "" : ",") + c->getString(QStringLiteral("filename"), ok).toStdString();
        }
        return out;
    }
};

class ReportTest : public LocalAdapterTest {
protected:
    static void plantReport(const Report& report, const std::string& name = "LOQ_Combined_Report_1.xml",
                            const std::string& directory = kStaging)
    {
        writeXml(directory + "/" + name, report.xml());
    }
    // A reading with a stale component in the caller's list and the flags
    // as given.
    static Reading read(CQVLOQAdapter& adapter, bool verify, bool toolFound = false,
                        bool nothingBefore = false)
    {
        Reading r;
        r.components.append(HSharedPtr(new CHIntent()));
        r.toolFound = toolFound;
        r.nothingToInstall = nothingBefore;
        r.result =
            adapter.readCombinedReport(r.components, r.toolFound, r.toolFile, r.nothingToInstall, verify);
        return r;
    }
};

}  // namespace adaptertest
