/*
 * Opens a regular file once, remembers its device, inode, size and times, and serves reads at
 * given offsets from that one descriptor. StillTheSame compares the remembered identity with the
 * descriptor and with what the path names now; the first mismatch sets changed_, and later checks
 * fail without looking again. Read puts ReadUnchecked between two such checks. The object owns the
 * descriptor, and a move leaves -1 behind.
 */
#include "tools/mount/held_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

bool SameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string AbsolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr)
        return path;
    return std::string(folder) + "/" + path;
}

}  // namespace

FileIdentity IdentityOf(const struct stat &status)
{
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool SameIdentity(const FileIdentity &a, const FileIdentity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

HeldArchive HeldArchive::Open(const std::string &path, std::string *error)
{
    HeldArchive archive;
    const std::string absolute = AbsolutePath(path);
    const int descriptor = open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = std::strerror(errno);
        return archive;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        *error = std::strerror(errno);
        close(descriptor);
        return archive;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = S_ISDIR(status.st_mode) ? "it is a folder" : "it is not a regular file";
        close(descriptor);
        return archive;
    }
    // Filled in only once the checks have passed, so an archive returned after a failure owns no
    // descriptor and its destructor does not repeat the closes above.
    archive.path_ = absolute;
    archive.descriptor_ = descriptor;
    archive.status_ = status;
    archive.identity_ = IdentityOf(status);
    return archive;
}

HeldArchive::~HeldArchive()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

HeldArchive::HeldArchive(HeldArchive &&other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      status_(other.status_),
      identity_(other.identity_),
      changed_(other.changed_.load())
{
}

HeldArchive &HeldArchive::operator=(HeldArchive &&other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            close(descriptor_);
        path_ = std::move(other.path_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        status_ = other.status_;
        identity_ = other.identity_;
        changed_.store(other.changed_.load());
    }
    return *this;
}

std::string HeldArchive::HeldFilePath() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

bool HeldArchive::Changed(const char *why) const
{
    // exchange gives back the old value, so of several threads finding the change at once only one
    // reports it.
    if (!changed_.exchange(true))
        ReportMountProblem(path_ + " " + why + " since it was mounted: every read fails with EIO (" +
                           std::strerror(EIO) + "); unmount with fusermount3 -u");
    return false;
}

bool HeldArchive::StillTheSame() const
{
    if (changed_.load(std::memory_order_relaxed))
        return false;
    struct stat status;
    if (fstat(descriptor_, &status) != 0 || !SameIdentity(IdentityOf(status), identity_))
        return Changed("has changed");
    // The descriptor goes on naming the opened file even when the path leads elsewhere, so the
    // path needs its own look.
    if (stat(path_.c_str(), &status) != 0)
        return Changed(errno == ENOENT ? "has been removed" : "can no longer be reached");
    if (!SameIdentity(IdentityOf(status), identity_))
        return Changed("has been replaced or changed");
    return true;
}

bool HeldArchive::Read(uint64_t offset, uint32_t size, uint8_t *out) const
{
    // A change while the bytes are read must not let them through either.
    return StillTheSame() && ReadUnchecked(offset, size, out) && StillTheSame();
}

bool HeldArchive::ReadUnchecked(uint64_t offset, uint32_t size, uint8_t *out) const
{
    // Subtracting after the first test cannot wrap, as offset + size could. In a file of 100
    // bytes, offset 90 with size 20 fails because 20 > 10.
    if (offset > uint64_t(identity_.size) || size > uint64_t(identity_.size) - offset)
        return false;
    uint32_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's shared position alone, so threads do not disturb each
        // other; a short read continues at offset + done.
        const ssize_t got = pread(descriptor_, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, which fails too, with out possibly part filled.
        if (got <= 0)
            return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}
