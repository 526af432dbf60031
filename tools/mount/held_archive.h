// The archive a mount shows: opened once and held for the life of the mount,
// and checked at every read against the file it was when it was opened, so
// that a file changed, replaced or removed underneath gives an error instead
// of another archive's bytes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/mount/mount_log.h"

// What tells one state of a file from another: the file itself (device and
// inode) and what any change to its bytes moves (size, modification and
// change times).
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

FileIdentity IdentityOf(const struct stat &status);
bool SameIdentity(const FileIdentity &a, const FileIdentity &b);

class HeldArchive {
public:
    // Opens the file at path (made absolute, since a detached mount leaves
    // the current folder). Empty Path() and the system's reason in *error
    // when it cannot be opened or is not a regular file.
    static HeldArchive Open(const std::string &path, std::string *error);

    HeldArchive() = default;
    ~HeldArchive();
    HeldArchive(HeldArchive &&other) noexcept;
    HeldArchive &operator=(HeldArchive &&other) noexcept;
    HeldArchive(const HeldArchive &) = delete;
    HeldArchive &operator=(const HeldArchive &) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    const std::string &Path() const { return path_; }
    // The file as it was opened: its size and times are the mount's.
    const struct stat &Status() const { return status_; }
    // A path that names exactly the held file, for code that opens by path.
    std::string HeldFilePath() const;

    // False, for good, once the file at the path is no longer the one
    // opened, or the held file has changed; the first such answer writes
    // one message through the mount's reporter.
    bool StillTheSame() const;

    // Reads size bytes at offset into out: false when the file does not
    // hold them all or is no longer the archive mounted. Safe from many
    // threads at once.
    bool Read(uint64_t offset, uint32_t size, uint8_t *out) const;
    // The same without the checks, for a caller that reads many pieces and
    // then asks StillTheSame once for all of them.
    bool ReadUnchecked(uint64_t offset, uint32_t size, uint8_t *out) const;

private:
    bool Changed(const char *why) const;

    std::string path_;
    int descriptor_ = -1;
    struct stat status_ {};
    FileIdentity identity_{};
    mutable std::atomic<bool> changed_{false};
};
