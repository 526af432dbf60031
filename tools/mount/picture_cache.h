// Pictures made for the mount (PNG or BMP files), kept while they fit in a
// fixed budget of bytes, the least recently used given up first. Pictures
// larger than the whole budget are kept too, but only the last two, so
// that reading one in pieces does not make it again for every piece. Safe
// from many threads.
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
    struct Large {
        uint32_t key;
        EncodedBytes bytes;
    };
    Large large_[2];  // the last one first
};
