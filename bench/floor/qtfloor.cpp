// The floor of a one-shot command: a Qt Core program that builds its
// application object, prints one line and ends.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTextStream(stdout) << QStringLiteral("floor\n");
    return 0;
}
