// What the files of a mount hold: an entry's stored bytes, read from the
// held archive when asked for, or a picture made from them (the BMP file the
// plug-in delivers, or a PNG), made when first needed and kept in a bounded
// cache. A picture's size is known once it has been made, and kept. Whether
// a picture decodes is settled before (CheckPicture): making one fails only
// when memory runs out (ENOMEM, that request alone) or the archive changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/mount/held_archive.h"
#include "tools/mount/picture_cache.h"

// A listing makes the sizes of the pictures of up to this many pixels (as
// their BMP's bytes): every game picture, and little memory per thread.
constexpr uint32_t kListedPicturePixels = 4 << 20;

enum class ContentForm : uint8_t {
    Stored,  // the entry's stored bytes
    Bitmap,  // the BMP file of bitmapSize bytes that the plug-in delivers
    Png,     // an 8-bit indexed PNG of the picture
};

struct MountContent {
    uint32_t position;
    uint32_t storedSize;
    // Bitmap: the size, as the directory gives it. Png: the picture's BMP
    // size all the same, for the memory making it takes.
    uint32_t bitmapSize;
    ContentForm form;
    // How messages name a picture (stored bytes have nothing to say): its
    // place in the view's pool of labels, one block, so that no small
    // allocation per entry outlives the reading of the directory.
    uint32_t labelLength = 0;
    uint64_t labelAt = 0;
};

// Adds label to the pool and notes its place in content.
void SetLabel(MountContent *content, std::string *pool, const std::string &label);

// Makes the PNG file of an image entry from its stored bytes; false when
// the picture does not decode.
using PngMaker = bool (*)(const std::vector<uint8_t> &stored, std::vector<uint8_t> *png);

// The BMP file the plug-in delivers for an image entry of bitmapSize bytes;
// false when the plug-in would refuse it.
bool MakePluginBitmap(const uint8_t *stored, uint32_t storedSize, uint32_t bitmapSize, std::vector<uint8_t> *bmp);

class MountFiles {
public:
    MountFiles(const HeldArchive *archive, std::vector<MountContent> contents, std::string labels,
               size_t cacheBudget, PngMaker makePng);

    size_t Count() const { return contents_.size(); }
    const MountContent &Content(uint32_t k) const { return contents_[k]; }
    std::string Label(uint32_t k) const { return labels_.substr(contents_[k].labelAt, contents_[k].labelLength); }
    size_t CacheBudget() const { return cache_.Budget(); }
    bool StillTheArchive() const { return archive_->StillTheSame(); }

    // The file's size: 0 and *size, or an errno value (EIO, ENOMEM). A
    // picture not made yet is made.
    int SizeOf(uint32_t k, uint64_t *size);
    // The file's size when it is known without making anything.
    bool KnownSize(uint32_t k, uint64_t *size) const;

    // Makes sure of the sizes of many files at once, the pictures among
    // them of up to kListedPicturePixels made on several threads (one fewer
    // than the processors, shared by every caller at once, besides the
    // caller's own); larger ones are left to their first use.
    void LearnSizes(const std::vector<uint32_t> &contents);

    // A picture's bytes, or null when file k shows stored bytes, which are
    // read from the archive at each read (ReadStored). 0 or an errno value.
    int PictureBytes(uint32_t k, EncodedBytes *picture);

    // The whole file's bytes, whatever it shows: 0 or an errno value.
    // Stored bytes are read without asking whether the archive is still
    // the same: the caller asks once it has read all it wants.
    int WholeFileUnchecked(uint32_t k, EncodedBytes *bytes);

    // Reads stored bytes of file k: up to size bytes at offset into out,
    // *got of them (fewer only at the end). 0 or EIO.
    int ReadStored(uint32_t k, uint64_t offset, size_t size, uint8_t *out, size_t *got);

private:
    // What file k shows: a picture not made yet and whose size is not known
    // yet, one made, or stored bytes.
    enum class Shown : uint8_t { Unknown, Picture, Stored };

    int MakePicture(uint32_t k, EncodedBytes *picture);
    int MakePictureOnce(uint32_t k, EncodedBytes *picture);
    bool ShowsStored(uint32_t k) const;
    bool Settled(uint32_t k, uint64_t *size, int *error) const;

    const HeldArchive *archive_;
    std::vector<MountContent> contents_;
    std::string labels_;
    PictureCache cache_;
    PngMaker makePng_;
    // Per file: its size once known, and what it shows.
    std::unique_ptr<std::atomic<uint64_t>[]> sizes_;
    std::unique_ptr<std::atomic<Shown>[]> shown_;
    // Pictures are made under one of these, by file, so that two readers
    // of one picture do not both make it.
    static constexpr size_t kMakingLocks = 64;
    std::mutex making_[kMakingLocks];
    // Threads making pictures' sizes for listings, all listings together.
    std::atomic<unsigned> sizeHelpers_{0};
};
