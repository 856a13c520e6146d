// CQueueRetryNote: the task-queue entries of this agent that a queued run
// took over ("InProgress") and could not finish because Zem failed, and whose
// state it could not set back: the next run tries each of them again instead
// of settling it as an interrupted installation. The note is
// "queueretry.note" in the work directory, one entry URI a line, written
// whole at every change and removed once it names none.
#pragma once

#include <QString>
#include <QStringList>

class CQueueRetryNote {
public:
    // The note's path in the work directory.
    static QString path();

    // Reads the note; one that cannot be read names no entry (logged).
    CQueueRetryNote();

    bool contains(const QString& uri) const;
    // Adds or removes an entry and writes the note; false when it could not
    // be written (logged).
    bool add(const QString& uri);
    bool remove(const QString& uri);

private:
    bool save();

    QStringList m_entries;
};
