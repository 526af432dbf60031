/*
 * Collects times across rounds in one shared table, so that figures can be compared by their
 * medians after the run.
 */
#include "bench/bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

std::vector<char *> TakeSmoke(int argc, char **argv, bool *smoke)
{
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            *smoke = true;
        else
            arguments.push_back(argv[i]);
    }
    return arguments;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the middle two: 1, 2, 3, 4 gives 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

std::map<std::string, std::vector<double>> &Timings()
{
    static std::map<std::string, std::vector<double>> timings;
    return timings;
}

void Measure(benchmark::State &state, const std::string &name, double entries, const std::function<void()> &prepare,
             const std::function<void()> &work)
{
    for (auto _ : state) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The library uses this time only for benchmarks registered with UseManualTime.
        state.SetIterationTime(elapsed);
        Timings()[name].push_back(elapsed);
    }
    state.counters["entries"] = entries;
}
