// The host calls that the threaded tests make on a loaded module (the
// interface tests' concurrency test and the soak), and that the memory and
// load tests repeat: which exports, in which proportion, with which
// arguments, and what each must answer. The answers of one thread alone are
// the standard: many threads at once must get exactly those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tools/loader/plugin_loader.h"

// Three archives of plain and image entries, a file that is no archive, an
// archive whose last entry runs past its end, and a path that does not exist.
struct HostileFiles {
    ScratchDirectory directory;
    std::vector<std::string> archives;
    std::string notAnArchive;
    std::string truncated;
    std::string missing;
};
void WriteHostileFiles(HostileFiles *files);

// One export call with its arguments.
struct ModuleCall {
    enum Kind { PluginInfo, Supported, ArchiveInfo, FileInfo, File } kind;
    std::string path;  // or the name for nothing
    std::string name;  // GetFileInfo
    int32_t number = 0;  // infono, or GetFile's position
    int32_t size = 0;    // buflen
    uint32_t flag = 0;
    // What the call must return, where the interface fixes it; not set for
    // the description row copied whole, whose length is the module's own.
    std::optional<int32_t> result;
    // Made through the wide-character export of the kind, with the path and
    // the name in UTF-16.
    bool wide = false;
};

// What the host saw: the result and every byte handed over (the buffer,
// the record, or the block with its size and lock count). Two answers to the
// same call must be equal, whatever else runs at the time.
struct ModuleAnswer {
    int32_t result = 0;
    std::string bytes;
    bool operator==(const ModuleAnswer &other) const { return result == other.result && bytes == other.bytes; }
    bool operator!=(const ModuleAnswer &other) const { return !(*this == other); }
};

// Calls the export as a host does; a delivered block is read and freed.
ModuleAnswer CallModule(const PluginModule &module, const ModuleCall &call);

std::string Describe(const ModuleCall &call);

// Every call of the mix over the files: all five exports, every listed
// entry looked up and extracted, and calls that fail in every way; where the
// module has the wide form, each of them through it too, so that the two
// forms share the cache at once.
std::vector<ModuleCall> HostileCalls(const PluginModule &module, const HostileFiles &files);

// Each call made by one thread alone, in order, then again in reverse order
// with the cache each time left by other calls. False with a message when a
// result is not the one the call must return, or an answer changes.
bool AnswersOfOneThread(const PluginModule &module, const std::vector<ModuleCall> &calls,
                        std::vector<ModuleAnswer> *answers, std::string *error);

// How often each export comes up when threads draw from the mix.
struct CallProportion {
    ModuleCall::Kind kind;
    uint32_t weight;
};
extern const CallProportion kCallProportions[5];

struct MixRun {
    long calls = 0;       // made in all
    long mismatches = 0;  // answers that differ from one thread's
    std::string firstMismatch;
};

// threadCount threads, released together once every one has started, each
// making callsPerThread calls drawn from the mix in kCallProportions, in a
// sequence fixed by its index, so that every run does the same work. Every
// answer is compared with expected, the answers of one thread alone.
MixRun RunCallMix(const PluginModule &module, const std::vector<ModuleCall> &calls,
                  const std::vector<ModuleAnswer> &expected, int threadCount, long callsPerThread);
