#include "tools/pack/unpack_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "tools/pack/interruption.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/progress.h"
#include "tools/pictures/pictures.h"
#include "tools/text/utf_strings.h"

namespace {

// A plain entry larger than this is copied a piece at a time instead of held.
constexpr uint32_t kHeldEntry = 4 << 20;
constexpr uint32_t kCopySpan = 1 << 20;
// A batch: at most this many entries, and no more held bytes than this once
// it has an entry for every thread.
constexpr size_t kBatchEntries = 2048;
constexpr uint64_t kBatchBytes = 16 << 20;
// Threads take this many neighbouring items at a time: entries of one
// folder mostly go to one thread, and threads that create files in one
// folder at once wait for each other on the folder's lock in the kernel.
constexpr size_t kItemsTaken = 8;

std::u16string U16(const char *ascii)
{
    std::u16string text;
    for (; *ascii != 0; ++ascii)
        text += static_cast<char16_t>(*ascii);
    return text;
}

Sha256Digest DigestOf(const std::vector<uint8_t> &bytes)
{
    Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    return hash.Finish();
}

// Runs work(i) for every i below count on up to jobs threads, each taking
// the next few items as it is free. An exception stops the others and is
// thrown again here; an interruption stops every thread at its next items.
void RunOnThreads(size_t count, unsigned jobs, const std::function<void(size_t)> &work)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        try {
            while (!stop.load(std::memory_order_relaxed) && !InterruptionGuard::Interrupted()) {
                const size_t first = next.fetch_add(kItemsTaken);
                if (first >= count)
                    return;
                for (size_t i = first; i < std::min(count, first + kItemsTaken); ++i)
                    work(i);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    const size_t threadCount = std::min<size_t>(std::max(jobs, 1u), (count + kItemsTaken - 1) / kItemsTaken);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

// One entry on its way: what the threads found, then its name.
struct Prepared {
    std::vector<uint8_t> stored;  // unless streamed, or a picture already placed
    std::vector<uint8_t> file;    // a picture's file
    std::string reason;           // why an image entry is kept as stored
    std::string failure;          // why its file cannot be written
    std::string pictureSha;
    Sha256Digest storedSha{};
    Sha256Digest fileSha{};
    std::u16string path;
    bool streamed = false;  // copied a piece at a time when its turn comes
    bool decodes = false;
    bool write = false;     // its file is written by the threads
};

struct Batch {
    size_t begin = 0;
    std::vector<Prepared> items;
};

class Run {
public:
    Run(const ArchiveTree &tree, const std::filesystem::path &folder, const UnpackOptions &options, KeptFile *kept,
        ArchiveSweep *sweep, std::vector<EntryRecord> *records, UnpackTally *tally)
        : tree_(tree), folder_(folder), options_(options), kept_(kept), sweep_(sweep), records_(*records),
          tally_(*tally), namer_(options.codePage, {U16(kManifestName), U16(kKeptName)}), pictures_(tree.entries),
          progress_("unpacking", tree.entries.size()), jobs_(options.jobs != 0 ? options.jobs : DefaultJobs())
    {
    }

    bool Go();

private:
    Batch NextBatch(size_t begin) const;
    bool HeldWhole(const TreeEntry &entry) const;
    void Prepare(const TreeEntry &entry, Prepared *item) const;
    bool Place(Batch *batch);
    bool PlaceOne(size_t k, Prepared *item);
    bool MakeParent(const std::u16string &path, std::string *failure);
    bool CopyStreamed(const TreeEntry &entry, Prepared *item, EntryRecord *record);
    void Write(Prepared *item);
    void ReportWrites(Batch *batch);
    void Note(const std::string &line);

    const ArchiveTree &tree_;
    const std::filesystem::path &folder_;
    const UnpackOptions &options_;
    KeptFile *kept_;
    ArchiveSweep *sweep_;
    std::vector<EntryRecord> &records_;
    UnpackTally &tally_;
    EntryNamer namer_;
    KeptPictures pictures_;
    ProgressLine progress_;
    std::set<std::u16string> madeFolders_;
    const unsigned jobs_;
};

// Image entries are held whole to be decoded, up to what a picture of the
// largest size this run decodes could need; plain ones up to kHeldEntry.
bool Run::HeldWhole(const TreeEntry &entry) const
{
    if (entry.storedSize <= kHeldEntry)
        return true;
    return entry.kind == EntryKind::Image && entry.storedSize / 2 <= options_.maxPixels + (1 << 20);
}

Batch Run::NextBatch(size_t begin) const
{
    Batch batch;
    batch.begin = begin;
    uint64_t held = 0;
    size_t end = begin;
    while (end < tree_.entries.size() && end - begin < kBatchEntries && (held < kBatchBytes || end - begin < jobs_)) {
        const TreeEntry &entry = tree_.entries[end++];
        if (entry.inFile && HeldWhole(entry))
            held += entry.kind == EntryKind::Image ? uint64_t{entry.storedSize} * 2 : entry.storedSize;
    }
    batch.items.resize(end - begin);
    return batch;
}

void Run::Prepare(const TreeEntry &entry, Prepared *item) const
{
    if (!entry.inFile)
        return;
    if (!HeldWhole(entry)) {
        item->streamed = true;
        if (entry.kind == EntryKind::Image)
            item->reason = "its stored bytes (" + std::to_string(entry.storedSize) +
                           ") are more than a picture this run decodes can need";
        return;
    }
    if (!ReadStoredBytes(tree_, entry, &item->stored)) {
        item->failure = "cannot read its stored bytes";
        return;
    }
    item->storedSha = DigestOf(item->stored);
    if (entry.kind != EntryKind::Image)
        return;
    IndexedPicture picture;
    if (!DecodeImageEntry(item->stored, &picture, &item->reason, options_.maxPixels))
        return;
    if (picture.width == 0 || picture.height == 0) {
        item->reason = "its picture has no pixels, which no picture file holds";
        return;
    }
    const PictureFormat format = options_.bmp ? PictureFormat::Bmp : PictureFormat::Png;
    if (!EncodePictureFile(format, picture, &item->file, &item->failure))
        return;
    item->decodes = true;
    item->pictureSha = PictureDigest(picture);
    item->fileSha = DigestOf(item->file);
}

void Run::Note(const std::string &line)
{
    if (Quiet())
        return;
    progress_.Clear();
    std::printf("%s\n", line.c_str());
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
    if (!MakeFolderInside(folder_, parent, &error)) {
        *failure = "cannot make the folder " + ShownPath(PathInFolder(folder_, parent)) + ": " + error;
        return false;
    }
    madeFolders_.insert(parent);
    return true;
}

// A big plain entry, read, hashed and written a piece at a time. False
// when the archive cannot be read (the run cannot go on); a write that
// fails sets the entry's failure and the rest is still read for the digests.
bool Run::CopyStreamed(const TreeEntry &entry, Prepared *item, EntryRecord *record)
{
    TemporaryFile out;
    std::string error;
    const std::filesystem::path target = PathInFolder(folder_, item->path);
    bool writing = item->failure.empty() && out.Open(target, &error);
    if (item->failure.empty() && !writing)
        item->failure = "cannot write " + ShownPath(target) + ": " + error;
    std::vector<uint8_t> span(std::min(kCopySpan, entry.storedSize));
    Sha256 hash;
    for (uint32_t done = 0; done < entry.storedSize;) {
        if (InterruptionGuard::Interrupted())
            return false;
        const uint32_t piece = std::min(kCopySpan, entry.storedSize - done);
        if (!tree_.ReadBytes(uint64_t{entry.position} + done, piece, span.data())) {
            Complain(ShownPath(target) + ": the archive cannot be read at " + std::to_string(entry.position + done));
            return false;
        }
        hash.Add(span.data(), piece);
        if (!sweep_->Cover(uint64_t{entry.position} + done, span.data(), piece, &error)) {
            Complain("the archive " + error);
            return false;
        }
        if (writing && !out.Write(span.data(), piece, &error)) {
            item->failure = "cannot write " + ShownPath(target) + ": " + error;
            writing = false;
        }
        done += piece;
    }
    record->storedSha = hash.Finish();
    if (writing && !out.Commit(&error))
        item->failure = "cannot write " + ShownPath(target) + ": " + error;
    return true;
}

bool Run::PlaceOne(size_t k, Prepared *item)
{
    const TreeEntry &entry = tree_.entries[k];
    EntryRecord &record = records_[k];
    const MappedName named = namer_.Next(entry, item->decodes ? (options_.bmp ? u".bmp" : u".png") : u"");
    item->path = named.path;
    record.file = Utf8FromUtf16(named.path);
    record.note = named.note;
    const std::string shownName = StoredNameForMessages(options_.codePage, entry.StoredName());
    if (!entry.inFile) {
        record.written = Written::Missing;
        Complain("entry " + std::to_string(k + 1) + " (" + shownName +
                 "): its stored bytes lie outside the file; not unpacked");
        ++tally_.missing;
        progress_.Advance();
        return true;
    }
    if (!named.note.empty())
        Note(shownName + " -> " + record.file + " (" + named.note + ")");
    if (entry.kind == EntryKind::Image && !item->decodes && item->failure.empty()) {
        record.note += (record.note.empty() ? "" : "; ") + ("kept as stored: " + item->reason);
        Note("note: " + shownName + " kept as its stored bytes: " + item->reason);
        ++tally_.asStored;
    }
    if (item->failure.empty())
        MakeParent(named.path, &item->failure);
    std::string error;
    if (item->streamed) {
        if (!CopyStreamed(entry, item, &record))
            return false;
        progress_.Advance();
    } else if (!item->stored.empty() && !sweep_->Cover(entry.position, item->stored.data(), entry.storedSize, &error)) {
        Complain("the archive " + error);
        return false;
    } else {
        record.storedSha = item->storedSha;
    }
    const bool picture = item->decodes && item->failure.empty();
    auto place = [&](size_t placed, uint64_t keptOffset) { records_[placed].picture->keptOffset = keptOffset; };
    if (picture) {
        record.written = Written::Picture;
        record.picture = std::make_unique<EntryRecord::Picture>();
        record.picture->pictureSha = std::move(item->pictureSha);
        record.picture->fileSha = item->fileSha;
        ++tally_.pictures;
    }
    if (!pictures_.Decide(k, picture, item->stored.data(), tree_, kept_, place, &error)) {
        Complain("cannot write " + ShownPath(folder_ / kKeptName) + ": " + error);
        return false;
    }
    if (!item->failure.empty()) {
        Complain(shownName + ": " + item->failure);
        record.failed = true;
        ++tally_.failed;
        if (!item->streamed)
            progress_.Advance();
        return true;
    }
    item->write = !item->streamed;
    if (picture)
        item->stored = std::vector<uint8_t>();  // placed: only its file is written
    return true;
}

bool Run::Place(Batch *batch)
{
    for (size_t i = 0; i < batch->items.size(); ++i) {
        if (InterruptionGuard::Interrupted() || !PlaceOne(batch->begin + i, &batch->items[i]))
            return false;
    }
    return true;
}

void Run::Write(Prepared *item)
{
    if (!item->write)
        return;
    const std::vector<uint8_t> &bytes = item->decodes ? item->file : item->stored;
    const std::filesystem::path target = PathInFolder(folder_, item->path);
    std::string reason;
    if (!WriteFileAtomically(target, bytes.data(), bytes.size(), &reason))
        item->failure = "cannot write " + ShownPath(target) + ": " + reason;
    progress_.Advance();
}

void Run::ReportWrites(Batch *batch)
{
    for (size_t i = 0; i < batch->items.size(); ++i) {
        const Prepared &item = batch->items[i];
        if (!item.write || item.failure.empty())
            continue;
        const TreeEntry &entry = tree_.entries[batch->begin + i];
        Complain(StoredNameForMessages(options_.codePage, entry.StoredName()) + ": " + item.failure);
        records_[batch->begin + i].failed = true;
        ++tally_.failed;
    }
    batch->items.clear();
}

bool Run::Go()
{
    // Each round the threads write the batch placed last round and prepare
    // the next, which is then placed in directory order.
    Batch placed;
    size_t next = 0;
    for (;;) {
        Batch coming = NextBatch(next);
        const size_t writes = placed.items.size();
        RunOnThreads(writes + coming.items.size(), jobs_, [&](size_t i) {
            if (i < writes)
                Write(&placed.items[i]);
            else
                Prepare(tree_.entries[coming.begin + i - writes], &coming.items[i - writes]);
        });
        ReportWrites(&placed);
        if (InterruptionGuard::Interrupted()) {
            tally_.interrupted = true;
            return false;
        }
        if (coming.items.empty())
            break;
        next = coming.begin + coming.items.size();
        if (!Place(&coming)) {
            tally_.interrupted = InterruptionGuard::Interrupted();
            return false;
        }
        placed = std::move(coming);
    }
    progress_.Clear();
    return true;
}

}  // namespace

bool UnpackEntries(const ArchiveTree &tree, const std::filesystem::path &folder, const UnpackOptions &options,
                   KeptFile *kept, ArchiveSweep *sweep, std::vector<EntryRecord> *records, UnpackTally *tally)
{
    records->resize(tree.entries.size());
    Run run(tree, folder, options, kept, sweep, records, tally);
    return run.Go();
}
