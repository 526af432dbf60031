// Work on several threads, for the steps of the round trip that take each
// entry or file on its own.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(i) for i from 0 to count - 1 on up to jobs threads. An
// exception thrown by work stops the others and is thrown again to the caller.
void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)> &work);

// The number of threads to use when none is asked for.
unsigned DefaultJobs();
