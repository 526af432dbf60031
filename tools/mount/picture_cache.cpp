#include "tools/mount/picture_cache.h"

#include <utility>

EncodedBytes PictureCache::Adopt(std::vector<uint8_t> bytes)
{
    const size_t size = bytes.size();
    auto *owned = new std::vector<uint8_t>(std::move(bytes));
    held_->fetch_add(size);
    // The count is shared with the deleter, which may run after the cache is
    // gone; should the pointer's own allocation fail, the deleter runs too.
    std::shared_ptr<std::atomic<size_t>> held = held_;
    return EncodedBytes(owned, [held, size](const std::vector<uint8_t> *gone) {
        held->fetch_sub(size);
        delete gone;
    });
}

EncodedBytes PictureCache::Find(uint32_t key)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = kept_.find(key);
    if (found == kept_.end())
        return nullptr;
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.bytes;
}

void PictureCache::MakeRoomLocked()
{
    while (held_->load() > budget_ && !ages_.empty()) {
        const auto victim = kept_.find(ages_.back());
        ages_.pop_back();
        used_ -= victim->second.bytes->size();
        // Bytes a reader still holds stay counted until it lets go of them.
        kept_.erase(victim);
    }
}

void PictureCache::Keep(uint32_t key, const EncodedBytes &bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (bytes->size() > budget_ || kept_.count(key) != 0)
        return;
    const auto kept = kept_.emplace(key, Kept{bytes, {}}).first;
    try {
        ages_.push_front(key);
    } catch (...) {
        kept_.erase(kept);
        throw;
    }
    kept->second.age = ages_.begin();
    used_ += bytes->size();
    MakeRoomLocked();
}

std::unique_ptr<PictureCache::Reservation> PictureCache::Reserve(size_t bytes)
{
    auto reservation = std::make_unique<Reservation>(held_, bytes);
    std::lock_guard<std::mutex> hold(lock_);
    MakeRoomLocked();
    return reservation;
}

size_t PictureCache::Used()
{
    std::lock_guard<std::mutex> hold(lock_);
    return used_;
}
