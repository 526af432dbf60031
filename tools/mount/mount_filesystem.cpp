#include "tools/mount/mount_filesystem.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Nothing in the tree ever changes: what the kernel learns it may keep.
// (A changed archive fails every read, whatever the kernel remembers.)
constexpr double kKeepForSeconds = 24 * 60 * 60;
constexpr unsigned kPrefetchThreads = 4;

MountedView &View(fuse_req_t request) { return *static_cast<MountedView *>(fuse_req_userdata(request)); }

// The node of an inode number, or kNoNode for one that is not ours.
uint32_t NodeOf(const MountedView &view, fuse_ino_t inode)
{
    return inode >= 1 && inode <= view.tree->nodes.size() ? static_cast<uint32_t>(inode - 1) : kNoNode;
}

// A node's attributes: 0 or an errno value. Unless told to make it, a
// picture not made yet gives EAGAIN.
int AttributesOf(MountedView &view, uint32_t node, struct stat *attributes, bool make = true)
{
    const MountNode &n = view.tree->nodes[node];
    const struct stat &archive = view.archiveStatus;
    *attributes = {};
    attributes->st_ino = node + 1;
    attributes->st_uid = archive.st_uid;
    attributes->st_gid = archive.st_gid;
    attributes->st_atim = archive.st_atim;
    attributes->st_mtim = archive.st_mtim;
    attributes->st_ctim = archive.st_ctim;
    attributes->st_blksize = 4096;
    // Whoever may read the archive may read every file in it.
    const mode_t readable = archive.st_mode & 0444;
    if (n.isFolder) {
        attributes->st_mode = S_IFDIR | readable | (readable >> 2);
        attributes->st_nlink = 2 + n.subfolders;
        attributes->st_size = 4096;
    } else {
        attributes->st_mode = S_IFREG | readable;
        attributes->st_nlink = 1;
        uint64_t size = 0;
        const int error = make ? view.files->SizeOf(n.first, &size) : view.files->KnownSize(n.first, &size) ? 0 : EAGAIN;
        if (error != 0)
            return error;
        attributes->st_size = static_cast<off_t>(size);
    }
    attributes->st_blocks = (attributes->st_size + 511) / 512;
    return 0;
}

int EntryOf(MountedView &view, uint32_t node, fuse_entry_param *entry, bool make = true)
{
    *entry = {};
    entry->ino = node + 1;
    entry->attr_timeout = kKeepForSeconds;
    entry->entry_timeout = kKeepForSeconds;
    return AttributesOf(view, node, &entry->attr, make);
}

void Initialise(void *data, fuse_conn_info *connection)
{
    MountedView &view = *static_cast<MountedView *>(data);
    // Reads come without opens.
    if (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT)
        connection->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    // Listings carry every entry's attributes, so that a listing with
    // sizes takes one request per folder, not one per file.
    if (connection->capable & FUSE_CAP_READDIRPLUS)
        connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    view.prefetch->Start(view.session, kPrefetchThreads);
    view.watch->Start(view.session);
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char *name)
{
    MountedView &view = View(request);
    const uint32_t folder = NodeOf(view, parent);
    if (folder == kNoNode || !view.tree->nodes[folder].isFolder) {
        fuse_reply_err(request, folder == kNoNode ? ENOENT : ENOTDIR);
        return;
    }
    const uint32_t node = FindChild(*view.tree, folder, name);
    if (node == kNoNode) {
        // Absent names may be remembered as absent too.
        fuse_entry_param none{};
        none.entry_timeout = kKeepForSeconds;
        fuse_reply_entry(request, &none);
        return;
    }
    fuse_entry_param entry;
    const int error = EntryOf(view, node, &entry);
    if (error != 0)
        fuse_reply_err(request, error);
    else
        fuse_reply_entry(request, &entry);
}

void GetAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info *)
{
    MountedView &view = View(request);
    const uint32_t node = NodeOf(view, inode);
    if (node == kNoNode) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    struct stat attributes;
    const int error = AttributesOf(view, node, &attributes);
    if (error != 0)
        fuse_reply_err(request, error);
    else
        fuse_reply_attr(request, &attributes, kKeepForSeconds);
}

void OpenFolder(fuse_req_t request, fuse_ino_t inode, fuse_file_info *file)
{
    MountedView &view = View(request);
    const uint32_t node = NodeOf(view, inode);
    if (node == kNoNode || !view.tree->nodes[node].isFolder) {
        fuse_reply_err(request, node == kNoNode ? ENOENT : ENOTDIR);
        return;
    }
    file->cache_readdir = 1;
    file->keep_cache = 1;
    fuse_reply_open(request, file);
}

// A listing: "." and ".." at offsets 0 and 1, then the children in name
// order; each entry's offset is that of the next.
void ReadFolder(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, bool withAttributes)
{
    MountedView &view = View(request);
    const uint32_t node = NodeOf(view, inode);
    if (node == kNoNode || !view.tree->nodes[node].isFolder) {
        fuse_reply_err(request, node == kNoNode ? ENOENT : ENOTDIR);
        return;
    }
    const MountNode &folder = view.tree->nodes[node];
    const uint32_t *children = view.tree->children.data() + folder.first;
    if (withAttributes && offset <= 2) {
        // The sizes of the folder's pictures, made at once on several threads.
        std::vector<uint32_t> contents;
        for (uint32_t i = 0; i < folder.count; ++i)
            if (!view.tree->nodes[children[i]].isFolder)
                contents.push_back(view.tree->nodes[children[i]].first);
        view.files->LearnSizes(contents);
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    for (uint64_t at = static_cast<uint64_t>(std::max<off_t>(offset, 0)); at < uint64_t{folder.count} + 2; ++at) {
        const uint32_t shown = at == 0 ? node : at == 1 ? (node == kRootNode ? node : folder.parent) : children[at - 2];
        const std::string name = at == 0 ? "." : at == 1 ? ".." : std::string(NodeName(*view.tree, shown));
        size_t added;
        if (withAttributes) {
            fuse_entry_param entry;
            if (at < 2 || EntryOf(view, shown, &entry, false) != 0) {
                // The name alone (a large picture not made yet among them):
                // the kernel asks for the rest when it needs it.
                entry = {};
                entry.attr.st_ino = shown + 1;
                entry.attr.st_mode = view.tree->nodes[shown].isFolder ? S_IFDIR : S_IFREG;
            }
            added = fuse_add_direntry_plus(request, buffer.data() + used, size - used, name.c_str(), &entry,
                                           static_cast<off_t>(at + 1));
        } else {
            struct stat attributes {};
            attributes.st_ino = shown + 1;
            attributes.st_mode = view.tree->nodes[shown].isFolder ? S_IFDIR : S_IFREG;
            added = fuse_add_direntry(request, buffer.data() + used, size - used, name.c_str(), &attributes,
                                      static_cast<off_t>(at + 1));
        }
        if (added > size - used)
            break;
        used += added;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void ReadFolderNames(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *)
{
    ReadFolder(request, inode, size, offset, false);
}

void ReadFolderPlus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *)
{
    ReadFolder(request, inode, size, offset, true);
}

// Files are never opened by the mount: told so once, the kernel reads them
// without an open request (and so without a release), keeping their pages,
// which the archive's watch drops should the archive change. Writing is
// refused by the kernel: the mount is read-only.
void Open(fuse_req_t request, fuse_ino_t, fuse_file_info *) { fuse_reply_err(request, ENOSYS); }

void Read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info *)
{
    MountedView &view = View(request);
    const uint32_t node = NodeOf(view, inode);
    if (node == kNoNode || view.tree->nodes[node].isFolder || offset < 0) {
        fuse_reply_err(request, node == kNoNode ? ENOENT : offset < 0 ? EINVAL : EISDIR);
        return;
    }
    const uint32_t content = view.tree->nodes[node].first;
    EncodedBytes picture;
    int error = view.files->PictureBytes(content, &picture);
    if (error == 0 && picture != nullptr) {
        const uint64_t from = std::min<uint64_t>(static_cast<uint64_t>(offset), picture->size());
        fuse_reply_buf(request, reinterpret_cast<const char *>(picture->data() + from),
                       std::min<uint64_t>(size, picture->size() - from));
    } else if (error == 0) {
        thread_local std::vector<uint8_t> buffer;
        if (buffer.size() < size)
            buffer.resize(size);
        size_t got = 0;
        error = view.files->ReadStored(content, static_cast<uint64_t>(offset), size, buffer.data(), &got);
        if (error == 0)
            fuse_reply_buf(request, reinterpret_cast<const char *>(buffer.data()), got);
    }
    if (error != 0) {
        fuse_reply_err(request, error);
        return;
    }
    view.prefetch->FileRead(node);  // answered already: throws nothing
}

void FileSystemStatus(fuse_req_t request, fuse_ino_t)
{
    const MountedView &view = View(request);
    struct statvfs status {};
    status.f_bsize = 4096;
    status.f_frsize = 4096;
    status.f_blocks = static_cast<fsblkcnt_t>((view.archiveStatus.st_size + 4095) / 4096);
    status.f_files = view.tree->nodes.size();
    status.f_namemax = 255;
    status.f_flag = ST_RDONLY;
    fuse_reply_statfs(request, &status);
}

// An operation whose exceptions end as an answer: memory running out fails
// that request with ENOMEM and a message, and the mount goes on. Every
// operation replies as its last step, so nothing has been answered yet when
// one throws.
template <auto Answer>
struct Guarded;

template <typename... Arguments, void (*Answer)(fuse_req_t, Arguments...)>
struct Guarded<Answer> {
    static void Operation(fuse_req_t request, Arguments... arguments)
    {
        try {
            Answer(request, arguments...);
        } catch (const std::bad_alloc &) {
            ReportMountProblem(std::string("out of memory answering a request; it fails with ENOMEM (") +
                               std::strerror(ENOMEM) + ")");
            fuse_reply_err(request, ENOMEM);
        } catch (const std::exception &problem) {
            ReportMountProblem(std::string("a request failed with EIO: ") + problem.what());
            fuse_reply_err(request, EIO);
        }
    }
};

void GuardedInitialise(void *data, fuse_conn_info *connection)
{
    try {
        Initialise(data, connection);
    } catch (const std::exception &problem) {
        // Without the prefetch or the watch the mount still answers; a
        // changed archive is still caught at every read.
        ReportMountProblem(std::string("cannot start the mount's helper threads: ") + problem.what());
    }
}

fuse_lowlevel_ops MakeOperations()
{
    fuse_lowlevel_ops operations{};
    operations.init = GuardedInitialise;
    operations.lookup = Guarded<Lookup>::Operation;
    operations.getattr = Guarded<GetAttributes>::Operation;
    operations.opendir = Guarded<OpenFolder>::Operation;
    operations.readdir = Guarded<ReadFolderNames>::Operation;
    operations.readdirplus = Guarded<ReadFolderPlus>::Operation;
    operations.open = Guarded<Open>::Operation;
    operations.read = Guarded<Read>::Operation;
    operations.statfs = Guarded<FileSystemStatus>::Operation;
    return operations;
}

}  // namespace

const fuse_lowlevel_ops &MountOperations()
{
    static const fuse_lowlevel_ops operations = MakeOperations();
    return operations;
}
