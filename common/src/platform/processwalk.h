// CProcessWalk: one pass over the process list that answers, for a set of
// program names, which of root's processes run one of them.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class CProcessWalk {
public:
    // A process found: its id, its program's base name and its arguments.
    struct Process {
        int pid = 0;
        QString program;
        QStringList arguments;
    };
    // Calls visit for each process of root's (real and effective user 0)
    // whose executable's base name is one of names (a binary replaced since
    // it started still counts under its name), until visit gives false. Each
    // process's exe link is read first; its status and arguments only when
    // the name matches, so a walk costs one read a process, however many
    // names it asks about. False when the process list cannot be read.
    // procRoot is /proc but for tests.
    static bool rootProcesses(const QStringList& names, const std::function<bool(const Process&)>& visit,
                              const QString& procRoot = QStringLiteral("/proc"));
    // The one process as above, whatever its program; false when it is not
    // root's, has ended or cannot be read.
    static bool rootProcess(int pid, Process& process, const QString& procRoot = QStringLiteral("/proc"));
    // The reads (links and files) that walks made so far in this process.
    static quint64 readsMade();
};
