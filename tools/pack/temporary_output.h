// The folder mode's archive: written a piece at a time through a buffer of
// a few MiB into the one streamed writer (roundtrip/folder/temporary_file.h),
// so that it takes its final name only by Commit: a file under its final
// name is always whole, and one not committed goes away when its owner does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "roundtrip/folder/temporary_file.h"

namespace fs = std::filesystem;

class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput &) = delete;
    TemporaryOutput &operator=(const TemporaryOutput &) = delete;

    // Starts the file that Commit names path. False with the system's reason.
    bool Open(const fs::path &path, std::string *error);
    // Appends bytes (kept in a buffer of a few MiB). False with a message.
    bool Write(const uint8_t *data, size_t size, std::string *error);
    // Overwrites bytes already written, at offset from the start.
    bool WriteAt(uint64_t offset, const uint8_t *data, size_t size, std::string *error);
    // Writes what is buffered and gives the file its name, replacing a file
    // of that name. False with a message; then nothing is left under either name.
    bool Commit(std::string *error);

private:
    bool Flush(std::string *error);

    TemporaryFile file_;
    std::vector<uint8_t> buffer_;
};
