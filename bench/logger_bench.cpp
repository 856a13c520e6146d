// The logger: line-style records into an unbuffered file, one write call each.
#include <benchmark/benchmark.h>

#include "benchsupport.h"
#include "logging/logger.h"

KIV_BENCH_GOAL("writes_per_record", 1, 1, "a line-style record is written with one write call");

namespace {

void BM_LoggerLineRecord(benchmark::State& state)
{
    kivbench::TempDir dir;
    CLogger logger(QStringLiteral("Bench"), true, CLogger::LineStyle);
    logger.init();
    const QString path = QString::fromStdString(dir.file("kiv_1.log"));
    if (!logger.addLogFile(path, QStringLiteral("KIV Log"))) {
        state.SkipWithError("the log file cannot be opened");
        return;
    }
    const QString message = QStringLiteral("Component inventory refreshed: 42 entries, 3 updates pending");
    const QByteArray source(__FILE__);
    const uint64_t writes = kivbench::writeCallCount();
    for (auto _ : state)
        logger.log(path, CLogger::Info, source, __LINE__, message);
    state.counters["writes_per_record"] = benchmark::Counter(
        static_cast<double>(kivbench::writeCallCount() - writes), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerLineRecord);

}  // namespace
