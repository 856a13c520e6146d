// What the tests of the gateway's namespaces, resources and registration and
// of the namespace cache share: an adapter, the simulator's resources (pages
// planted and read back) and the exchanges since a mark.
#pragma once

#include <json/json.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "model/hintent.h"
#include "rest/risadapter.h"
#include "restfixture.h"

namespace resttest {

const char kToolRoot[] = "/redfish/v1/systems/1/qvkiv/";
const char kSettingsPage[] = "/redfish/v1/systems/1/qvkiv/settings/";
const char kInventoryPage[] = "/redfish/v1/systems/1/qvkiv/systeminventory/";
const char kTaskSettingsPage[] = "/redfish/v1/systems/1/qvkiv/tasksettings/";
const char kConsolePage[] = "/redfish/v1/systems/1/qvserversettings/firmwaredriverbaselinesettings/";
const char kConsoleTaskSettingsPage[] = "/redfish/v1/systems/1/qvserversettings/tasksettings/";
const char kProviders[] = "/redfish/v1/Providers/";
const char kQueue[] = "/redfish/v1/updateService/updatetaskqueue/";

inline Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    parser->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

inline Json::Value parse(const QString& text)
{
    return parse(text.toStdString());
}

// An object read from JSON text, as the processor's replies are read.
inline HSharedPtr object(const std::string& json)
{
    return CHIntent::fromJsonText(QString::fromStdString(json));
}

class NamespaceTest : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
        mark();
    }

    // The Redfish exchanges from the mark on, and those of one method and URI
    // (compared without regard to case, as the service compares them).
    void mark() { m_mark = exchanges().size(); }
    // The client's own session logins are left out.
    std::vector<Json::Value> since() const
    {
        const std::vector<Json::Value> all = exchanges();
        std::vector<Json::Value> out;
        for (size_t i = m_mark; i < all.size(); ++i) {
            if (all[i]["uri"].asString() != kSessions)
                out.push_back(all[i]);
        }
        return out;
    }
    std::vector<Json::Value> since(const std::string& method, const std::string& uri) const
    {
        std::vector<Json::Value> out;
        for (const Json::Value& e : since()) {
            if (e["method"].asString() == method &&
                QString::fromStdString(e["uri"].asString())
                        .compare(QString::fromStdString(uri), Qt::CaseInsensitive) == 0)
                out.push_back(e);
        }
        return out;
    }
    // "METHOD uri" of each exchange since the mark.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const Json::Value& e : since())
            out.push_back(e["method"].asString() + " " + e["uri"].asString());
        return out;
    }

    // A provider that serves the tool's pages, as a registration leaves it.
    void provide()
    {
        mergeText(R"({"redfish":{"resources":{
            "/redfish/v1/Providers/":{"Members":[{"@odata.id":"/redfish/v1/Providers/1/"}],
                                      "Members@odata.count":1},
            "/redfish/v1/Providers/1/":{"@odata.id":"/redfish/v1/Providers/1/","Name":"KIV",
                "Resources":[{"href":"/redfish/v1/systems/1/qvkiv/","Type":"#KIV.v2_9_1.KIV"},
                             {"href":"/redfish/v1/systems/1/qvserversettings/"}]}}}})");
    }
    // JSON on one line, as the control socket takes it.
    static std::string compact(const Json::Value& value)
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, value);
    }
    void mergeText(const std::string& json) { merge(compact(parse(json))); }
    // Plants a resource (merged over what is there, or in its place) and
    // reads one back.
    void plant(const std::string& uri, const std::string& json)
    {
        mergeText(R"({"redfish":{"resources":{")" + uri + R"(":)" + json + "}}}");
    }
    void replace(const std::string& uri, const std::string& json)
    {
        Json::Value resources = state("redfish.resources");
        resources[uri] = parse(json);
        setState("redfish.resources", compact(resources));
    }
    Json::Value stored(const std::string& uri) { return state("redfish.resources")[uri]; }
    bool exists(const std::string& uri) { return state("redfish.resources").isMember(uri); }

    // The seed files of the tool's pages.
    HSharedPtr seed(const std::string& name)
    {
        CHIntent* page = new CHIntent();
        adapter->getHIntentFromJSONFile(QString::fromStdString("/opt/kiv/data/" + name), *page);
        return HSharedPtr(page);
    }

    std::unique_ptr<CRISAdapter> adapter;
    QString etag;

private:
    size_t m_mark = 0;
};

}  // namespace resttest
