// The logger: line-style records into an unbuffered file, one write call
// each; a long record's cost grows with its length, not with its square.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "benchsupport.h"
#include "logging/logger.h"

KIV_BENCH_GOAL("writes_per_record", 1, 1, "a line-style record is written with one write call");
KIV_BENCH_GOAL("heap_bytes_per_character", 0, 64,
               "a long record (a name from outside) allocates a bounded number of bytes for each of its "
               "characters: escaping and wrapping are linear in its length");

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

// One record whose message is mostly a name from outside of the given
// length, a tab every 1000 characters (the name is one line, which the
// wrapping cuts into 100-character pieces). The time per character and the
// heap bytes per character stay flat from 64 Ki to 16 Mi characters.
void BM_LoggerLongRecord(benchmark::State& state)
{
    kivbench::TempDir dir;
    CLogger logger(QStringLiteral("Bench"), true, CLogger::LineStyle);
    logger.init();
    const QString path = QString::fromStdString(dir.file("kiv_1.log"));
    if (!logger.addLogFile(path, QStringLiteral("KIV Log"))) {
        state.SkipWithError("the log file cannot be opened");
        return;
    }
    const int length = static_cast<int>(state.range(0));
    QString name(length, QLatin1Char('n'));
    for (int at = 999; at < length; at += 1000)
        name[at] = QLatin1Char('\t');
    const QString message =
        QStringLiteral("Archive keys.tar.gz: member ") + name + QStringLiteral(", not taken");
    const QByteArray source(__FILE__);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const uint64_t before = kivbench::allocatedBytes();
        logger.log(path, CLogger::Info, source, __LINE__, message);
        bytes += kivbench::allocatedBytes() - before;
        state.PauseTiming();
        logger.removeLogFile(path);  // the file starts again empty
        ::truncate(path.toLocal8Bit().constData(), 0);
        logger.addLogFile(path, QStringLiteral("KIV Log"));
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_character"] = static_cast<double>(bytes) /
                                                 static_cast<double>(message.size()) /
                                                 static_cast<double>(state.iterations());
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * message.size());
}
BENCHMARK(BM_LoggerLongRecord)->RangeMultiplier(4)->Range(1 << 16, 1 << 24)->Complexity(benchmark::oN);

}  // namespace
