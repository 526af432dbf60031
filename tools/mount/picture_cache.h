// Pictures encoded for the mount (PNG or BMP files), kept while they fit in
// a fixed budget of bytes, the least recently used given up first. A
// picture larger than the whole budget is never kept. Safe from many
// threads.
#pragma once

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
    explicit PictureCache(size_t budget) : budget_(budget) {}

    EncodedBytes Find(uint32_t key);
    void Keep(uint32_t key, EncodedBytes bytes);

    size_t Budget() const { return budget_; }
    size_t Used();

private:
    struct Kept {
        EncodedBytes bytes;
        std::list<uint32_t>::iterator age;
    };
    const size_t budget_;
    std::mutex lock_;
    size_t used_ = 0;
    std::list<uint32_t> ages_;  // most recently used first
    std::unordered_map<uint32_t, Kept> kept_;
};
