/*
 * Turns the archive's entries into the files the mount shows: stored bytes are read straight from
 * the archive, pictures are decoded or encoded on demand and kept in a cache. Each entry has a
 * size and a state, both atomic, so that sizes can be answered without a lock. MakePicture is the
 * one place that builds a picture and settles its state; the size, whole-file and picture requests
 * all lead to it.
 */
#include "tools/mount/mount_files.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/result_codes.h"
#include "image/bitmap.h"
#include "image/ipf_layout.h"

bool MakePluginBitmap(const uint8_t *stored, uint32_t storedSize, uint32_t bitmapSize, std::vector<uint8_t> *bmp)
{
    IpfLayout layout;
    if (ReadImageLayout(stored, storedSize, bitmapSize, &layout) != SPI_SUCCESS)
        return false;
    std::vector<uint8_t> pixels(IpfPixelCount(layout));
    // The output is zeroed at its full size before the conversion writes into it. If the layout
    // cannot be read, bmp is left as it was.
    bmp->assign(bitmapSize, 0);
    return ConvertImageEntry(stored, storedSize, layout, pixels.data(), bmp->data()) == SPI_SUCCESS;
}

MountFiles::MountFiles(const HeldArchive *archive, std::vector<MountContent> contents, size_t cacheBudget,
                       PngMaker makePng)
    : archive_(archive),
      contents_(std::move(contents)),
      cache_(cacheBudget),
      makePng_(makePng),
      sizes_(new std::atomic<uint64_t>[contents_.size()]),
      shown_(new std::atomic<Shown>[contents_.size()])
{
    for (size_t k = 0; k < contents_.size(); ++k) {
        const MountContent &content = contents_[k];
        // The length of a PNG is not known until it has been made, so such an entry starts as
        // Unknown; the other forms have their size from the start.
        const bool knownNow = content.form != ContentForm::Png;
        const bool stored = content.form == ContentForm::Stored || content.form == ContentForm::Refused;
        sizes_[k].store(stored ? content.storedSize : content.bitmapSize);
        shown_[k].store(!knownNow                                  ? Shown::Unknown
                        : content.form == ContentForm::Refused ? Shown::Refused
                        : stored                               ? Shown::Stored
                                                               : Shown::Picture);
    }
}

bool MountFiles::Settled(uint32_t k, uint64_t *size, int *error) const
{
    // Pairs with the release stores in MakePicture: whoever sees Picture here also sees the size
    // stored before it.
    const Shown shown = shown_[k].load(std::memory_order_acquire);
    if (shown == Shown::Unknown)
        return false;
    *size = sizes_[k].load(std::memory_order_relaxed);
    *error = 0;
    return true;
}

int MountFiles::SizeOf(uint32_t k, uint64_t *size)
{
    int error = 0;
    if (Settled(k, size, &error))
        return error;
    EncodedBytes picture;
    // The price of the first size question is making the whole picture, which is then offered to
    // the cache for the reads that follow.
    error = MakePicture(k, &picture);
    if (error != 0)
        return error;
    *size = sizes_[k].load(std::memory_order_relaxed);
    return 0;
}

int MountFiles::MakePicture(uint32_t k, EncodedBytes *picture)
{
    // Requests for the same entry share a lock, so the second waits and can then find the first
    // one's picture in the cache. Entries with the same remainder also wait for each other.
    std::lock_guard<std::mutex> hold(making_[k % kMakingLocks]);
    if ((*picture = cache_.Find(k)) != nullptr)
        return 0;
    // A picture that failed once is not decoded again, so its message is written once.
    const Shown before = shown_[k].load(std::memory_order_acquire);
    if (before == Shown::Refused)
        return EIO;
    const MountContent &content = contents_[k];
    std::vector<uint8_t> stored(content.storedSize);
    // A failed read does not mark the entry Refused, since it says nothing about the picture
    // itself.
    if (!archive_->Read(content.position, content.storedSize, stored.data()))
        return EIO;
    auto made = std::make_shared<std::vector<uint8_t>>();
    const bool decoded = content.form == ContentForm::Png
                             ? makePng_(stored.data(), content.storedSize, made.get())
                             : MakePluginBitmap(stored.data(), content.storedSize, content.bitmapSize, made.get());
    if (!decoded) {
        ReportMountProblem(content.label + ": the picture does not decode; every read fails with EIO, as the "
                                           "plug-in refuses to deliver it");
        shown_[k].store(Shown::Refused, std::memory_order_release);
        return EIO;
    }
    // The size must be stored before the state, or a reader could take the new state with the old
    // size.
    sizes_[k].store(made->size(), std::memory_order_relaxed);
    shown_[k].store(Shown::Picture, std::memory_order_release);
    *picture = made;
    // The caller's share is taken above, before the move empties made.
    cache_.Keep(k, std::move(made));
    return 0;
}

void MountFiles::LearnSizes(const std::vector<uint32_t> &list)
{
    std::vector<uint32_t> unknown;
    uint64_t size = 0;
    int error = 0;
    for (const uint32_t k : list)
        if (!Settled(k, &size, &error))
            unknown.push_back(k);
    // The calling thread counts as one: 5 unknown entries on 8 processors give 2 threads, so one
    // helper starts. With a single entry the result is 0 and the caller does it alone.
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), unknown.size() / 2);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The shared counter gives each entry to exactly one thread. A failure is not passed on
        // and does not stop the others.
        for (size_t i; (i = next.fetch_add(1)) < unknown.size();) {
            EncodedBytes picture;
            MakePicture(unknown[i], &picture);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
}

// Success with a null picture means the entry is stored as it is, and its bytes are to be read
// with ReadStored.
int MountFiles::PictureBytes(uint32_t k, EncodedBytes *picture)
{
    *picture = nullptr;
    // Asked before the cache is, so a picture made earlier is not delivered once the archive has
    // changed.
    if (!archive_->StillTheSame() || contents_[k].form == ContentForm::Refused)
        return EIO;
    if (contents_[k].form == ContentForm::Stored)
        return 0;
    return MakePicture(k, picture);
}

// The caller must check the archive after collecting its files and before using them, as stored
// entries are read here without that check.
int MountFiles::WholeFileUnchecked(uint32_t k, EncodedBytes *bytes)
{
    const MountContent &content = contents_[k];
    if (content.form == ContentForm::Refused)
        return EIO;
    if (content.form != ContentForm::Stored) {
        const int error = MakePicture(k, bytes);
        if (error != 0 || *bytes != nullptr)
            return error;
    }
    auto stored = std::make_shared<std::vector<uint8_t>>(content.storedSize);
    if (!archive_->ReadUnchecked(content.position, content.storedSize, stored->data()))
        return EIO;
    *bytes = std::move(stored);
    return 0;
}

int MountFiles::ReadStored(uint32_t k, uint64_t offset, size_t size, uint8_t *out, size_t *got)
{
    const MountContent &content = contents_[k];
    *got = 0;
    // A read at or past the end succeeds with 0 bytes, but still fails when the archive has
    // changed.
    if (offset >= content.storedSize)
        return archive_->StillTheSame() ? 0 : EIO;
    // The minimum is taken in 64 bits before narrowing. For an entry of 1000 bytes, a request for
    // 4096 at offset 900 becomes 100, which keeps the read out of the data after the entry.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, content.storedSize - offset));
    if (!archive_->Read(content.position + offset, count, out))
        return EIO;
    *got = count;
    return 0;
}
