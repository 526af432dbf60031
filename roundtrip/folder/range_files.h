// The files repack reads a range at a time, so that no file of the folder
// is ever held whole. Offsets are 64-bit on every build, the 32-bit Windows
// one included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

// An open file read at any offset, from any thread. Move-only; closes itself.
class RangeFile {
public:
    RangeFile() = default;
    ~RangeFile();
    RangeFile(RangeFile &&other) noexcept;
    RangeFile &operator=(RangeFile &&other) noexcept;
    RangeFile(const RangeFile &) = delete;
    RangeFile &operator=(const RangeFile &) = delete;

    // A plain file; a symbolic link (on Windows a reparse point) in its last
    // part is refused, or with followLink the file it leads to is opened.
    // Never waits: a pipe put in the file's place is refused too. False
    // with the system's reason.
    bool Open(const fs::path &path, std::string *error, bool followLink = false);
    uint64_t Size() const { return size_; }
    // Exactly size bytes from offset, or false with a reason.
    bool Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const;

private:
    void Close();
#if defined(_WIN32)
    void *handle_ = nullptr;
    std::unique_ptr<std::mutex> lock_;  // one position per handle
#else
    int descriptor_ = -1;
#endif
    uint64_t size_ = 0;
};
