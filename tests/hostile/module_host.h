// A host program's side of the module for the hostile tests that load it at
// run time: the module named on the command line, archives to open, and the
// five exports called the way a viewer calls them, each answer reduced to
// its result code and the bytes handed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/system_path.h"
#include "tools/loader/plugin_loader.h"

// The value of --NAME=VALUE among the arguments, or fallback.
std::string ArgumentValue(int argc, char **argv, const char *name, const std::string &fallback);


// Loads the module or exits with a message.
PluginModule LoadModuleOrExit(const std::string &path);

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

// Every call of the tests' mix over the files: all five exports, listed
// entries and lookups that succeed, and calls that fail in every way.
std::vector<ModuleCall> HostileCalls(const PluginModule &module, const HostileFiles &files);
