// The update manager's XML files as the adapter reads them back: the combined
// report (stage and verify), the execution-details file of a run. Runs in the
// sandbox, where the update manager's fixed log directory can be written.
#include <cstddef>
#include <cstdint>

#include <QDir>
#include <QString>

#include "model/hintent.h"
#include "platform/constants.h"
#include "scratchdirectory.h"
#include "updatemanager/qvloqadapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString base = QString::fromStdString(fuzztest::scratchDirectory("fuzz_loqreports"));
    fuzztest::writeInput((base + QStringLiteral("/LOQ_Combined_Report_localhost.xml")).toStdString(), data,
                         size);
    for (bool verifyMode : {false, true}) {
        CQVLOQAdapter adapter(base, base, nullptr, false, true);
        HIntentList components;
        bool toolFound = false;
        QString toolFile;
        bool nothingToInstall = false;
        if (adapter.readCombinedReport(components, toolFound, toolFile, nothingToInstall, verifyMode) == 0) {
            CHIntent inventory;
            adapter.getInventoryResults(inventory);
        }
    }

    QDir().mkpath(LOQ_LOG_DIRECTORY);
    fuzztest::writeInput((LOQ_LOG_DIRECTORY + QStringLiteral("/LOQ_Execution_Details_1.xml")).toStdString(),
                         data, size);
    CQVLOQAdapter::readExecutionDetails();
    return 0;
}
