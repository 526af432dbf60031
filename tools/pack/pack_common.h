// What the modes of zelpine-pack share: exit statuses, messages, the digest
// of a picture, running work on several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/code_pages.h"
#include "tools/pictures/indexed_picture.h"

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;
constexpr int kExitOutputFailure = 4;

// "zelpine-pack: MESSAGE" on the standard error, quiet or not: errors and
// warnings are always said.
void Complain(const std::string &message);
// -q: no report on the standard output, no notes, no progress line.
void SetQuiet(bool quiet);
bool Quiet();

// The digest of what a picture shows: its size, pixels and palette.
std::string PictureDigest(const IndexedPicture &picture);

// Runs work(i) for i from 0 to count - 1 on up to jobs threads. An
// exception thrown by work stops the others and is thrown again to the caller.
void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)> &work);

// The number of threads to use when none is asked for.
unsigned DefaultJobs();
