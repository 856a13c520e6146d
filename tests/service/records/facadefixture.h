// What the tests of the namespace facade share: the namespace cache of the
// REST tests over the simulator, a mirror in the sandbox's /opt/kiv/vital, the
// facade over both, and the processor's etag of a page.
#pragma once

#include <memory>
#include <string>

#include "mirrorfixture.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "service/rest/interfacefixture.h"

namespace facadetest {

class FacadeTest : public resttest::InterfaceTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        mirror = std::make_unique<CJsonInterface>(false, true, adapter.get());
        facade = std::make_unique<CKIVMetadataInterface>(cache.get(), mirror.get(), false);
    }
    void TearDown() override
    {
        EXPECT_EQ(mirrortest::unparsedFiles(), "") << "mirror files that do not parse";
        InterfaceTest::TearDown();
    }

    // The mirror's four files from their classes' defaults, written by a
    // mirror of their own (the facade's starts fresh).
    static void mirrorDefaults()
    {
        CJsonInterface seeding(false, true, nullptr);
        for (const char* name : {"CKIVData", "CKIVSettingsData", "CYRData", "CSystemInventory"})
            seeding.ensureInitialized(QString::fromLatin1(name));
    }
    // A jq filter applied to a mirror file in place.
    static void edit(const std::string& className, const std::string& filter)
    {
        const std::string file = mirrortest::mirrorFile(className);
        ASSERT_EQ(kivtest::run("jq -c " + kivtest::shellQuote(filter) + " " + file +
                               " > /tmp/edited && mv /tmp/edited " + file)
                      .exitCode,
                  0);
    }
    // The processor's etag of a namespace page ("" the tool's, "settings", ...).
    std::string processorEtag(const std::string& page, const std::string& subPage = "")
    {
        CHIntent object;
        QString tag;
        adapter->getNamespace(QString::fromStdString(page), object, tag, QString::fromStdString(subPage));
        return tag.toStdString();
    }
    // The exchanges of one method and URI since the mark, scripted answers
    // apart or the scripted ones only.
    size_t answered(const std::string& method, const std::string& uri, bool scripted)
    {
        size_t n = 0;
        for (const Json::Value& e : since(method, uri))
            n += e["answer"].asBool() == scripted;
        return n;
    }

    std::unique_ptr<CJsonInterface> mirror;
    std::unique_ptr<CKIVMetadataInterface> facade;
};

}  // namespace facadetest
