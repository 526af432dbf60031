// A file written a piece at a time that appears under its final name only
// when it is whole. Until Commit it is a temporary file beside the final
// name (on Linux, where the file system can, an unnamed one); when the
// object goes without a Commit - a failed write, an exception, an
// interruption - the temporary file goes with it. Move-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(TemporaryFile &&other) noexcept;
    TemporaryFile &operator=(TemporaryFile &&other) noexcept;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    // Starts the file that will be finalPath. False with the system's reason.
    bool Open(const std::filesystem::path &finalPath, std::string *error);
    // Makes the file under path itself, where nothing may be (a link there
    // is refused, never followed): for a folder nobody is shown until its
    // files are whole (roundtrip/folder/staged_folder.h), where a name of
    // its own is no safer and costs a rename. Without a Commit the file is
    // removed as a temporary one is. False with the system's reason.
#if defined(_WIN32)
    bool Create(const std::filesystem::path &path, std::string *error);
#else
    // A relative path is taken from folder, an open folder's descriptor
    // that outlives the object (a walk of two names, not of the whole path).
    bool Create(const std::filesystem::path &path, std::string *error, int folder = AT_FDCWD);
#endif
    bool IsOpen() const;
    // Appends size bytes. False with the system's reason.
    bool Write(const void *data, size_t size, std::string *error);
    // Overwrites size bytes written already, at offset from the start;
    // appends go on at the end. False with the system's reason.
    bool WriteAt(uint64_t offset, const void *data, size_t size, std::string *error);
    uint64_t Written() const { return written_; }
    // The temporary file's own name while it has one: empty while the file
    // is unnamed (the system removes such a file with its process) and once
    // it has its final name. For a handler that removes it when interrupted.
    const std::filesystem::path &TemporaryPath() const { return temporary_; }
    // Closes the file and gives it its final name, replacing a file there
    // (one made by Create has it already). False with the system's reason;
    // the temporary file is then removed.
    bool Commit(std::string *error);

private:
    void Discard();

    std::filesystem::path final_;
    std::filesystem::path temporary_;  // empty while the file has no name
    bool createdInPlace_ = false;      // by Create: temporary_ is final_
#if defined(_WIN32)
    void *handle_ = nullptr;
#else
    int descriptor_ = -1;
    int folder_ = AT_FDCWD;  // where a relative temporary_ is
#endif
    uint64_t written_ = 0;
};
