// What the tests of the namespace cache share: the tool's pages written as a
// registration leaves them, the console's request, the task queue with its
// entries, and a cache over the fixture's adapter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "namespacefixture.h"
#include "rest/risinterface.h"

namespace resttest {

const char kQueueEntries[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";

class InterfaceTest : public NamespaceTest {
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        cache = std::make_unique<CRISInterface>(adapter.get(), false, false);
    }

    // The tool's pages from their seed files, with changes merged over them.
    void toolPages(const std::string& toolChanges = "{}", const std::string& settingsChanges = "{}")
    {
        provide();
        replace(kToolRoot, seed("KIV_Sorn10.json")->toJson().toStdString());
        replace(kSettingsPage, seed("KIVSettings_Sorn10.json")->toJson().toStdString());
        replace(kTaskSettingsPage, R"({"TaskSettings":[]})");
        replace(kInventoryPage, R"({"@odata.id":"/redfish/v1/Systems/1/qvkiv/systeminventory/"})");
        plant(kToolRoot, toolChanges);
        plant(kSettingsPage, settingsChanges);
    }
    // The console's request: its page replaced whole.
    void console(const std::string& json) { replace(kConsolePage, json); }
    // The task queue: one entry per state, in order.
    void queue(const std::vector<std::string>& states)
    {
        std::string members = "[";
        for (size_t i = 0; i < states.size(); ++i) {
            const std::string uri = std::string(kQueueEntries) + std::to_string(i + 1) + "/";
            replace(uri, R"({"@odata.id":")" + uri + R"(","State":")" + states[i] + R"("})");
            members += std::string(i ? "," : "") + R"({"@odata.id":")" + uri + R"("})";
        }
        members += "]";
        replace(kQueue, R"({"Members":)" + members + R"(,"Members@odata.count":)" +
                            std::to_string(states.size()) + "}");
    }
    // A cache of its own, for the offline environment or the mini-ISO mode.
    void remake(bool offline, bool miniIso)
    {
        cache = std::make_unique<CRISInterface>(adapter.get(), offline, miniIso);
    }

    std::unique_ptr<CRISInterface> cache;
};

}  // namespace resttest
