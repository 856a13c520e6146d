// CQVTOOLSApplication: the one application object of a process, and the wait
// that lets pending events run meanwhile.
#pragma once

#include <QCoreApplication>

class CQVTOOLSApplication : public QCoreApplication {
    Q_OBJECT

public:
    // Waits at least the given time on the calling thread, processing that
    // thread's pending events first in each round; a sleep cut short by a
    // signal starts another full round. 0 or less: one round, no sleep.
    static void delay(int milliseconds);
};
