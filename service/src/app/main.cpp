#include "app/qvtools.h"
#include "platform/global.h"
#include "rest/offlineloggatherer.h"

int main(int argc, char** argv)
{
    // Without it the end step gathers nothing.
    CGlobal::setOfflineLogGatherer(&COfflineLogGatherer::gather);
    return qvtoolsMain(argc, argv);
}
