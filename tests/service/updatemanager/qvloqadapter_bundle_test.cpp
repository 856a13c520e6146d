// The bundle's XML file and version, the removal of the update manager's
// database journal files, and the checks that the update manager's files and
// the stored components are staged. Files planted by hand; trees by
// sim/loq/maketree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "logtext.h"
#include "namespaces/qvtoolssysteminventoryns.h"
#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"
#include "updatemanager/qvloqadapter.h"

namespace {

using adaptertest::logged;

// Each test plants its files under one directory, asks the adapter about them, and checks both the
// answer and the log records. The static functions get that directory as an argument, while the
// others go through the fixture's adapter, which was built with it. The fixture empties the
// directory before each test, but the log capture gathers over a whole test, so records from
// earlier cases are still there when the later checks run. Refused or unreadable input must leave
// the caller's version string as it was.
const std::string kDir = "/opt/kiv/bundle";

// A failed assertion here returns from this helper only. The calling test goes on with the failure
// recorded.
void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class Bundle : public ::testing::Test {
protected:
    // The sandbox check comes first because the next step deletes a tree under /opt. A fatal
    // failure in SetUp keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        sh("rm -rf " + kDir + " && mkdir -p " + kDir);
    }
    // Checks the planted text with xmllint, so that a slip in the test's own XML is not taken for
    // an adapter failure. Malformed text has to go through writeFile instead.
    void xml(const std::string& name, const std::string& text)
    {
        kivtest::writeFile(kDir + "/" + name, text);
        EXPECT_EQ(kivtest::run("xmllint --noout " + kDir + "/" + name).exitCode, 0) << name;
    }
    // Built before SetUp empties the directory. That is harmless to the tests, as the bundle file
    // is looked up again at each call.
    CQVLOQAdapter adapter{q(kDir), q(kDir), nullptr, false, true};
    kivtest::LogCapture log;
};

TEST_F(Bundle, TheFirstBundleFileByNameGivesTheVersion)
{
    // With no bundle file the answers differ in sense: findBundleXml gives false, while the other
    // two give 1 for failure. "kept" is a marker that shows whether a failing call touched the
    // caller's string.
    QString path;
    QString version = QStringLiteral("kept");
    EXPECT_FALSE(CQVLOQAdapter::findBundleXml(q(kDir), path));
    EXPECT_EQ(CQVLOQAdapter::checkBundleXml(q(kDir)), 1);
    EXPECT_EQ(adapter.getBundleVersion(version), 1);
    EXPECT_EQ(version, QStringLiteral("kept"));
    EXPECT_EQ(log.count("ERROR", "Bundle XML file is not found in this ISO; ISO is not a valid TAV"), 2);

    // The names test the choice: ap000.xml sorts first but lacks the bp prefix, and in a plain
    // byte order BP002.xml would come before bp001.XML. The expected bp001.XML needs a comparison
    // that ignores case.
    xml("BP002.xml", R"(<bundle><version value="2.0" revision="B"/></bundle>)");
    xml("bp001.XML", R"(<bundle><name>x</name><version value="1.0" revision="A"/></bundle>)");
    xml("ap000.xml", R"(<bundle><version value="0.0"/></bundle>)");
    EXPECT_TRUE(CQVLOQAdapter::findBundleXml(q(kDir), path));
    EXPECT_EQ(path, q(kDir + "/bp001.XML"));
    EXPECT_EQ(CQVLOQAdapter::checkBundleXml(q(kDir)), 0);

    // Value and revision are joined by a space, as in "1.0 A", and an empty or absent revision
    // adds nothing. A version element without attributes, or a second version element, gives 1.
    struct Case {
        const char* text;
        int result;
        const char* version;
    } cases[] = {
        {R"(<bundle><version value="1.0" revision="A"/></bundle>)", 0, "1.0 A"},
        {R"(<bundle><version value="1.0" revision=""/></bundle>)", 0, "1.0"},
        {R"(<bundle><version value="1.0"/></bundle>)", 0, "1.0"},
        {R"(<bundle><version revision="A"/></bundle>)", 0, " A"},
        {R"(<bundle><version>1.0</version></bundle>)", 1, nullptr},
        {R"(<bundle><version value="1"/><version value="2"/></bundle>)", 1, nullptr},
        {"<bundle><version", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the first file by name changes. BP002.xml stays readable beside it, so the failing
        // cases also show that there is no fall back to the next bundle file.
        kivtest::writeFile(kDir + "/bp001.XML", c.text);
        version = QStringLiteral("kept");
        EXPECT_EQ(adapter.getBundleVersion(version), c.result);
        EXPECT_EQ(version, c.version ? QString::fromLatin1(c.version) : QStringLiteral("kept"));
    }
    EXPECT_TRUE(
        logged(log, "INFO", "Bundle XML file is : " + kDir + "/bp001.XML and TAV version is : 1.0 A"));
    EXPECT_TRUE(logged(log, "INFO", "version field is empty in xml file " + kDir + "/bp001.XML"));
    EXPECT_TRUE(logged(log, "ERROR", "Failed to read the contents of file " + kDir + "/bp001.XML"));
}

TEST_F(Bundle, ABundleFileThatIsALinkOrTooLargeIsNotRead)
{
    // Beside the medium: what a crafted medium's link points at.
    const std::string outside = "/opt/kiv/outside";
    sh("rm -rf " + outside + " && mkdir -p " + outside);
    kivtest::writeFile(outside + "/version.xml", R"(<bundle><version value="9.9" revision="Z"/></bundle>)");
    // The padding is the bound plus one, less the two ends, so the whole text is exactly one byte
    // too long. The version in it is valid, so only the size can cause the refusal.
    const std::string opening = R"(<bundle><version value="1.0" revision="A"/><!--)";
    const std::string closing = "--></bundle>";
    // Well formed, and one byte over the bound.
    const std::string padded =
        opening +
        std::string(static_cast<size_t>(CGlobal::kXmlFileLimit) + 1 - opening.size() - closing.size(), 'x') +
        closing;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* refusal;
    } cases[] = {
        {"a link to a file beside the medium",
         [&](const std::string& file) { sh("ln -s " + outside + "/version.xml " + file); }, " is a link"},
        {"a file over the bound", [&](const std::string& file) { kivtest::writeFile(file, padded); },
         " holds more than 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = kDir + "/bp001.xml";
        // Takes the link away before the next case, so that the large text is planted under the
        // name itself and not written through the link.
        sh("rm -f " + file);
        c.plant(file);
        QString version = QStringLiteral("kept");
        EXPECT_EQ(adapter.getBundleVersion(version), 1);
        EXPECT_EQ(version, QStringLiteral("kept"));
        // A refusal leaves two records: the WARN gives the reason, and the ERROR is the one that
        // malformed XML gives too.
        EXPECT_TRUE(logged(log, "WARN", "The XML file is not read: " + file + c.refusal));
        EXPECT_TRUE(logged(log, "ERROR", "Failed to read the contents of file " + file));
    }
    // The outside directory is not under the one SetUp empties, so it is removed here.
    sh("rm -rf " + outside + " " + kDir + "/bp001.xml");
}

TEST_F(Bundle, JournalFilesRemovedThroughTheTreeSaveHiddenOnes)
{
    EXPECT_FALSE(CQVLOQAdapter::removeDatabaseJournalFiles(q(kDir))) << "nothing there";
    // The read-only x.pdb-wal must go as well, since deleting a file depends on the rights of its
    // directory and not on its own mode.
    sh("cd " + kDir +
       " && mkdir -p db/a .hidden sub/z && touch x.pdb-wal y.PDB-SHM keep.pdb db/a/b.pdb-shm "
       ".hidden/c.pdb-wal .d.pdb-wal sub/z/e.pdb-wal && chmod 0400 x.pdb-wal");
    // The last subdirectory ("sub") ends with a removal.
    EXPECT_TRUE(CQVLOQAdapter::removeDatabaseJournalFiles(q(kDir)));
    EXPECT_EQ(kivtest::run("cd " + kDir + " && find . -type f | sort").output,
              "./.d.pdb-wal\n./.hidden/c.pdb-wal\n./keep.pdb\n");
    // A journal file removed, then a last subdirectory without any: false.
    sh("cd " + kDir + " && touch x.pdb-wal && mkdir -p zz");
    // The answer follows the last subdirectory by name. Here that is zz, after db and sub, and it
    // holds nothing to remove.
    EXPECT_FALSE(CQVLOQAdapter::removeDatabaseJournalFiles(q(kDir)));
    EXPECT_FALSE(kivtest::fileExists(kDir + "/x.pdb-wal"));
    EXPECT_FALSE(CQVLOQAdapter::removeDatabaseJournalFiles(q("/opt/kiv/no-such-directory")));
}

TEST_F(Bundle, UpdateManagerFilesAndStagedComponents)
{
    sh("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) + " " + kDir);
    // True means that something is missing, so false is the good answer here.
    EXPECT_FALSE(adapter.compareQVLOQFiles());
    EXPECT_TRUE(log.has("INFO", "LOQ Files : redfish.conf"));
    // Names match in any case; each of the three directories counts.
    sh("cd " + kDir + " && mv qvoncfg QVONCFG && rm x64/qvoncfg && rm loq_service_x64");
    EXPECT_FALSE(adapter.compareQVLOQFiles());
    // The tree passed just before this, so the changed answer comes from this one file.
    sh("rm " + kDir + "/x64/rest/redfish.conf");
    EXPECT_TRUE(adapter.compareQVLOQFiles());
    CQVLOQAdapter old(q(kDir), q(kDir), nullptr, false, false);
    EXPECT_TRUE(old.compareQVLOQFiles()) << "no qvloq_bin_x64";

    CQVToolsSystemInventoryNS inventory;
    EXPECT_EQ(adapter.compareComponents(inventory, {}), 1);
    EXPECT_TRUE(log.has("INFO", "Failed to read ComponentInventory from systeminventory"));
    HIntentList entries;
    // B.FCEXE is staged below as b.fcexe, which must count as present. missing.rpm is never
    // created.
    for (const char* name : {"a.rpm", "B.FCEXE", "missing.rpm"}) {
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
        entries.append(entry);
    }
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), entries);
    sh("touch " + kDir + "/a.rpm " + kDir + "/b.fcexe");
    EXPECT_EQ(adapter.compareComponents(inventory, {}), 1);
    EXPECT_TRUE(log.has("INFO", "one or more components are missing in staging directory"));
    // Excluding the one absent component turns 1 into 0, and the exclusion list matches in any
    // case too.
    EXPECT_EQ(adapter.compareComponents(inventory, {"MISSING.RPM"}), 0);
    EXPECT_TRUE(log.has("INFO", "Skipping component since it is present in exclusion list"));
    EXPECT_TRUE(log.has("INFO", "all the components are present in staging directory"));
}

}  // namespace
