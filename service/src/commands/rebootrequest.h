// CRebootRequest: the note the reboot step leaves as it asks the host for a
// reboot, "rebootrequest.note" in the work directory: the boot moment of the
// boot in which it asked ("yyyyMMddhhmmss"). A note of another boot counts
// for nothing.
//
// With it a request left "Activating" tells whether the reboot it waits for
// was asked: a run killed between the state write and the request leaves no
// note, and the activation can be carried on, while a reboot that was asked
// is never asked again in the same boot (the note is written before the host
// is asked, and removed only when the host refused).
#pragma once

#include <QDateTime>
#include <QString>

class CRebootRequest {
public:
    // Written whole with the current boot moment; false when the moment is
    // unknown or the note could not be written (logged).
    static bool note();
    // The host refused the request: the note goes.
    static void withdraw();
    // True when the note names the current boot, or a note exists while the
    // current boot cannot be determined (a reboot may have been asked).
    static bool askedThisBoot();
    // A request in "Activating" whose reboot was never asked: the host has
    // not rebooted since the deployment's boot moment (lastBoot, as
    // "LastBootUptime" holds it) and no reboot was asked in this boot.
    static bool awaitedUnasked(const QString& state, const QString& lastBoot);
    // A request in "Activating" whose host has rebooted since the
    // deployment's boot moment, as -verify counts a reboot: what remains is
    // the verification.
    static bool rebootedSince(const QString& state, const QString& lastBoot);

    static QString notePath();

private:
    // The note against a known current boot.
    static bool askedIn(const QDateTime& currentBoot, bool currentKnown);
};
