// The execution-details files of /var/log/loq: the error code of the newest,
// by start-up error or by the local node, and the clearing; the install-details
// file's removal. Files planted by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>

#include "logtext.h"
#include "support/logcapture.h"
#include "support/testsupport.h"
#include "updatemanager/qvloqadapter.h"

namespace {

using adaptertest::logged;

// Plants execution-details files with chosen modification times and checks which file the adapter
// reads, which error code it takes and what it logs. The functions under test are static, so no
// adapter is built and the directory on disk is the only state they share. A start-up error takes
// its code from the error report; otherwise the code comes from the node named localhost. The
// removal functions answer 0 or false when nothing is left behind, also when there was nothing to
// remove.
const std::string kDirectory = "/var/log/loq";

void sh(const std::string& command)
{
    const kivtest::CommandResult r = kivtest::run(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// A file of /var/log/loq with its modification time (seconds since the epoch).
void plant(const std::string& name, const std::string& text, long time = 1700000000)
{
    // The times are set after the writing, since a write would move them to the present. Tests
    // that don't depend on age use the default.
    const std::string path = kDirectory + "/" + name;
    kivtest::writeFile(path, text);
    const struct utimbuf times = {time, time};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<LOQExecutionDetails>" + body + "</LOQExecutionDetails>\n";
}

class ExecutionDetails : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Guards the recursive delete below: outside the sandbox the test stops here.
        ASSERT_TRUE(kivtest::inSandbox());
        sh("rm -rf " + kDirectory + " /var/log/loq/localhost /var/qv && mkdir -p " + kDirectory);
    }
    kivtest::LogCapture log;
};

TEST_F(ExecutionDetails, NoFileGivesNothingAndLogsNothing)
{
    sh("rm -rf " + kDirectory);
    // An empty and a null QString compare equal, so this shows only that there is no code.
    EXPECT_EQ(CQVLOQAdapter::readExecutionDetails(), QString());
    EXPECT_EQ(CQVLOQAdapter::removeExecutionDetails(), 0);
    EXPECT_EQ(log.text().find("LOQ_Execution_Details"), std::string::npos);
}

TEST_F(ExecutionDetails, TheNewestFilesErrorCode)
{
    // Put beside a start-up error to show that the node's code is then ignored, and used alone in
    // effect when startuperror is false.
    const std::string localhostError =
        "<noderesults><node><name>localhost</name><error><code>N1</code></error>"
        "</node></noderesults>";
    // In the second case the report is missing and the code is empty: there is no fall back to N1.
    // Where localhost comes several times the last code found wins, so a final node without an
    // error logs its record but leaves N3 standing.
    struct Case {
        const char* name;
        std::string body;
        const char* code;
        const char* record;  // an INFO record naming the file, or none
    } cases[] = {
        {"start-up error",
         "<startuperror>true</startuperror><errorreport><errorcode>E1</errorcode></errorreport>" +
             localhostError,
         "E1", nullptr},
        {"start-up error without its report", "<startuperror>true</startuperror>" + localhostError, "",
         "<errorreport> element does not exist in file %1"},
        {"no start-up error",
         "<startuperror>false</startuperror><errorreport><errorcode>E1</errorcode>"
         "</errorreport>" +
             localhostError,
         "N1", nullptr},
        {"the second node in capitals",
         "<noderesults><node><name>other</name><error><code>O1</code></error></node>"
         "<node><name>LOCALHOST</name><error><code>N2</code></error></node></noderesults>",
         "N2", nullptr},
        {"a later localhost node replaces",
         "<noderesults><node><name>localhost</name><error><code>N1</code></error></node>"
         "<node><name>localhost</name><error><code>N3</code></error></node>"
         "<node><name>localhost</name></node></noderesults>",
         "N3", "<error> element does not exist in file %1 for localhost node."},
        {"localhost without an error", "<noderesults><node><name>localhost</name></node></noderesults>", "",
         "<error> element does not exist in file %1 for localhost node."},
        {"no node results", "<startuperror>false</startuperror>", "",
         "<noderesults> element does not exist in file %1"},
    };
    long time = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The newest by time, whatever the names say.
        time += 10;
        plant("LOQ_Execution_Details_a" + std::to_string(time) + ".xml", document(c.body), time);
        // This file is older than the new one by 5 seconds but sorts after it by name, so a choice
        // by name would return OLD. In the first round the times end in 010 and 005. Files of
        // earlier rounds stay and are older still.
        plant("LOQ_Execution_Details_z_older.xml",
              document("<startuperror>true</startuperror><errorreport>"
                       "<errorcode>OLD</errorcode></errorreport>"),
              time - 5);
        const std::string path = kDirectory + "/LOQ_Execution_Details_a" + std::to_string(time) + ".xml";
        EXPECT_EQ(CQVLOQAdapter::readExecutionDetails().toStdString(), c.code);
        EXPECT_TRUE(log.has("INFO", "LOQ_Execution_Details xml " + path + " exists."));
        if (c.record) {
            // The record's %1 is replaced by the path, which proves that the message is about the
            // newest file.
            EXPECT_TRUE(logged(
                log, "INFO", QString::fromLatin1(c.record).arg(QString::fromStdString(path)).toStdString()));
        }
    }

    // Newer than all the others by 10 seconds. The readable older files are not tried in its
    // place.
    plant("LOQ_Execution_Details_broken.xml", "<LOQExecutionDetails><noderesults>", time + 10);
    EXPECT_EQ(CQVLOQAdapter::readExecutionDetails(), QString());
    EXPECT_TRUE(logged(log, "WARN",
                       "Error in reading the file or the file  " + kDirectory +
                           "/LOQ_Execution_Details_broken.xml is not xml formatted file."));
}

TEST_F(ExecutionDetails, ClearingGoesOnPastAFileItCannotRemove)
{
    plant("LOQ_Execution_Details_1.xml", document(""));
    plant("LOQ_Execution_Details_3.xml", document(""));
    plant("LOQ_Execution_Details_1.txt", "not matching");
    // A read-only file is still removed, because deleting needs rights on the directory and not on
    // the file.
    sh("chmod 0444 " + kDirectory + "/LOQ_Execution_Details_3.xml");
    EXPECT_EQ(CQVLOQAdapter::removeExecutionDetails(), 0);
    EXPECT_EQ(kivtest::run("ls " + kDirectory).output, "LOQ_Execution_Details_1.txt\n");

    // A directory of a matching name that holds a file cannot be removed.
    sh("mkdir -p " + kDirectory + "/LOQ_Execution_Details_2.xml && touch " + kDirectory +
       "/LOQ_Execution_Details_2.xml/x");
    // The two files sort before and after the directory that cannot be removed, so both being gone
    // shows that the clearing did not stop at the failure. The 1 still reports it.
    plant("LOQ_Execution_Details_1.xml", document(""));
    plant("LOQ_Execution_Details_3.xml", document(""));
    EXPECT_EQ(CQVLOQAdapter::removeExecutionDetails(), 1);
    EXPECT_EQ(kivtest::run("ls " + kDirectory).output,
              "LOQ_Execution_Details_1.txt\nLOQ_Execution_Details_2.xml\n");
}

TEST_F(ExecutionDetails, InstallDetailsRemovalAnswersTrueWhenTheFileStays)
{
    // Both namings are tried, as each has its own path.
    for (bool newNames : {true, false}) {
        const std::string path = CQVLOQAdapter::getInstallDetailsFile(newNames).toStdString();
        EXPECT_FALSE(CQVLOQAdapter::removeInstallDetails(newNames)) << "absent counts as removed";
        sh("mkdir -p " + CQVLOQAdapter::getLogDirectory(newNames).toStdString());
        kivtest::writeFile(path, "<x/>");
        EXPECT_FALSE(CQVLOQAdapter::removeInstallDetails(newNames));
        EXPECT_FALSE(kivtest::fileExists(path));
        // The path now becomes a directory with something in it, which a plain file removal cannot
        // delete. This works only because the file was removed just before.
        sh("mkdir -p " + path + " && touch " + path + "/x");
        EXPECT_TRUE(CQVLOQAdapter::removeInstallDetails(newNames));
        sh("rm -rf " + path);
    }
}

}  // namespace
