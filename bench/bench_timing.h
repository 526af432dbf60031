// What the benchmark programs that pair a figure with its reference share:
// the --smoke switch, and each figure's time of every round, timed apart
// from what prepares it, by its name.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The program's arguments without --smoke, which sets *smoke.
std::vector<char *> TakeSmoke(int argc, char **argv, bool *smoke);

double Median(std::vector<double> values);

// Every figure's times so far, one a round, by its name.
std::map<std::string, std::vector<double>> &Timings();

// Each iteration: prepare, then work timed alone, as the benchmark's own
// time and under name in Timings(); entries is the benchmark's counter.
void Measure(benchmark::State &state, const std::string &name, double entries, const std::function<void()> &prepare,
             const std::function<void()> &work);
