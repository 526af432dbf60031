// The FUSE requests of a mount, answered from its tree and its files: a
// read-only file system whose every node lives as long as the mount.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include "tools/mount/archive_watch.h"
#include "tools/mount/folder_prefetch.h"
#include "tools/mount/mount_files.h"
#include "tools/mount/mount_tree.h"

struct MountedView {
    const MountTree *tree;
    MountFiles *files;
    struct stat archiveStatus;  // the times, owner and read permissions every node shows
    // Started once the session runs (after it has detached), stopped by the caller.
    fuse_session *session;
    FolderPrefetch *prefetch;
    ArchiveWatch *watch;
};

// The operations; each takes the MountedView as the session's user data.
const fuse_lowlevel_ops &MountOperations();
