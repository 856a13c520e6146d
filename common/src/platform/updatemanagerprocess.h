// CUpdateManagerProcess: which process is the update manager of a run. The
// tool records the update manager of every run it starts (stage, deploy,
// verify, and the one a self-update's installer names) in its own state, as
// the process's number together with its start time and the boot, so that
// the record survives a kill of the tool and a number the system has since
// given to another process never counts. A number recorded without the
// tool's record (as an older version leaves QVLOQPID) counts while its
// process is root's and runs the update manager: its executable is one of
// the update manager's programs, or it runs in the update manager's folder,
// where the tool starts it (a launcher that hands over to an interpreter
// keeps that folder).
#pragma once

#include <QString>

class CUpdateManagerProcess {
public:
    struct Record {
        int pid = 0;
        // Clock ticks after the boot, as /proc/PID/stat gives it.
        quint64 startTime = 0;
        QString bootId;
        // "Stage", "Deploy", "Verify" or "SelfUpdate".
        QString run;
    };

    // The file of the record, in the tool's log directory.
    static QString path();
    // The start time of root's live process (a zombie has ended); false when
    // it is not root's, has ended or cannot be read.
    static bool startTimeOf(int pid, quint64& startTime);
    // The record of the update manager started for a run, written whole
    // (0600). False when the process cannot be identified or the file not
    // written (said in the log).
    static bool record(int pid, const QString& run);
    // The record goes when it names this process (the run saw it end).
    static void clear(int pid);
    // The record goes when its process has ended (a settled run's).
    static void clearEnded();
    // The record as the file holds it; false when there is none or it
    // cannot be read.
    static bool read(Record& record);
    // The recorded process is still the one recorded: the same boot, the
    // same number and start time, root's and not ended.
    static bool alive(const Record& record);
    // The record of a run whose update manager still runs (given in found).
    static bool recordedRunAlive(Record* found = nullptr);
    // The check of a recorded QVLOQPID: by the tool's record when it names
    // this number, else by what the process runs (above).
    static bool isUpdateManager(int pid);
};
