#include "app/qvtoolsapplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <ctime>

void CQVTOOLSApplication::delay(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds > 0 ? milliseconds : 0);
        if (milliseconds <= 0)
            return;
        struct timespec pause;
        pause.tv_sec = milliseconds / 1000;
        pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
        nanosleep(&pause, nullptr);
    } while (timer.elapsed() < milliseconds);
}
