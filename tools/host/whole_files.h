// Writing an extracted file whole or not at all, and what an interruption
// does to the one being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The output folder as the adapter takes it: the files go below top.
struct OutputFolder {
    std::filesystem::path top;
};

// Writes size bytes as the file fileName (one safe name) of the output
// folder, replacing what was there, through a temporary file beside it
// that takes the name once whole; a link in its place is refused. shown is
// its path for messages. On failure no file of ours is left under either
// name and *error says what failed, with the system's reason.
bool WriteWholeFile(const OutputFolder &folder, const std::u16string &fileName, const std::string &shown,
                    const uint8_t *bytes, size_t size, std::string *error);

// From now on an interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on
// Windows Ctrl-C, Ctrl-Break, closing the console) removes the temporary
// file being written, says so, and ends the host: on Linux by the signal,
// on Windows with kExitInterrupted. A signal that was ignored when the host
// started is left ignored. (A write that an exception cuts short removes
// its temporary file as the stack unwinds.)
void RemoveTemporaryFileOnInterruption();
