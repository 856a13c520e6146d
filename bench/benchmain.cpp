// Runs the benchmarks and checks the counted goals: the exit status is 1 when a
// benchmark failed or a counter left its goal's range.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchsupport.h"

namespace {

class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Colour codes go out only when standard output is a terminal, so redirected output stays
    // plain text.
    GoalReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // The base class prints the usual table first; the goal results are only collected here, and
    // main prints them after all benchmarks have run.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // A run that ended in an error counts as one failure, and its counters are not
            // compared with the goals.
            if (run.error_occurred) {
                failures.push_back(name + ": " + run.error_message);
                continue;
            }
            for (const kivbench::Goal& goal : kivbench::goals()) {
                auto counter = run.counters.find(goal.counter);
                // A goal applies to every run that reports a counter of its name; other runs pass
                // it over.
                if (counter == run.counters.end())
                    continue;
                const double value = counter->second.value;
                // Both ends belong to the range, so a goal of 1..1 accepts exactly 1.
                const bool met = value >= goal.least && value <= goal.most;
                char line[512];
                // snprintf cuts a line that is too long at 511 characters; goal.what is appended
                // afterwards and stays whole.
                std::snprintf(line, sizeof line, "%s %s: %s = %g (goal %g..%g)", met ? "met    " : "NOT MET",
                              name.c_str(), goal.counter, value, goal.least, goal.most);
                checks.push_back(std::string(line) + " - " + goal.what);
                if (!met)
                    failures.push_back(line);
            }
        }
    }

    std::vector<std::string> checks;
    std::vector<std::string> failures;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nGoals\n");
    for (const std::string& line : reporter.checks)
        std::printf("  %s\n", line.c_str());
    for (const std::string& line : reporter.failures)
        std::fprintf(stderr, "FAILED %s\n", line.c_str());
    return reporter.failures.empty() ? 0 : 1;
}
