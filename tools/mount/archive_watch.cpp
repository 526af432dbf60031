/*
 * Runs one thread that sleeps in poll on a stop pipe and an inotify descriptor and, unless told to
 * stop, asks the held archive after each wake-up or timeout whether it is still the file that was
 * mounted. The notices only shorten the wait; StillTheSame alone decides. On the first no, the
 * thread invalidates the kernel's copies and ends. Stop wakes it through the pipe, joins it and
 * only then closes the pipe.
 */
#include "tools/mount/archive_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr int kCheckEveryMilliseconds = 1000;

}  // namespace

void ArchiveWatch::Start(fuse_session *session)
{
    session_ = session;
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    watcher_ = std::thread([this] {
        try {
            Watch();
        } catch (const std::exception &problem) {
            // Every read still checks the archive; only the kernel's copies are not dropped.
            ReportMountProblem(std::string("the archive's watch stopped: ") + problem.what());
        }
    });
}

void ArchiveWatch::Stop()
{
    if (watcher_.joinable()) {
        const char stop = 1;
        (void)!write(stopPipe_[1], &stop, 1);
        watcher_.join();
    }
    for (int &end : stopPipe_) {
        if (end >= 0)
            close(end);
        // With -1 here a second Stop, such as the destructor's, closes nothing twice.
        end = -1;
    }
}

void ArchiveWatch::Watch()
{
    const int notices = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notices >= 0) {
        const std::string &path = archive_->Path();
        // The slash is kept: "/a/b" gives "/a/", and "/b" gives "/".
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        inotify_add_watch(notices, path.c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
        inotify_add_watch(notices, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
    for (;;) {
        pollfd waiting[2] = {{stopPipe_[0], POLLIN, 0}, {notices, POLLIN, 0}};
        const int ready = poll(waiting, notices >= 0 ? 2 : 1, kCheckEveryMilliseconds);
        if (ready > 0 && (waiting[0].revents & POLLIN) != 0)
            break;
        if (ready > 0 && (waiting[1].revents & POLLIN) != 0) {
            char events[4096];
            // Drained until read fails, or poll would return at once for the old events.
            while (read(notices, events, sizeof events) > 0) {
            }
        }
        if (!archive_->StillTheSame()) {
            DropKernelCopies();
            break;
        }
    }
    if (notices >= 0)
        close(notices);
}

void ArchiveWatch::DropKernelCopies()
{
    // Waits for hand-overs holding the lock shared; one already past its check could otherwise
    // store pages after the drop.
    std::unique_lock<std::shared_mutex> hold(*handOverLock_);
    for (uint32_t node = 0; node < tree_->nodes.size(); ++node)
        if (!tree_->nodes[node].isFolder)
            fuse_lowlevel_notify_inval_inode(session_, node + 1, 0, 0);
}
