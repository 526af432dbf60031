// A progress line for long runs of zelpine-pack: "unpacking 1200 of 110000
// entries", on the standard error and only when it is a terminal and the
// run is not quiet, redrawn at most ten times a second and cleared when the
// work ends, so that it never mixes with the report or with a pipe's bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "roundtrip/run_console.h"

class ProgressLine final : public RunProgress {
public:
    // what: "unpacking", "repacking", ...; unit: "entries", "files".
    ProgressLine(std::string what, uint64_t total, std::string unit = "entries");
    ~ProgressLine() override;
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Counts done more items; safe from any thread.
    void Advance(uint64_t done = 1) override;
    // Removes the line from the screen (before printing anything else).
    void Clear() override;

private:
    void Draw(uint64_t done);

    const std::string what_;
    const std::string unit_;
    const uint64_t total_;
    const bool shown_;
    std::atomic<uint64_t> done_{0};
    std::mutex drawLock_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    size_t width_ = 0;  // characters of the line on the screen
};
