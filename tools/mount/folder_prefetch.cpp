#include "tools/mount/folder_prefetch.h"

#include <algorithm>
#include <new>

namespace {

// A folder's children are handed over in pieces of this many, on several
// threads, starting with the file read.
constexpr uint32_t kChildrenPerJob = 32;

}  // namespace

FolderPrefetch::FolderPrefetch(const MountTree *tree, MountFiles *files)
    : tree_(tree),
      files_(files),
      started_(new std::atomic<bool>[tree->nodes.size()]),
      handed_(new std::atomic<uint64_t>[tree->nodes.size()])
{
    for (size_t node = 0; node < tree->nodes.size(); ++node) {
        started_[node].store(false);
        handed_[node].store(0);
    }
}

void FolderPrefetch::Start(fuse_session *session, unsigned threads)
{
    session_ = session;
    for (unsigned t = 0; t < threads; ++t)
        workers_.emplace_back([this] { Work(); });
}

void FolderPrefetch::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
}

void FolderPrefetch::FileRead(uint32_t node) noexcept
{
    try {
        QueueFolder(node);
    } catch (const std::exception &) {
        // No memory for the folder's jobs: its files are read as usual.
    }
}

void FolderPrefetch::QueueFolder(uint32_t node)
{
    const uint32_t folder = tree_->nodes[node].parent;
    if (workers_.empty() || started_[folder].exchange(true))
        return;
    const MountNode &n = tree_->nodes[folder];
    const uint32_t *children = tree_->children.data() + n.first;
    const uint32_t at = static_cast<uint32_t>(std::find(children, children + n.count, node) - children);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        // From the file read to the end, then the ones before it.
        for (uint32_t from = at; from < n.count; from += kChildrenPerJob)
            jobs_.push_back(Job{folder, from, std::min(kChildrenPerJob, n.count - from)});
        for (uint32_t from = 0; from < at; from += kChildrenPerJob)
            jobs_.push_back(Job{folder, from, std::min(kChildrenPerJob, at - from)});
    }
    wake_.notify_all();
}

void FolderPrefetch::Work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        try {
            Prefetch(job);
        } catch (const std::bad_alloc &) {
            // What was not handed over is read as usual.
            ReportMountProblem("out of memory reading a folder ahead; its files are read as they are asked for");
        }
    }
}

void FolderPrefetch::Prefetch(const Job &job)
{
    const uint32_t *children = tree_->children.data() + tree_->nodes[job.folder].first;
    std::vector<std::pair<uint32_t, EncodedBytes>> read;
    uint64_t readBytes = 0;
    for (uint32_t i = job.from; i < job.from + job.count; ++i) {
        const MountNode &child = tree_->nodes[children[i]];
        uint64_t size = 0;
        if (child.isFolder || files_->SizeOf(child.first, &size) != 0 || size == 0 ||
            size > kLargestPrefetchedFile)
            continue;
        if (handed_[job.folder].fetch_add(size) + size > kFolderPrefetchBudget)
            break;  // the folder's budget is spent
        EncodedBytes bytes;
        if (files_->WholeFileUnchecked(child.first, &bytes) != 0)
            break;  // cannot be read: left to the reads, which say why
        read.emplace_back(children[i], std::move(bytes));
        // What a thread holds to hand over stays small.
        if ((readBytes += size) >= kLargestPrefetchedFile) {
            HandOver(read);
            read.clear();
            readBytes = 0;
        }
    }
    HandOver(read);
}

void FolderPrefetch::HandOver(const std::vector<std::pair<uint32_t, EncodedBytes>> &read)
{
    // Handed over only when they are the archive's still.
    std::shared_lock<std::shared_mutex> hold(handOver_);
    if (read.empty() || !files_->StillTheArchive())
        return;
    for (const auto &[node, bytes] : read) {
        fuse_bufvec buffer{};
        buffer.count = 1;
        buffer.buf[0].size = bytes->size();
        buffer.buf[0].mem = const_cast<uint8_t *>(bytes->data());
        buffer.buf[0].fd = -1;
        // The kernel refuses files it does not know (yet): they are read as usual.
        fuse_lowlevel_notify_store(session_, node + 1, 0, &buffer, fuse_buf_copy_flags{});
    }
}
