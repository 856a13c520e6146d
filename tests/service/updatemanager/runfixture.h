// The stage, deploy and verify runs through the fake update manager: an
// adapter whose update manager answers "-v" with a version, one run of a
// mode, and what the fake recorded of it.
#pragma once

#include <QCryptographicHash>
#include <memory>
#include <string>
#include <vector>

#include "reportfixture.h"

namespace adaptertest {

using Strings = std::vector<std::string>;

inline const char kOld[] = "/opt/kiv/old";

inline std::string digest(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The run's arguments after the program.
inline Strings arguments(const Json::Value& run)
{
    Strings out;
    for (Json::Value::ArrayIndex i = 1; i < run["argv"].size(); ++i)
        out.push_back(run["argv"][i].asString());
    return out;
}

class RunTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        makeTree(kOld, "--old");
        edit("CKIVData", R"(.StagingDirectory = "/opt/kiv/stagingroot")");
    }
    // An adapter whose update manager answers "-v" with the version.
    std::unique_ptr<CQVLOQAdapter> withVersion(const std::string& version, bool newNames = true)
    {
        scenario(R"({"version":")" + version + R"("})");
        auto adapter = std::make_unique<CQVLOQAdapter>(q(newNames ? kStaging : kOld), q(kSource),
                                                       facade.get(), false, newNames);
        EXPECT_EQ(adapter->getLOQVersion(), 0);
        return adapter;
    }
    static int run(CQVLOQAdapter& adapter, const std::string& mode)
    {
        HIntentList components;
        bool toolFound = false;
        QString toolFiles;
        if (mode == "Stage")
            return adapter.stage(components, toolFound, toolFiles, 300000);
        if (mode == "Deploy")
            return adapter.install();
        return adapter.verify(components);
    }
};

}  // namespace adaptertest
