/*
 * Hands out encoded pictures by key, with one mutex over all state. Find looks in the two large
 * slots, then in the map, moving a hit to the front of ages_; Keep drops pictures from the back
 * until the new one fits.
 */
#include "tools/mount/picture_cache.h"

EncodedBytes PictureCache::Find(uint32_t key)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Large &large : large_)
        if (large.bytes != nullptr && large.key == key)
            return large.bytes;
    const auto found = kept_.find(key);
    if (found == kept_.end())
        return nullptr;
    // splice moves the list node itself, so the iterator stored in kept_ stays valid.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.bytes;
}

void PictureCache::Keep(uint32_t key, EncodedBytes bytes)
{
    const size_t size = bytes->size();
    std::lock_guard<std::mutex> hold(lock_);
    if (size > budget_) {
        if (large_[0].bytes == nullptr || large_[0].key != key) {
            large_[1] = std::move(large_[0]);
            large_[0] = Large{key, std::move(bytes)};
        }
        return;
    }
    if (kept_.count(key) != 0)
        return;
    // This ends, as size is at most budget_ and used_ falls to 0 at the latest.
    while (used_ + size > budget_) {
        const uint32_t oldest = ages_.back();
        ages_.pop_back();
        const auto victim = kept_.find(oldest);
        used_ -= victim->second.bytes->size();
        kept_.erase(victim);
    }
    ages_.push_front(key);
    kept_.emplace(key, Kept{std::move(bytes), ages_.begin()});
    used_ += size;
}

size_t PictureCache::Used()
{
    std::lock_guard<std::mutex> hold(lock_);
    return used_;
}
