// CHIntent: member access without copies, building members, and the JSON and
// XML forms of an object tree written and read.
#include <benchmark/benchmark.h>

#include "benchclasses.h"
#include "benchsupport.h"

// With both ends at 0, a single allocation anywhere in the process during the loop breaks the
// goal.
KIV_BENCH_GOAL("allocs_per_get", 0, 0, "getters return implicitly shared copies (no deep copy)");
// The upper end leaves 0.25 per member for growth: with 32 members, 8 allocations beyond the 64
// for nodes and variants.
KIV_BENCH_GOAL("allocs_per_member", 2, 2.25, "a hash node and a variant per member, and the table's growth");

namespace {

const int kParts = 8;

void BM_HIntentGetters(benchmark::State& state)
{
    std::unique_ptr<CBenchAssembly> assembly = makeAssembly(QStringLiteral("get"), kParts);
    // The keys are made before the counter is read, so the loop holds nothing but the getter
    // calls.
    const QString name = QStringLiteral("name");
    const QString tags = QStringLiteral("tags");
    const QString revision = QStringLiteral("revision");
    const QString main = QStringLiteral("main");
    const QString parts = QStringLiteral("parts");
    bool ok = false;
    const uint64_t allocations = kivbench::allocationCount();
    for (auto _ : state) {
        // DoNotOptimize keeps the compiler from dropping a call whose result is not used.
        benchmark::DoNotOptimize(assembly->getString(name, ok));
        benchmark::DoNotOptimize(assembly->getStringList(tags, ok));
        benchmark::DoNotOptimize(assembly->getLongLong(revision, ok));
        benchmark::DoNotOptimize(assembly->getHIntent(main, ok));
        benchmark::DoNotOptimize(assembly->getHIntentList(parts, ok));
    }
    // The factor 5 is the number of getters in the loop and must change with it. One allocation
    // per round would show as 0.2.
    const double gets = 5.0 * static_cast<double>(state.iterations());
    state.counters["allocs_per_get"] = static_cast<double>(kivbench::allocationCount() - allocations) / gets;
    state.SetItemsProcessed(5 * state.iterations());
}
BENCHMARK(BM_HIntentGetters);

// New text members on an empty object: a hash node and a variant each, plus
// the hash table's growth.
void BM_HIntentNewMembers(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    // The names are formatted ahead of the loop, because building them allocates too.
    QStringList names;
    for (int i = 0; i < members; ++i)
        names << QStringLiteral("member%1").arg(i);
    const QString value = QStringLiteral("value");
    uint64_t allocations = 0;
    for (auto _ : state) {
        // Every round starts with a new object, since setting a member that already exists would
        // not add a node. Its construction and destruction fall outside the counted span, though
        // not outside the measured time.
        CHIntent intent;
        const uint64_t before = kivbench::allocationCount();
        for (const QString& name : names)
            intent.setString(name, value);
        allocations += kivbench::allocationCount() - before;
    }
    // For example, 70 allocations in a round of 32 members give about 2.19, which is within the
    // goal.
    state.counters["allocs_per_member"] =
        static_cast<double>(allocations) / static_cast<double>(members * state.iterations());
    state.SetItemsProcessed(members * state.iterations());
}
BENCHMARK(BM_HIntentNewMembers)->Arg(32);

void BM_HIntentJsonWrite(benchmark::State& state)
{
    std::unique_ptr<CBenchAssembly> assembly = makeAssembly(QStringLiteral("json"), kParts);
    int64_t bytes = 0;
    for (auto _ : state) {
        const QString text = assembly->toJson();
        // The sizes are added up over all rounds, which also puts the result of toJson to use.
        bytes += text.size();
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HIntentJsonWrite);

void BM_HIntentJsonRead(benchmark::State& state)
{
    // The text is written once before the loop, so only reading is timed.
    const QString text = makeAssembly(QStringLiteral("json"), kParts)->toJson();
    for (auto _ : state) {
        HSharedPtr object = CHIntent::fromJsonText(text);
        if (!object) {
            state.SkipWithError("the JSON form does not read back");
            break;
        }
    }
    // Each round reads the same text, so its size times the iterations is the total.
    state.SetBytesProcessed(text.size() * state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HIntentJsonRead);

// Argument 1: the type form, 0: the value form.
void BM_HIntentXmlWrite(benchmark::State& state)
{
    // The flag is the reverse of the argument: "typed" 0 makes values true and selects the value
    // form.
    const bool values = state.range(0) == 0;
    std::unique_ptr<CBenchAssembly> assembly = makeAssembly(QStringLiteral("xml"), kParts);
    int64_t bytes = 0;
    for (auto _ : state) {
        const QString text = assembly->toXml(values);
        bytes += text.size();
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HIntentXmlWrite)->ArgName("typed")->Arg(0)->Arg(1);

void BM_HIntentXmlRead(benchmark::State& state)
{
    const bool values = state.range(0) == 0;
    const QString text = makeAssembly(QStringLiteral("xml"), kParts)->toXml(values);
    for (auto _ : state) {
        // Each form has its own reader, so the choice must follow the same flag that toXml was
        // given above.
        HSharedPtr object = values ? CHIntent::fromXmlText(text) : CHIntent::fromXmlTypeText(text);
        if (!object) {
            state.SkipWithError("the XML form does not read back");
            break;
        }
    }
    state.SetBytesProcessed(text.size() * state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HIntentXmlRead)->ArgName("typed")->Arg(0)->Arg(1);

}  // namespace
