/*
 * Counts finished work from many threads and shows it as one line redrawn in place on the standard
 * error. Advance() adds to an atomic counter and lets Draw() print the sum; the mutex covers the
 * state of the screen, which is the time of the last drawing and the width. Clear() blanks the
 * line, and the destructor does the same.
 */
#include "tools/pack/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/pack/pack_common.h"

namespace {

bool StandardErrorIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Fewer items than this finish before a line would help.
constexpr uint64_t kShownFrom = 200;

}  // namespace

ProgressLine::ProgressLine(std::string what, uint64_t total, std::string unit)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total),
      shown_(total >= kShownFrom && !Quiet() && StandardErrorIsTerminal())
{
}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Advance(uint64_t done)
{
    const uint64_t now = done_.fetch_add(done, std::memory_order_relaxed) + done;
    if (shown_)
        Draw(now);
}

void ProgressLine::Draw(uint64_t done)
{
    const std::unique_lock<std::mutex> hold(drawLock_, std::try_to_lock);
    if (!hold.owns_lock())
        return;  // another thread is drawing: this count shows next time
    const auto now = std::chrono::steady_clock::now();
    // The first count after construction or Clear(), and the final one, are exempt from the 100 ms
    // limit.
    if (width_ != 0 && done < total_ && now - lastDrawn_ < std::chrono::milliseconds(100))
        return;
    lastDrawn_ = now;
    const std::string text = what_ + " " + std::to_string(done) + " of " + std::to_string(total_) + " " + unit_;
    // Spaces cover the tail of a longer previous line: 30 characters over 34 leave 4 to blank.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), width_ > text.size() ? static_cast<int>(width_ - text.size()) : 0,
                 "");
    std::fflush(stderr);
    width_ = text.size();
}

void ProgressLine::Clear()
{
    const std::lock_guard<std::mutex> hold(drawLock_);
    if (width_ == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}
