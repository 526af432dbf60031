// Reading a folder's files one after the other, as find, grep -r, a
// thumbnailer or a viewer's next-picture key do: once one file of a folder
// is read, the folder's other small files are handed to the kernel's page
// cache ahead of time, so that their reads need no request to the mount.
// Each folder is prefetched once; pages the kernel drops are read as usual.
#pragma once

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tools/mount/mount_files.h"
#include "tools/mount/mount_tree.h"

// Files larger than this are left to ordinary reads, and a folder hands
// over at most kFolderPrefetchBudget bytes, each thread holding no more
// than about 2 * kLargestPrefetchedFile of them at a time.
constexpr uint64_t kLargestPrefetchedFile = 1 << 20;
constexpr uint64_t kFolderPrefetchBudget = 64 << 20;

class FolderPrefetch {
public:
    FolderPrefetch(const MountTree *tree, MountFiles *files);
    ~FolderPrefetch() { Stop(); }
    FolderPrefetch(const FolderPrefetch &) = delete;
    FolderPrefetch &operator=(const FolderPrefetch &) = delete;

    void Start(fuse_session *session, unsigned threads);
    void Stop();

    // File node has been read.
    void FileRead(uint32_t node) noexcept;

    // Held shared by every hand-over, and exclusively by whoever drops the
    // kernel's pages, so that no hand-over slips in behind that.
    std::shared_mutex &HandOverLock() { return handOver_; }

private:
    struct Job {
        uint32_t folder;
        uint32_t from;   // child index
        uint32_t count;  // children
    };
    void QueueFolder(uint32_t node);
    void Work();
    void Prefetch(const Job &job);
    void HandOver(const std::vector<std::pair<uint32_t, EncodedBytes>> &read);

    const MountTree *tree_;
    MountFiles *files_;
    fuse_session *session_ = nullptr;
    std::unique_ptr<std::atomic<bool>[]> started_;     // per node: its folder's prefetch
    std::unique_ptr<std::atomic<uint64_t>[]> handed_;  // per node: bytes its folder has handed over
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::shared_mutex handOver_;
};
