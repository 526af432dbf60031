/*
 * Gives mounted files their sizes and bytes by index: stored bytes are read from the archive at
 * each request, pictures are decoded on first need and handed out through the cache. Two atomic
 * arrays run parallel to contents_: the size is written first and the state after it with release,
 * so whoever sees a settled state by acquire sees its size too. A PNG starts as Unknown and
 * settles as a picture or, when it does not decode, as stored bytes. MakePicture may therefore
 * succeed with a null picture, which tells its caller to read stored bytes.
 */
#include "tools/mount/mount_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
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
    bmp->assign(bitmapSize, 0);
    return ConvertImageEntry(stored, storedSize, layout, pixels.data(), bmp->data()) == SPI_SUCCESS;
}

void SetLabel(MountContent *content, std::string *pool, const std::string &label)
{
    // Taken before the append: with 3 characters in the pool, the label "de" gets place 3 and
    // length 2, which Label later cuts out with substr(3, 2).
    content->labelAt = pool->size();
    content->labelLength = static_cast<uint32_t>(label.size());
    *pool += label;
}

// Members are initialised in the order of their declaration, so contents_ is filled before sizes_
// and shown_ take their length from it; the parameter has been moved from by then.
MountFiles::MountFiles(const HeldArchive *archive, std::vector<MountContent> contents, std::string labels,
                       size_t cacheBudget, PngMaker makePng)
    : archive_(archive),
      contents_(std::move(contents)),
      labels_(std::move(labels)),
      cache_(cacheBudget),
      makePng_(makePng),
      sizes_(new std::atomic<uint64_t>[contents_.size()]),
      shown_(new std::atomic<Shown>[contents_.size()])
{
    for (size_t k = 0; k < contents_.size(); ++k) {
        const MountContent &content = contents_[k];
        const bool stored = content.form == ContentForm::Stored;
        // For a PNG this is only a filler: Settled gives out no size while the state is Unknown.
        sizes_[k].store(stored ? content.storedSize : content.bitmapSize);
        // A PNG's size is known once it is made.
        shown_[k].store(content.form == ContentForm::Png ? Shown::Unknown : stored ? Shown::Stored : Shown::Picture);
    }
}

bool MountFiles::ShowsStored(uint32_t k) const
{
    return contents_[k].form == ContentForm::Stored || shown_[k].load(std::memory_order_acquire) == Shown::Stored;
}

bool MountFiles::Settled(uint32_t k, uint64_t *size, int *error) const
{
    const Shown shown = shown_[k].load(std::memory_order_acquire);
    if (shown == Shown::Unknown)
        return false;
    *size = sizes_[k].load(std::memory_order_relaxed);
    *error = 0;
    return true;
}

bool MountFiles::KnownSize(uint32_t k, uint64_t *size) const
{
    int error = 0;
    return Settled(k, size, &error);
}

int MountFiles::SizeOf(uint32_t k, uint64_t *size)
{
    int error = 0;
    if (Settled(k, size, &error))
        return error;
    EncodedBytes picture;
    error = MakePicture(k, &picture);
    if (error != 0)
        return error;
    *size = sizes_[k].load(std::memory_order_relaxed);
    return 0;
}

int MountFiles::MakePicture(uint32_t k, EncodedBytes *picture)
{
    try {
        return MakePictureOnce(k, picture);
    } catch (const std::bad_alloc &) {
        // This request fails; the next one tries again.
        ReportMountProblem(Label(k) + ": out of memory making its picture; that read fails with ENOMEM (" +
                           std::strerror(ENOMEM) + ")");
        return ENOMEM;
    }
}

int MountFiles::MakePictureOnce(uint32_t k, EncodedBytes *picture)
{
    // Files 3 and 67 share lock 3, which costs waiting but nothing else. The cache is asked with
    // the lock held, so a reader who waited for the maker can find the picture it kept.
    std::lock_guard<std::mutex> hold(making_[k % kMakingLocks]);
    if ((*picture = cache_.Find(k)) != nullptr)
        return 0;
    const Shown before = shown_[k].load(std::memory_order_acquire);
    if (before == Shown::Stored)
        return 0;  // settled by an earlier maker: stored bytes, read as such
    const MountContent &content = contents_[k];
    // The stored bytes, the pixels and the file made of them, counted
    // against the cache's budget while they are made.
    const auto working = cache_.Reserve(size_t{content.storedSize} + 2 * size_t{content.bitmapSize});
    std::vector<uint8_t> stored(content.storedSize);
    if (!archive_->Read(content.position, content.storedSize, stored.data()))
        return EIO;
    std::vector<uint8_t> made;
    const bool decoded = content.form == ContentForm::Png
                             ? makePng_(stored, &made)
                             : MakePluginBitmap(stored.data(), content.storedSize, content.bitmapSize, &made);
    if (!decoded) {
        // A BMP's size was known from the start, so the file cannot turn into stored bytes of
        // another length. A PNG can, but only while the archive is unchanged: otherwise the
        // failure says nothing lasting about the picture.
        if (content.form != ContentForm::Png || !archive_->StillTheSame())
            return EIO;
        // Its size was not given out yet: the file shows the stored bytes.
        ReportMountProblem(Label(k) + ": the picture does not decode; it shows its stored bytes");
        sizes_[k].store(content.storedSize, std::memory_order_relaxed);
        shown_[k].store(Shown::Stored, std::memory_order_release);
        return 0;
    }
    sizes_[k].store(made.size(), std::memory_order_relaxed);
    shown_[k].store(Shown::Picture, std::memory_order_release);
    *picture = cache_.Adopt(std::move(made));
    cache_.Keep(k, *picture);
    return 0;
}

void MountFiles::LearnSizes(const std::vector<uint32_t> &list)
{
    std::vector<uint32_t> unknown;
    uint64_t size = 0;
    int error = 0;
    for (const uint32_t k : list)
        if (!Settled(k, &size, &error) && contents_[k].bitmapSize <= kListedPicturePixels)
            unknown.push_back(k);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < unknown.size();) {
            // Only the size is wanted here. An error is dropped, and the file stays unknown until
            // something asks for it again.
            EncodedBytes picture;
            MakePicture(unknown[i], &picture);
        }
    };
    // Helpers are shared by every listing at once, so that many readers
    // listing folders do not make more pictures at a time than processors.
    // Hence not ParallelFor, which starts its threads for one caller: here
    // the number of helpers is what the other listings leave, possibly
    // none, and a helper's failure is told rather than thrown, since the
    // listing goes on without the sizes it did not learn.
    const unsigned most = std::max(1u, std::thread::hardware_concurrency()) - 1;
    std::vector<std::thread> helpers;
    // One helper for every two pictures, as this thread works too: 1 unknown picture asks for
    // none, 9 ask for up to 4.
    for (size_t wanted = unknown.size() / 2; helpers.size() < wanted;) {
        // The slot is counted before its thread starts, so all listings together stay within most.
        // A lost exchange ends the recruiting as well.
        unsigned busy = sizeHelpers_.load();
        if (busy >= most || !sizeHelpers_.compare_exchange_weak(busy, busy + 1))
            break;
        try {
            helpers.emplace_back([&] {
                try {
                    work();
                } catch (const std::exception &problem) {
                    ReportMountProblem(std::string("learning the sizes of pictures: ") + problem.what());
                }
                sizeHelpers_.fetch_sub(1);
            });
        } catch (const std::exception &) {
            sizeHelpers_.fetch_sub(1);  // no thread: this one works alone
            break;
        }
    }
    work();
    // The helpers use unknown, next and work from this call's stack, so they must end before it
    // returns.
    for (std::thread &helper : helpers)
        helper.join();
}

int MountFiles::PictureBytes(uint32_t k, EncodedBytes *picture)
{
    *picture = nullptr;
    // Asked before the cache is, so that a picture made earlier is not served once the archive has
    // changed.
    if (!archive_->StillTheSame())
        return EIO;
    if (ShowsStored(k))
        return 0;
    return MakePicture(k, picture);
}

int MountFiles::WholeFileUnchecked(uint32_t k, EncodedBytes *bytes)
{
    const MountContent &content = contents_[k];
    if (!ShowsStored(k)) {
        const int error = MakePicture(k, bytes);
        // Success with null bytes means the PNG has just turned out not to decode: go on and read
        // the stored bytes instead.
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
    if (offset >= content.storedSize)
        return archive_->StillTheSame() ? 0 : EIO;
    // The test above keeps the subtraction from wrapping. With 1000 stored bytes, 4096 asked for
    // at offset 900 become 100; the result never exceeds storedSize, so it fits 32 bits.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, content.storedSize - offset));
    if (!archive_->Read(content.position + offset, count, out))
        return EIO;
    *got = count;
    return 0;
}
