// The FUSE requests of a mount, answered from its tree and its files: a
// read-only file system whose every node lives as long as the mount.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include "tools/mount/mount_files.h"
#include "tools/mount/mount_tree.h"

struct MountedView {
    MountTree tree;
    MountFiles *files;
    struct stat archiveStatus;  // the times, owner and read permissions every node shows
};

// The operations; each takes the MountedView as the session's user data.
const fuse_lowlevel_ops &MountOperations();
