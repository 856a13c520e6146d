// The process walk over a process list laid out as /proc shows it: one walk
// answers every name asked about, reads one link a process that runs none of
// them, and takes only root's processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/processwalk.h"
#include "support/testsupport.h"

namespace {

// A fake process list: each process an exe link, its status and cmdline.
class ProcList {
public:
    void add(int pid, const std::string& exe, const std::string& uids, const std::string& cmdline)
    {
        const std::string base = dir.file(std::to_string(pid));
        ASSERT_EQ(kivtest::run("mkdir -p " + base).exitCode, 0);
        ASSERT_EQ(::symlink(exe.c_str(), (base + "/exe").c_str()), 0);
        kivtest::writeFile(base + "/status", "Name:\tx\nUid:\t" + uids + "\nGid:\t0 0 0 0\n");
        kivtest::writeFile(base + "/cmdline", cmdline);
    }
    void others(int from, int count)
    {
        for (int pid = from; pid < from + count; ++pid)
            add(pid, "/usr/sbin/daemon" + std::to_string(pid % 7), "0\t0\t0\t0",
                std::string("daemon\0-x\0", 10));
    }
    QString root() const { return QString::fromStdString(dir.path()); }
    kivtest::TempDir dir;
};

const QStringList kUpdateManager{QStringLiteral("qvloq_service_x86"), QStringLiteral("loq_service_x86"),
                                 QStringLiteral("qvloq_service_x64"), QStringLiteral("loq_service_x64")};

// The reads one walk makes, and the pids it found.
quint64 walk(const QStringList& names, const QString& root, std::vector<int>* found = nullptr)
{
    const quint64 before = CProcessWalk::readsMade();
    EXPECT_TRUE(CProcessWalk::rootProcesses(
        names,
        [found](const CProcessWalk::Process& p) {
            if (found)
                found->push_back(p.pid);
            return true;
        },
        root));
    return CProcessWalk::readsMade() - before;
}

TEST(ProcessWalk, OneReadAProcessWhateverTheNumberOfNames)
{
    ProcList few;
    few.others(100, 8);
    ProcList many;
    many.others(100, 508);
    for (ProcList* list : {&few, &many}) {
        // The update manager's service as root, and a user's program of the name.
        list->add(7, "/opt/loq/x64/loq_service_x64 (deleted)", "0\t0\t0\t0",
                  std::string("loq_service_x64\0", 16));
        list->add(8, "/tmp/loq_service_x64", "65534\t65534\t65534\t65534", "loq_service_x64");
        // Not processes.
        kivtest::writeFile(list->dir.file("self"), "");
        ASSERT_EQ(kivtest::run("mkdir -p " + list->dir.file("sys") + " " + list->dir.file("012")).exitCode,
                  0);
    }
    std::vector<int> found;
    const quint64 fewOne = walk({QStringLiteral("loq_service_x64")}, few.root(), &found);
    EXPECT_EQ(found, std::vector<int>{7});
    const quint64 fewFour = walk(kUpdateManager, few.root());
    const quint64 manyFour = walk(kUpdateManager, many.root());
    // The exe link of each of the 10 processes, status of both named ones,
    // cmdline of root's.
    EXPECT_EQ(fewOne, 10u + 2u + 1u);
    EXPECT_EQ(fewFour, fewOne) << "a name more costs a walk more";
    EXPECT_EQ(manyFour - fewFour, 500u) << "500 processes more cost more than one read each";

    // A walk stops when asked to; a missing list is no walk.
    int visits = 0;
    EXPECT_TRUE(CProcessWalk::rootProcesses(
        {QStringLiteral("daemon1")}, [&visits](const CProcessWalk::Process&) { return ++visits < 2; },
        many.root()));
    EXPECT_EQ(visits, 2);
    EXPECT_FALSE(CProcessWalk::rootProcesses(
        kUpdateManager, [](const CProcessWalk::Process&) { return true; },
        QStringLiteral("/nonexistent/proc")));

    CProcessWalk::Process process;
    ASSERT_TRUE(CProcessWalk::rootProcess(7, process, few.root()));
    EXPECT_EQ(process.program, QStringLiteral("loq_service_x64"));
    EXPECT_EQ(process.arguments, QStringList{QStringLiteral("loq_service_x64")});
    EXPECT_FALSE(CProcessWalk::rootProcess(8, process, few.root())) << "another user's process";
    EXPECT_FALSE(CProcessWalk::rootProcess(9999, process, few.root()));
}

}  // namespace
