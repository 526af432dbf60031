// Pictures made for the mount (PNG or BMP files), kept while they fit in a
// fixed budget of bytes, the least recently used given up first. The budget
// is honest whatever the number of readers: every picture's bytes count
// against it for as long as anyone holds them (kept, being handed to a
// reader, or being made, through a Reservation), and kept pictures are
// given up until what is held fits. Only pictures in flight, one per thread
// that makes or reads one, can take it beyond the budget. Safe from many
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

using EncodedBytes = std::shared_ptr<const std::vector<uint8_t>>;

constexpr size_t kDefaultPictureCacheMiB = 64;

class PictureCache {
public:
    explicit PictureCache(size_t budget) : budget_(budget), held_(std::make_shared<std::atomic<size_t>>(0)) {}
    PictureCache(const PictureCache &) = delete;
    PictureCache &operator=(const PictureCache &) = delete;

    // Bytes made for a picture, counted as held until the last copy of the
    // pointer goes.
    EncodedBytes Adopt(std::vector<uint8_t> bytes);

    EncodedBytes Find(uint32_t key);
    // Kept when it fits the budget with everything else held; others kept
    // are given up, the oldest first, until all that is held fits.
    void Keep(uint32_t key, const EncodedBytes &bytes);

    // Working memory of a picture being made, held until this goes.
    class Reservation {
    public:
        Reservation(std::shared_ptr<std::atomic<size_t>> held, size_t bytes) : held_(std::move(held)), bytes_(bytes)
        {
            held_->fetch_add(bytes_);
        }
        ~Reservation() { held_->fetch_sub(bytes_); }
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;

    private:
        std::shared_ptr<std::atomic<size_t>> held_;
        size_t bytes_;
    };
    std::unique_ptr<Reservation> Reserve(size_t bytes);

    size_t Budget() const { return budget_; }
    // Bytes of pictures alive: kept, handed out, or reserved.
    size_t Held() const { return held_->load(); }
    // Bytes of the pictures kept.
    size_t Used();

private:
    // Gives up kept pictures, the oldest first, until what is held fits.
    void MakeRoomLocked();

    struct Kept {
        EncodedBytes bytes;
        std::list<uint32_t>::iterator age;
    };
    const size_t budget_;
    std::shared_ptr<std::atomic<size_t>> held_;
    std::mutex lock_;
    size_t used_ = 0;
    std::list<uint32_t> ages_;  // most recently used first
    std::unordered_map<uint32_t, Kept> kept_;
};
