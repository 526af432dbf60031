// Watching the held archive while it is mounted: the moment it changes, is
// replaced or is removed, the kernel is made to drop every page and
// attribute it keeps of the mount's files, so that every read comes to the
// mount again and fails there with EIO. Woken by the file system's own
// notices (inotify) on the archive and its folder, and once a second in
// any case, for file systems that give none.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <shared_mutex>
#include <thread>

#include "tools/mount/held_archive.h"
#include "tools/mount/mount_tree.h"

class ArchiveWatch {
public:
    ArchiveWatch(const HeldArchive *archive, const MountTree *tree, std::shared_mutex *handOverLock)
        : archive_(archive), tree_(tree), handOverLock_(handOverLock)
    {
    }
    ~ArchiveWatch() { Stop(); }
    ArchiveWatch(const ArchiveWatch &) = delete;
    ArchiveWatch &operator=(const ArchiveWatch &) = delete;

    void Start(fuse_session *session);
    void Stop();

private:
    void Watch();
    void DropKernelCopies();

    const HeldArchive *archive_;
    const MountTree *tree_;
    std::shared_mutex *handOverLock_;
    fuse_session *session_ = nullptr;
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
};
