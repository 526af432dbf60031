#include "roundtrip/unpack/unpack_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/text/entry_paths.h"
#include "roundtrip/run_console.h"
#include "roundtrip/pictures/picture_digest.h"
#include "roundtrip/parallel_for.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/unpack/picture_budget.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/unpack/unpack.h"

namespace {

constexpr uint32_t kCopySpan = 1 << 20;
// A batch: at most this many entries, and no more held bytes than this once
// it has the same number of entries for every thread (so that a batch of
// pictures of like cost keeps every thread busy to the round's end: 240
// pictures of 1024 x 768 unpacked a tenth faster than in batches of 26).
// Each round starts its threads afresh and waits for the slowest, which
// costs a few milliseconds a round on a busy machine: small entries come
// in batches of thousands (their bytes bound them near 5,000 of 1.6 KB).
constexpr size_t kBatchEntries = 8192;
constexpr uint64_t kBatchBytes = 8 << 20;
// A picture's file is written in pieces of this size (the codec hands out
// a few kilobytes at a time, each too small to be worth a write), small
// enough for the allocator to hand the same room out again at once.
constexpr size_t kPictureWrite = 64 << 10;
// A decoded picture's stored bytes of at least this size are let go of at
// once and read again to be kept; smaller ones are held until kept, as the
// batch's bound on held bytes allows: read again, each would cost the
// keeping thread, which has every entry's bytes to take, two more reads.
constexpr uint32_t kLetGoOfStored = 256 << 10;
// The pictures' budget is never less than this, so that a batch of small
// pictures is not cut short for their sake.
constexpr uint64_t kLeastPictureBudget = 16 << 20;

Sha256Digest DigestOf(const std::vector<uint8_t> &bytes)
{
    Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    return hash.Finish();
}

// ParallelFor's loop with more beside it, hence a loop of its own over the
// same parts: runs work(i) for every i below count on up to jobs threads,
// each taking the next items as it is free (below grouped, neighbours
// together, after it one at a time); meanwhile this thread runs alongside()
// and one more thread aside(). An exception stops the others (failed() is
// called at once, to end any wait of theirs) and is thrown again here; an
// interruption stops every thread at its next items. With jobs 0, all of it
// on this thread, in turn: alongside(), the items, aside().
void RunOnThreads(size_t count, size_t grouped, unsigned jobs, const std::function<void(size_t)> &work,
                  const std::function<void()> &alongside, const std::function<void()> &aside,
                  const std::function<void()> &failed)
{
    if (jobs == 0) {
        alongside();
        for (size_t i = 0; i < count && !Interrupted(); ++i)
            work(i);
        aside();
        return;
    }
    ItemCursor cursor(count, grouped);
    FirstFailure failure;
    auto run = [&] {
        try {
            size_t first = 0;
            size_t end = 0;
            while (!failure.Stopped() && !Interrupted() && cursor.Take(&first, &end))
                for (size_t i = first; i < end; ++i)
                    work(i);
        } catch (...) {
            failure.KeepCurrent();
            failed();
        }
    };
    auto guarded = [&](const std::function<void()> &task) {
        try {
            task();
        } catch (...) {
            failure.KeepCurrent();
            failed();
        }
    };
    const size_t threadCount = std::min<size_t>(std::max(jobs, 1u), count);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t)
        threads.emplace_back(run);
    threads.emplace_back(guarded, std::cref(aside));
    guarded(alongside);
    for (std::thread &thread : threads)
        thread.join();
    failure.RethrowIfAny();
}

// One entry on its way: what the threads found, then its name.
struct Prepared {
    std::vector<uint8_t> stored;  // unless streamed, or a picture decoded or already placed
    std::unique_ptr<IndexedPicture> picture;  // a decoded picture, until its file is written
    BudgetShare pixels;                       // the picture's share of the budget
    std::string reason;           // why an image entry is kept as stored
    std::string failure;          // why its file cannot be written
    std::string pictureSha;
    Sha256Digest storedSha{};
    std::u16string path;
    bool streamed = false;  // copied a piece at a time when its turn comes
    bool read = false;      // stored holds its stored bytes
    bool decodes = false;
    bool reread = false;    // a decoded picture's stored bytes, let go of, are read again to be kept
    bool write = false;     // its file is written by the threads
    bool told = false;      // its failure was told and counted
};

// Rooms for large pictures' pixels, handed out again once their pictures
// are written, up to a number of bytes spare: fresh rooms that large would
// cost the system's pages anew for every picture (the allocator hands
// small ones out again by itself, and there are no more than the spare
// bytes over the smallest large room to look through).
class PixelRooms {
public:
    explicit PixelRooms(uint64_t mostSpare) : mostSpare_(mostSpare) {}
    // A spare room of at least size bytes, the smallest there is; else an empty one.
    std::vector<uint8_t> Take(size_t size)
    {
        if (size < kLargeRoom)
            return {};
        const std::lock_guard<std::mutex> hold(lock_);
        size_t best = spare_.size();
        for (size_t i = 0; i < spare_.size(); ++i)
            if (spare_[i].capacity() >= size && (best == spare_.size() || spare_[i].capacity() < spare_[best].capacity()))
                best = i;
        if (best == spare_.size())
            return {};
        std::vector<uint8_t> room = std::move(spare_[best]);
        spare_[best] = std::move(spare_.back());
        spare_.pop_back();
        spareBytes_ -= room.capacity();
        return room;
    }
    void Give(std::vector<uint8_t> room)
    {
        if (room.capacity() < kLargeRoom)
            return;
        const std::lock_guard<std::mutex> hold(lock_);
        if (spareBytes_ + room.capacity() > mostSpare_)
            return;
        spareBytes_ += room.capacity();
        spare_.push_back(std::move(room));
    }

private:
    static constexpr size_t kLargeRoom = 128 << 10;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t spareBytes_ = 0;
    const uint64_t mostSpare_;
};

// Whether the entry's write is a large picture's encode, dear enough to go
// to a thread of its own rather than with its neighbours.
bool WrittenAlone(const Prepared &item)
{
    constexpr size_t kAlonePixels = 128 << 10;
    return item.picture != nullptr && item.picture->pixels.size() >= kAlonePixels;
}

struct Batch {
    size_t begin = 0;
    std::vector<Prepared> items;
};

// How far the naming of a batch has got, for the threads that write and
// keep the same batch behind it: each entry waits for its name.
class NamingProgress {
public:
    void Named(size_t count)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            named_ = count;
        }
        changed_.notify_all();
    }
    // No more names come (all named, or the naming stopped).
    void Over()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            over_ = true;
        }
        changed_.notify_all();
    }
    // Waits until entry i is named; false when it never will be.
    bool WaitFor(size_t i)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return named_ > i || over_; });
        return named_ > i;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    size_t named_ = 0;
    bool over_ = false;
};

}  // namespace

// Image entries are held whole to be decoded, up to what a picture of the
// largest size the run decodes could need; plain ones up to kHeldEntry.
bool UnpackHoldsWhole(const TreeEntry &entry, uint64_t maxPixels)
{
    // A plain entry larger than this is copied a piece at a time instead of held.
    constexpr uint32_t kHeldEntry = 4 << 20;
    if (entry.storedSize <= kHeldEntry)
        return true;
    return entry.kind == EntryKind::Image && entry.storedSize / 2 <= maxPixels + (1 << 20);
}

namespace {

// The share of the pictures' budget an entry takes while decoded: the size
// of its BMP file (its pixels, rows padded, and the headers), known from
// its header before it is read; 0 for an entry that is not decoded.
uint64_t PixelCharge(const TreeEntry &entry, const UnpackOptions &options)
{
    const bool decoded = entry.kind == EntryKind::Image && entry.inFile && !UnpackLeavesOut(entry, options) &&
                         UnpackHoldsWhole(entry, options.maxPixels);
    return decoded ? entry.bitmapSize : 0;
}

// Room for every job to hold one picture of the largest the run decodes.
uint64_t PictureBudgetFor(const StoredEntries &tree, const UnpackOptions &options, unsigned jobs)
{
    uint64_t largest = 0;
    for (const TreeEntry &entry : tree.entries)
        largest = std::max(largest, PixelCharge(entry, options));
    return std::max(kLeastPictureBudget, uint64_t{jobs} * largest);
}

class Run {
public:
    Run(const StoredEntries &tree, FolderAccess *folder, const UnpackOptions &options, KeptFile *kept,
        ArchiveSweep *sweep, std::vector<EntryRecord> *records, UnpackTally *tally)
        : tree_(tree), folder_(*folder), options_(options), kept_(kept), sweep_(sweep), records_(*records),
          tally_(*tally), namer_(options.codePage, {Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)}), pictures_(tree.entries),
          progress_(StartProgress("unpacking", tree.entries.size())), jobs_(options.jobs != 0 ? options.jobs : DefaultJobs()),
          threads_(options.oneThread ? 0 : jobs_), digestsWhenKept_(threads_ == 1),
          budget_(PictureBudgetFor(tree, options, jobs_)), rooms_(budget_.Capacity()),
          dropsStored_(!options.oneThread), inOrder_(tree)
    {
    }

    bool Go();

private:
    Batch NextBatch(size_t begin) const;
    bool HeldWhole(const TreeEntry &entry) const;
    void Prepare(const TreeEntry &entry, Prepared *item);
    bool Name(Batch *batch, NamingProgress *progress);
    void NameOne(size_t k, Prepared *item);
    bool Keep(Batch *batch, NamingProgress *progress, std::string *error);
    bool KeepOne(size_t k, Prepared *item, std::string *error);
    bool MakeParent(const std::u16string &path, std::string *failure);
    bool CopyStreamed(const TreeEntry &entry, Prepared *item, EntryRecord *record, std::string *error);
    bool SweepReread(const TreeEntry &entry, EntryRecord *record, std::string *error);
    bool SweepPieces(const TreeEntry &entry, std::vector<uint8_t> *span, Sha256 *hash,
                     const std::function<void(const uint8_t *, uint32_t)> &each, std::string *fatal);
    void Write(size_t k, Prepared *item);
    void LetPictureGo(Prepared *item);
    bool EncodeInto(FileWriter *out, Prepared *item, Sha256Digest *fileSha, std::string *failure);
    void ReportWrites(Batch *batch);
    void Note(const std::string &line);
    std::string Shown(const TreeEntry &entry) const
    {
        return StoredNameForMessages(options_.codePage, entry.StoredName());
    }

    const StoredEntries &tree_;
    FolderAccess &folder_;
    const UnpackOptions &options_;
    KeptFile *kept_;
    ArchiveSweep *sweep_;
    std::vector<EntryRecord> &records_;
    UnpackTally &tally_;
    EntryNamer namer_;
    KeptPictures pictures_;
    std::unique_ptr<RunProgress> progress_;
    std::set<std::u16string> madeFolders_;
    const unsigned jobs_;
    const unsigned threads_;  // 0: everything on this thread
    // With one job, the thread that keeps has the time that job lacks: it
    // takes the digest of each entry's stored bytes; with more, they do.
    const bool digestsWhenKept_;
    PictureBudget budget_;
    PixelRooms rooms_;
    // A large decoded picture's stored bytes go at once and are read again
    // for the kept file, from the system's cache; except in a run on one
    // thread, which reads an archive held in memory or fetched piece by piece.
    const bool dropsStored_;
    // The keeping thread's room for the stored bytes it reads again, one for
    // the whole run (fresh for each picture, it would cost pages anew).
    std::vector<uint8_t> rereadSpan_;
    // With one job (or none) the entries are prepared one after another on
    // one thread, so their stored bytes are read a span of neighbours at a time.
    InOrderReader inOrder_;
};

bool Run::HeldWhole(const TreeEntry &entry) const { return UnpackHoldsWhole(entry, options_.maxPixels); }

Batch Run::NextBatch(size_t begin) const
{
    Batch batch;
    batch.begin = begin;
    uint64_t held = 0;
    uint64_t pixels = 0;
    size_t end = begin;
    while (end < tree_.entries.size() && end - begin < kBatchEntries && (held < kBatchBytes || (end - begin) % jobs_ != 0)) {
        const TreeEntry &entry = tree_.entries[end];
        // The pictures of a batch wait for the next round to be written: a
        // batch's pictures fit in the budget together (or one is alone), or
        // one of them could wait for good on the others' shares.
        const uint64_t charge = PixelCharge(entry, options_);
        if (charge != 0 && end > begin && pixels + charge > budget_.Capacity())
            break;
        pixels += charge;
        ++end;
        if (entry.inFile && HeldWhole(entry))
            held += entry.kind == EntryKind::Image ? uint64_t{entry.storedSize} * 2 : entry.storedSize;
    }
    batch.items.resize(end - begin);
    return batch;
}

void Run::Prepare(const TreeEntry &entry, Prepared *item)
{
    if (!entry.inFile || UnpackLeavesOut(entry, options_))
        return;
    if (!HeldWhole(entry)) {
        item->streamed = true;
        if (entry.kind == EntryKind::Image)
            item->reason = "its stored bytes (" + std::to_string(entry.storedSize) +
                           ") are more than a picture this run decodes can need";
        return;
    }
    // A picture waits for its pixels' share before any of its bytes are read.
    BudgetShare share;
    if (entry.kind == EntryKind::Image && !share.Take(&budget_, PixelCharge(entry, options_), Interrupted)) {
        item->failure = "the unpack stopped before its picture was decoded";
        return;
    }
    if (!(threads_ <= 1 ? inOrder_.Read(entry, &item->stored) : ReadStoredBytes(tree_, entry, &item->stored))) {
        item->failure = "cannot read its stored bytes";
        return;
    }
    item->read = true;
    if (!digestsWhenKept_ && UnpackTakesDigests(options_))
        item->storedSha = DigestOf(item->stored);
    if (entry.kind != EntryKind::Image)
        return;
    IndexedPicture picture;
    const auto roomFor = [this](size_t pixels) { return rooms_.Take(pixels); };
    if (!DecodeImageEntry(item->stored, roomFor, &picture, &item->reason, options_.maxPixels))
        return;
    if (picture.width == 0 || picture.height == 0) {
        item->reason = "its picture has no pixels, which no picture file holds";
        return;
    }
    item->decodes = true;
    if (UnpackLeavesPicturesOut(options_))
        return;
    item->pictureSha = PictureDigest(picture);
    // The file is encoded when it is written, straight into it: until then
    // the pixels are all a picture holds.
    item->picture = std::make_unique<IndexedPicture>(std::move(picture));
    item->pixels = std::move(share);
    if (dropsStored_ && entry.storedSize >= kLetGoOfStored) {
        std::vector<uint8_t>().swap(item->stored);
        item->reread = true;
    }
}

void Run::Note(const std::string &line)
{
    if (Quiet())
        return;
    progress_->Clear();
    Say(line);
}

bool Run::MakeParent(const std::u16string &path, std::string *failure)
{
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return true;
    const std::u16string parent = path.substr(0, slash);
    if (madeFolders_.count(parent) != 0)
        return true;
    std::string error;
    if (!folder_.MakeFolder(parent, &error)) {
        *failure = "cannot make the folder " + folder_.Shown(parent) + ": " + error;
        return false;
    }
    madeFolders_.insert(parent);
    return true;
}

// An entry's stored bytes a piece at a time into span: each piece through
// the hash (when there is one) and the archive's sweep, then to each. False
// when the archive cannot be read (*fatal says so) or the run is stopped.
bool Run::SweepPieces(const TreeEntry &entry, std::vector<uint8_t> *span, Sha256 *hash,
                      const std::function<void(const uint8_t *, uint32_t)> &each, std::string *fatal)
{
    if (span->size() < std::min(kCopySpan, entry.storedSize))
        span->resize(std::min(kCopySpan, entry.storedSize));
    for (uint32_t done = 0; done < entry.storedSize;) {
        if (Interrupted())
            return false;
        const uint32_t piece = std::min(kCopySpan, entry.storedSize - done);
        if (!tree_.ReadBytes(uint64_t{entry.position} + done, piece, span->data())) {
            *fatal = "the archive cannot be read at byte " + std::to_string(uint64_t{entry.position} + done);
            return false;
        }
        if (hash != nullptr)
            hash->Add(span->data(), piece);
        if (!sweep_->Cover(uint64_t{entry.position} + done, span->data(), piece, fatal))
            return false;
        if (each)
            each(span->data(), piece);
        done += piece;
    }
    return true;
}

// A big plain entry, read, hashed and written a piece at a time. False
// when the archive cannot be read (the run cannot go on); a write that
// fails sets the entry's failure and the rest is still read for the digests.
bool Run::CopyStreamed(const TreeEntry &entry, Prepared *item, EntryRecord *record, std::string *fatal)
{
    std::unique_ptr<FileWriter> out;
    std::string error;
    if (item->failure.empty())
        out = folder_.StartFile(item->path, &error);
    bool writing = out != nullptr;
    if (item->failure.empty() && !writing)
        item->failure = "cannot write " + folder_.Shown(item->path) + ": " + error;
    std::vector<uint8_t> span;
    Sha256 hash;
    const bool hashing = UnpackTakesDigests(options_);
    const auto write = [&](const uint8_t *piece, uint32_t size) {
        if (writing && !out->Write(piece, size, &error)) {
            item->failure = "cannot write " + folder_.Shown(item->path) + ": " + error;
            writing = false;
        }
    };
    if (!SweepPieces(entry, &span, hashing ? &hash : nullptr, write, fatal))
        return false;
    if (hashing)
        record->storedSha = hash.Finish();
    if (writing && !out->Commit(&error))
        item->failure = "cannot write " + folder_.Shown(item->path) + ": " + error;
    return true;
}

// A decoded picture's stored bytes, let go of once decoded, read again a
// piece at a time for the archive's digest (and with one job their own).
bool Run::SweepReread(const TreeEntry &entry, EntryRecord *record, std::string *fatal)
{
    const bool hashing = digestsWhenKept_ && UnpackTakesDigests(options_);
    const uint64_t end = uint64_t{entry.position} + entry.storedSize;
    if (!hashing && end <= sweep_->Reached())
        return true;  // bytes the sweep has had already, as entries that share them do
    Sha256 hash;
    if (!SweepPieces(entry, &rereadSpan_, hashing ? &hash : nullptr, nullptr, fatal))
        return false;
    if (hashing)
        record->storedSha = hash.Finish();
    return true;
}

// In directory order, on one thread: the entry's name and folder, and
// what it is written as.
void Run::NameOne(size_t k, Prepared *item)
{
    const TreeEntry &entry = tree_.entries[k];
    EntryRecord &record = records_[k];
    const MappedName named = namer_.Next(entry, item->decodes ? (options_.bmp ? u".bmp" : u".png") : u"");
    item->path = named.path;
    record.file = Utf8FromUtf16(named.path);
    record.note = named.note;
    if (!entry.inFile) {
        record.written = Written::Missing;
        Complain("entry " + std::to_string(k + 1) + " (" + Shown(entry) +
                 "): its stored bytes lie outside the file; not unpacked");
        ++tally_.missing;
        progress_->Advance();
        return;
    }
    if (!named.note.empty())
        Note(Shown(entry) + " -> " + record.file + " (" + named.note + ")");
    if (entry.kind == EntryKind::Image && !item->decodes && item->failure.empty()) {
        record.note += (record.note.empty() ? "" : "; ") + ("kept as stored: " + item->reason);
        Note("note: " + Shown(entry) + " kept as its stored bytes: " + item->reason);
        ++tally_.asStored;
    }
    if (item->failure.empty())
        MakeParent(named.path, &item->failure);
    record.storedSha = item->storedSha;
    if (item->decodes && item->failure.empty()) {
        record.written = Written::Picture;
        record.picture = std::make_unique<EntryRecord::Picture>();
        record.picture->pictureSha = std::move(item->pictureSha);
        ++tally_.pictures;
    }
    if (!item->failure.empty()) {
        Complain(Shown(entry) + ": " + item->failure);
        item->told = true;
        record.failed = true;
        ++tally_.failed;
        if (!item->streamed)
            progress_->Advance();
        return;
    }
    const bool leftOut = UnpackLeavesOut(entry, options_) || (item->decodes && UnpackLeavesPicturesOut(options_));
    item->write = !item->streamed && !leftOut;
    if (leftOut)
        progress_->Advance();
}

bool Run::Name(Batch *batch, NamingProgress *progress)
{
    // The threads that write and keep wait on each name: they are told
    // every few entries, and that no more come however this ends.
    constexpr size_t kToldEvery = 64;
    struct OverAtTheEnd {
        NamingProgress *progress;
        ~OverAtTheEnd() { progress->Over(); }
    } over{progress};
    for (size_t i = 0; i < batch->items.size(); ++i) {
        if (Interrupted())
            return false;
        NameOne(batch->begin + i, &batch->items[i]);
        if ((i + 1) % kToldEvery == 0 || i + 1 == batch->items.size() || batch->items[i].streamed)
            progress->Named(i + 1);
    }
    return true;
}

// In directory order, on one thread, behind the naming of the same batch:
// the entry's bytes through the archive's digest, a picture's stored bytes
// to the kept file (after which they are let go: its file is what is
// written), a big entry copied. False when the run cannot go on.
bool Run::KeepOne(size_t k, Prepared *item, std::string *error)
{
    const TreeEntry &entry = tree_.entries[k];
    if (!entry.inFile)
        return true;
    if (UnpackLeavesOut(entry, options_))
        return entry.storedSize == 0 || sweep_->Pass(entry.position, entry.storedSize, error);
    if (item->streamed) {
        if (!CopyStreamed(entry, item, &records_[k], error))
            return false;
        progress_->Advance();
        return true;
    }
    if (item->reread) {
        if (!SweepReread(entry, &records_[k], error))
            return false;
    } else {
        if (!item->stored.empty() && !sweep_->Cover(entry.position, item->stored.data(), entry.storedSize, error))
            return false;
        if (digestsWhenKept_ && item->read && UnpackTakesDigests(options_))
            records_[k].storedSha = DigestOf(item->stored);
    }
    auto place = [&](size_t placed, uint64_t keptOffset) { records_[placed].picture->keptOffset = keptOffset; };
    if (!pictures_.Decide(k, records_[k].written == Written::Picture, item->reread ? nullptr : item->stored.data(),
                          tree_, kept_, place, error))
        return false;
    if (item->decodes)
        std::vector<uint8_t>().swap(item->stored);
    return true;
}

bool Run::Keep(Batch *batch, NamingProgress *progress, std::string *error)
{
    for (size_t i = 0; i < batch->items.size(); ++i) {
        if (Interrupted() || !progress->WaitFor(i) || !KeepOne(batch->begin + i, &batch->items[i], error))
            return false;
    }
    return true;
}

// A picture's file encoded straight into out, gathered into pieces worth a
// write, its digest taken as the bytes pass. False with the failure.
bool Run::EncodeInto(FileWriter *out, Prepared *item, Sha256Digest *fileSha, std::string *failure)
{
    const bool hashing = UnpackTakesDigests(options_);
    Sha256 hash;
    std::vector<uint8_t> pending;
    pending.reserve(kPictureWrite);
    std::string writeError;
    auto flush = [&] {
        const bool written = pending.empty() || out->Write(pending.data(), pending.size(), &writeError);
        pending.clear();
        return written;
    };
    const PictureSink sink = [&](const uint8_t *data, size_t size, std::string *error) {
        if (hashing)
            hash.Add(data, size);
        bool written = pending.size() + size <= kPictureWrite || flush();
        if (written && size >= kPictureWrite)
            written = out->Write(data, size, &writeError);
        else if (written)
            pending.insert(pending.end(), data, data + size);
        if (!written)
            *error = writeError;
        return written;
    };
    std::string error;
    if (!EncodePictureFileTo(options_.bmp ? PictureFormat::Bmp : PictureFormat::Png, *item->picture, sink, &error) ||
        !flush()) {
        *failure = writeError.empty() ? error : "cannot write " + folder_.Shown(item->path) + ": " + writeError;
        return false;
    }
    if (hashing)
        *fileSha = hash.Finish();
    return true;
}

void Run::Write(size_t k, Prepared *item)
{
    if (!item->write)
        return;
    // A plain entry is written as a streamed file is, in one write: the file
    // that takes its name once whole costs the least that way (an unnamed
    // file given its name where the system can).
    std::string reason;
    std::unique_ptr<FileWriter> out = folder_.StartFile(item->path, &reason);
    if (out != nullptr && item->decodes) {
        Sha256Digest fileSha{};
        if (EncodeInto(out.get(), item, &fileSha, &item->failure) && out->Commit(&reason))
            records_[k].picture->fileSha = fileSha;
        else if (item->failure.empty())
            item->failure = "cannot write " + folder_.Shown(item->path) + ": " + reason;
    } else if (out == nullptr || !out->Write(item->stored.data(), item->stored.size(), &reason) ||
               !out->Commit(&reason)) {
        item->failure = "cannot write " + folder_.Shown(item->path) + ": " + reason;
    }
    // A picture goes as soon as its file is out, before the round ends;
    // stored bytes are the keeping thread's to let go of, which may be
    // reading them right now.
    LetPictureGo(item);
    progress_->Advance();
}

void Run::LetPictureGo(Prepared *item)
{
    if (item->picture != nullptr)
        rooms_.Give(std::move(item->picture->pixels));
    item->picture.reset();
    item->pixels.Release();
}

void Run::ReportWrites(Batch *batch)
{
    for (size_t i = 0; i < batch->items.size(); ++i) {
        const Prepared &item = batch->items[i];
        if (item.told || item.failure.empty())
            continue;
        Complain(Shown(tree_.entries[batch->begin + i]) + ": " + item.failure);
        records_[batch->begin + i].failed = true;
        ++tally_.failed;
    }
    batch->items.clear();
}

bool Run::Go()
{
    // Each round the threads prepare a batch and write the one prepared
    // last round, each file once its name is given; beside them one thread
    // names that batch and another, behind it, takes its bytes through the
    // archive's digest and into the kept file. So two batches are held at
    // most, and the older shrinks as the round goes: a written file's bytes
    // go at once, a picture's pixels once its file is written. A picture's
    // stored bytes go once it is decoded, and the pictures of both batches
    // stay within the budget: a job waits for its share before decoding.
    // That wait ends: the shares it waits on are the older batch's, whose
    // writes the threads all took before the first of the new batch's
    // items and which wait for nothing but names; a batch's own pictures
    // fit in the budget together (NextBatch); and a failed thread ends
    // every wait (Abandon), an interruption too.
    Batch naming;
    size_t next = 0;
    for (;;) {
        Batch coming = NextBatch(next);
        next = coming.begin + coming.items.size();
        if (naming.items.empty() && coming.items.empty())
            break;
        const size_t writes = naming.items.size();
        bool named = true;
        bool kept = true;
        std::string keepError;
        NamingProgress progress;
        // Writes go to the threads a few neighbours at a time where there
        // are enough for all, else one at a time; large pictures, each
        // encoded as it is written, after the others and one at a time: a
        // batch of large pictures is written by all the threads at once, so
        // that their pixels go before the pictures in the making wait.
        std::vector<size_t> writeOrder;
        writeOrder.reserve(writes);
        for (size_t i = 0; i < writes; ++i)
            if (!WrittenAlone(naming.items[i]))
                writeOrder.push_back(i);
        const size_t neighbourWrites = writeOrder.size();
        for (size_t i = 0; i < writes; ++i)
            if (WrittenAlone(naming.items[i]))
                writeOrder.push_back(i);
        const size_t grouped =
            neighbourWrites >= size_t{std::max(threads_, 1u)} * kItemsTaken ? neighbourWrites : 0;
        RunOnThreads(
            writes + coming.items.size(), grouped, threads_,
            [&](size_t i) {
                if (i >= writes) {
                    Prepare(tree_.entries[coming.begin + i - writes], &coming.items[i - writes]);
                    return;
                }
                const size_t w = writeOrder[i];
                Prepared &item = naming.items[w];
                if (progress.WaitFor(w))
                    Write(naming.begin + w, &item);
                // Whether written or not, the picture goes now: the
                // pictures in the making wait for its share.
                LetPictureGo(&item);
            },
            [&] { named = Name(&naming, &progress); }, [&] { kept = Keep(&naming, &progress, &keepError); },
            [&] { budget_.Abandon(); });
        ReportWrites(&naming);
        if (!keepError.empty())
            Complain(keepError);
        if (Interrupted() || !named || !kept) {
            tally_.interrupted = Interrupted();
            return false;
        }
        naming = std::move(coming);
    }
    progress_->Clear();
    return true;
}

}  // namespace

bool UnpackEntries(const StoredEntries &tree, FolderAccess *folder, const UnpackOptions &options,
                   KeptFile *kept, ArchiveSweep *sweep, std::vector<EntryRecord> *records, UnpackTally *tally)
{
    records->resize(tree.entries.size());
    Run run(tree, folder, options, kept, sweep, records, tally);
    return run.Go();
}
