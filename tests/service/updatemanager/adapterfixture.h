// What the adapter's tests share: the namespace facade over the simulator and
// a mirror, the fake update manager's tree in the staging directory
// (sim/loq/maketree), its scenario and records, an input file the fake
// accepts, and the messages the follower sent to the processor's settings.
#pragma once

#include <json/json.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logtext.h"
#include "platform/global.h"
#include "service/records/facadefixture.h"
#include "support/cryptotestutil.h"
#include "updatemanager/qvloqadapter.h"
#include "verification/cryptointerfacelinux.h"

namespace adaptertest {

const char kStaging[] = "/opt/kiv/staging";  // the update manager's directory (basePath)
const char kSource[] = "/opt/kiv/source";    // the bundle's components (sourcePath)
const char kFakeDir[] = "/run/kivfake";

inline void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// One JSON value per line of a record file of the fake.
inline std::vector<Json::Value> jsonLines(const std::string& path)
{
    std::vector<Json::Value> out;
    std::istringstream lines(kivtest::readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            out.push_back(resttest::parse(line));
    }
    return out;
}

// The processes whose command line holds the text.
inline int processesRunning(const std::string& part)
{
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toInt() <= 0 || pid.toInt() == getpid())
            continue;
        std::string line = kivtest::readFile("/proc/" + pid.toStdString() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        count += line.find(part) != std::string::npos;
    }
    return count;
}

// jq's sorted compact output of a filter over an object's JSON form.
inline std::string jqOf(const CHIntent& object, const std::string& filter = ".")
{
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("o.json"), object.toJson().toStdString());
    std::string out =
        kivtest::run("jq -cS " + kivtest::shellQuote(filter) + " " + dir.file("o.json") + " 2>&1").output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Writes an XML file, checked well-formed with xmllint.
inline void writeXml(const std::string& path, const std::string& text)
{
    sh("mkdir -p " + kivtest::shellQuote(path.substr(0, path.rfind('/'))));
    kivtest::writeFile(path, text);
    const kivtest::CommandResult lint =
        kivtest::run("xmllint --noout " + kivtest::shellQuote(path) + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << path << ": " << lint.output;
}

// The processes whose parent is this one.
inline int childProcesses()
{
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string stat = kivtest::readFile("/proc/" + pid.toStdString() + "/stat");
        const size_t close = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            ++count;
    }
    return count;
}

// The facade with no processor behind it: what the adapter reads comes from
// the mirror, every REST request fails at once.
class LocalFacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        CGlobal::logDirectory.setPath(QStringLiteral("/opt/kiv/tmp"));
        kivtest::run("rm -f /opt/kiv/vital/*.json");
        adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/kiv/bin"), false, true);
        cache = std::make_unique<CRISInterface>(adapter.get(), false, false);
        mirror = std::make_unique<CJsonInterface>(false, true, adapter.get());
        facade = std::make_unique<CKIVMetadataInterface>(cache.get(), mirror.get(), false);
    }
    void TearDown() override
    {
        EXPECT_EQ(mirrortest::unparsedFiles(), "") << "mirror files that do not parse";
    }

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
        sh("jq -c " + kivtest::shellQuote(filter) + " " + file + " > /tmp/edited && mv /tmp/edited " + file);
    }
    void toolPages() {}

    std::unique_ptr<kivtest::LogCapture> log = std::make_unique<kivtest::LogCapture>();
    std::unique_ptr<CRISAdapter> adapter;
    std::unique_ptr<CRISInterface> cache;
    std::unique_ptr<CJsonInterface> mirror;
    std::unique_ptr<CKIVMetadataInterface> facade;
};

// The adapter's world over either facade: a fresh tree in the staging
// directory, an empty component directory, no files of earlier runs, the
// mirror's files from their defaults.
template <class Base>
class AdapterFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        ASSERT_TRUE(cryptotest::loadSystemCrypto());
        sh(std::string("rm -rf /var/log/loq /var/qv /tmp/QVLOQ ") + kStaging + " " + kSource + " " +
           kFakeDir + "/*.jsonl");
        sh(std::string("mkdir -p /var/log/loq ") + kSource);
        this->toolPages();
        this->mirrorDefaults();
        makeTree(kStaging);
        scenario("{}");
    }
    void TearDown() override
    {
        CGlobal::unloadCryptoLibrary();
        Base::TearDown();
    }

    static void makeTree(const std::string& directory, const std::string& options = "")
    {
        sh("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " +
           directory + " " + options);
    }
    // The fake update manager's scenario (the "loq" entry of the fakes' state).
    static void scenario(const std::string& json) { kivtest::setFakeState(R"({"loq":)" + json + "}"); }
    // The runs the fake recorded, oldest first.
    static std::vector<Json::Value> runs() { return jsonLines(std::string(kFakeDir) + "/loq.jsonl"); }

    std::unique_ptr<CQVLOQAdapter> make(bool newNames = true, bool offline = false)
    {
        return std::make_unique<CQVLOQAdapter>(QString::fromLatin1(kStaging), QString::fromLatin1(kSource),
                                               this->facade.get(), offline, newNames);
    }

    // An input file the fake accepts, written as the key holder writes it;
    // the key comes back.
    static QString writeInput(const QString& text, const QString& path)
    {
        CCryptoInterfaceLinux holder(16);
        EXPECT_EQ(holder.generateKey(0), 0);
        QString cipher;
        QString key;
        EXPECT_EQ(holder.encrypt(text, cipher), 0);
        EXPECT_TRUE(CGlobal::writeTextFile(cipher, path));
        EXPECT_EQ(holder.exportKey(0, key, false), 0);
        return key;
    }
    // A stage run's command line over a fresh input file; its key.
    static QString stageInput(QStringList& arguments)
    {
        const QString path = QString::fromLatin1(kStaging) + "/stageinputfile.txt";
        arguments = QStringList{"-overridedb", "-inputfileenc", path};
        return writeInput(QStringLiteral("SILENT=YES\nSOURCEPATH=") + kSource, path);
    }
    static int runStage(CQVLOQAdapter& adapter, int timeoutMs = 300000, const QString& root = QString())
    {
        QStringList arguments;
        const QString key = stageInput(arguments);
        return adapter.runQVLOQ(arguments, timeoutMs, key, root);
    }
};

// Over the simulator: the messages the follower sent to the processor.
class AdapterTest : public AdapterFixture<facadetest::FacadeTest> {
protected:
    // The additional messages the processor's settings received since the
    // mark: the first entry of each PATCH that set one, as "ID" or
    // "ID[arg,arg]".
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const Json::Value& patch : since("PATCH", resttest::kSettingsPage)) {
            const Json::Value& list = patch["body"]["AdditionalMessageIDs"];
            if (!list.isArray() || list.empty() || list[0]["MessageID"].asString().empty())
                continue;
            std::string entry = list[0]["MessageID"].asString();
            if (list[0].isMember("MessageArgs")) {
                entry += "[";
                for (Json::Value::ArrayIndex i = 0; i < list[0]["MessageArgs"].size(); ++i)
                    entry += (i ? "," : "") + list[0]["MessageArgs"][i].asString();
                entry += "]";
            }
            out.push_back(entry);
        }
        return out;
    }
};

// Without a processor.
using LocalAdapterTest = AdapterFixture<LocalFacadeTest>;

}  // namespace adaptertest
