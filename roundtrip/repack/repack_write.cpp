// The archive written in order through a bounded window: the pieces are
// taken in batches of neighbours (about kBatchBytes, or one large piece),
// worker threads make the batches ahead of the one being written (a file of
// the folder, a range of the kept file, a picture encoded again), at most
// kWindowBytes ahead, and one thread writes them in turn. Plain files read
// only here are hashed as they go by, which tells whether they changed.
// Into an output that has the original archive at hand, what the folder
// that handed the manifest over vouches for (an untouched file, the kept
// file's gaps and pictures' stored bytes while it is unpack's) goes as runs
// of that archive, neither read nor copied.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "roundtrip/run_console.h"
#include "roundtrip/repack/repack_plan.h"
#include "roundtrip/sha256.h"
#include "roundtrip/text/utf_strings.h"

namespace {

constexpr uint64_t kBatchBytes = 1u << 20;
// Tiny pieces would take very long to add up to kBatchBytes, so their number is bounded too.
constexpr size_t kBatchPieces = 512;
// Measured in the batches' planned sizes, so bytes that go as runs of the original archive count
// as well, though they take no memory.
constexpr uint64_t kWindowBytes = 32u << 20;

struct Batch {
    size_t first = 0;  // pieces [first, end)
    size_t end = 0;
    uint64_t size = 0;
};

// Bytes of the original archive that go before bytes[at] of the slot.
struct ArchiveRun {
    // Two runs may have the same value here when no bytes of the slot lie between them.
    size_t at = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct Slot {
    std::vector<uint8_t> bytes;        // the batch's bytes, piece after piece, but the runs
    std::vector<ArchiveRun> runs;      // in order
    // Like digests, gets one element for each piece made, so both are indexed by the piece's place
    // in the batch.
    std::vector<bool> byRun;           // of each piece
    std::vector<std::string> digests;  // of each piece that is a whole entry checked as written
    std::string error;
    // Set for a failed batch too, or the writing thread would wait for it forever.
    bool ready = false;
};

// Each piece lands in exactly one batch, in order. With pieces of 300, 500 and 400 KiB the first
// two share a batch of 800 KiB, and the third, which would make it 1200, starts the next. A piece
// larger than the limit is never cut: it opens a batch of its own, and whatever follows opens
// another.
std::vector<Batch> MakeBatches(const std::vector<Piece> &pieces)
{
    std::vector<Batch> batches;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Batch *last = batches.empty() ? nullptr : &batches.back();
        if (last == nullptr || last->size + pieces[i].size > kBatchBytes || i - last->first >= kBatchPieces) {
            batches.push_back(Batch{i, i, 0});
            last = &batches.back();
        }
        last->end = i + 1;
        last->size += pieces[i].size;
    }
    return batches;
}

// Names the source of an entry's bytes for an error message.
std::string EntryFile(const RepackInput &input, const PlannedEntry &entry)
{
    return entry.fileIndex == kNone ? std::string("the kept bytes")
                                       : Utf8FromUtf16(input.listing.files[entry.fileIndex].path);
}

// Opens the file anew for every piece, so threads share no open file and a large file is opened
// once for each of its pieces.
bool ReadFromFolder(const RepackInput &input, const PlannedEntry &entry, const Piece &piece, uint8_t *into,
                    std::string *error)
{
    const std::unique_ptr<FileReader> file = input.folder->Open(input.listing.files[entry.fileIndex].path, error);
    if (file == nullptr)
        return false;
    // The directory and the offsets of the entries were settled with the planned size, so a file
    // of another length cannot go in.
    if (file->Size() != entry.size) {
        *error = "the file changed while repack read it";
        return false;
    }
    return file->Read(piece.from, static_cast<size_t>(piece.size), into, error);
}

// An entry's piece appended to bytes.
bool MakeEntryPiece(const RepackInput &input, const PlannedEntry &entry, const Piece &piece,
                    std::vector<uint8_t> *bytes, std::string *error)
{
    // Kept as an index, since growing the vector may move its bytes; the pointer to read into is
    // taken only after the resize.
    const size_t at = bytes->size();
    // The whole encoding is appended whatever the piece's range says; AddPiece does not split such
    // an entry.
    if (entry.source == Source::EncodeAgain) {
        std::vector<uint8_t> encoded;
        if (!EncodeEntryAgain(input, entry, &encoded, error))
            return false;
        bytes->insert(bytes->end(), encoded.begin(), encoded.end());
        return true;
    }
    // Copied rather than moved: the held bytes stay with the entry until AfterWriting lets them
    // go.
    if (entry.source == Source::Held) {
        const std::vector<uint8_t> &held = entry.extra->held;
        bytes->insert(bytes->end(), held.begin() + static_cast<ptrdiff_t>(piece.from),
                      held.begin() + static_cast<ptrdiff_t>(piece.from + piece.size));
        return true;
    }
    bytes->resize(at + static_cast<size_t>(piece.size));
    // piece.from counts from the start of the entry, while keptOffset says where the entry's bytes
    // begin in the kept file.
    if (entry.source == Source::Kept) {
        const ManifestEntry &listed = input.manifest.entries[entry.manifestIndex];
        return input.kept->Read(listed.keptOffset + piece.from, static_cast<size_t>(piece.size), bytes->data() + at,
                               error);
    }
    return ReadFromFolder(input, entry, piece, bytes->data() + at, error);
}

// Where in the original archive a piece's bytes lie, when the folder that
// handed the manifest over vouches that they are its bytes there.
bool OriginalOffset(const RepackInput &input, const std::vector<PlannedEntry> &entries, const Piece &piece,
                    uint64_t *offset)
{
    // A piece that starts or ends a digest needs its bytes in memory to be hashed, so it cannot go
    // as a run.
    if (input.handedOver == nullptr || piece.digestStarts || piece.digestEnds)
        return false;
    if (piece.kind == PieceKind::Kept) {
        // Within one gap of the kept file unpack wrote.
        if (!input.keptAsUnpacked)
            return false;
        const std::vector<ManifestGap> &gaps = input.manifest.gaps;
        // Finds the last gap that starts at or before piece.from, which relies on the gaps being
        // in order of keptOffset. With gaps kept at 0, 100 and 250, a piece from 120 finds the one
        // at 100.
        const auto after = std::upper_bound(gaps.begin(), gaps.end(), piece.from,
                                            [](uint64_t at, const ManifestGap &gap) { return at < gap.keptOffset; });
        if (after == gaps.begin())
            return false;
        const ManifestGap &gap = *std::prev(after);
        // Subtracting instead of adding keeps large values from wrapping. If that gap holds 50
        // bytes, a piece of 30 from 120 fits, as 30 remain after the first 20; with the gap at
        // 1000 in the archive, the run starts at 1020.
        if (piece.from - gap.keptOffset > gap.size || piece.size > gap.size - (piece.from - gap.keptOffset))
            return false;
        *offset = gap.offset + (piece.from - gap.keptOffset);
        return true;
    }
    if (piece.kind != PieceKind::Entry)
        return false;
    const PlannedEntry &entry = entries[piece.entry];
    // Only an unchanged entry of the manifest has its bytes in the original archive.
    if (entry.fate != Fate::Unchanged || entry.manifestIndex == kNone)
        return false;
    const ManifestEntry &listed = input.manifest.entries[entry.manifestIndex];
    // The whole range must lie within the listed entry, again tested by subtraction so that no sum
    // can wrap.
    if (!entry.vouched || entry.size != listed.size || piece.from > listed.size || piece.size > listed.size - piece.from)
        return false;
    *offset = listed.offset + piece.from;
    return true;
}

// A piece appended to the slot's bytes, or as a run of the original
// archive; false with the slot's error set.
bool MakePiece(const RepackInput &input, const std::vector<PlannedEntry> &entries, const ArchivePlan &plan,
               const Piece &piece, bool runsTaken, Slot *slot)
{
    std::vector<uint8_t> &bytes = slot->bytes;
    uint64_t original = 0;
    if (runsTaken && OriginalOffset(input, entries, piece, &original)) {
        // Joins the run before it when no bytes came between and the original continues there: a
        // run of 200 from 1000 followed by a piece at 1200 becomes one longer run. Otherwise a new
        // run begins at the present end of the bytes.
        if (!slot->runs.empty() && slot->runs.back().at == bytes.size() &&
            slot->runs.back().offset + slot->runs.back().size == original)
            slot->runs.back().size += piece.size;
        else
            slot->runs.push_back(ArchiveRun{bytes.size(), original, piece.size});
        // An empty digest keeps the list in step with the pieces.
        slot->digests.emplace_back();
        slot->byRun.push_back(true);
        return true;
    }
    const size_t at = bytes.size();
    std::string error;
    switch (piece.kind) {
    case PieceKind::Directory:
        bytes.insert(bytes.end(), plan.directory.begin() + static_cast<ptrdiff_t>(piece.from),
                     plan.directory.begin() + static_cast<ptrdiff_t>(piece.from + piece.size));
        break;
    case PieceKind::Zeros:
        bytes.resize(at + static_cast<size_t>(piece.size), 0);
        break;
    case PieceKind::Kept:
        bytes.resize(at + static_cast<size_t>(piece.size));
        if (!input.kept->Read(piece.from, static_cast<size_t>(piece.size), bytes.data() + at, &error)) {
            // Bytes appended before a failure may stay in the slot; WriteNext looks at the error
            // first and writes none of them.
            slot->error = "cannot read " + input.folder->Shown(Utf16OfAscii(kKeptName)) + ": " + error;
            return false;
        }
        break;
    case PieceKind::Entry:
        if (!MakeEntryPiece(input, entries[piece.entry], piece, &bytes, &error)) {
            slot->error = EntryFile(input, entries[piece.entry]) + ": " + error;
            return false;
        }
        break;
    }
    // An entry that is one whole piece is hashed here, by the thread that makes the batch, which
    // spares the writing thread the work.
    slot->digests.push_back(piece.digestStarts && piece.digestEnds ? Sha256Hex(bytes.data() + at, bytes.size() - at)
                                                                   : std::string());
    slot->byRun.push_back(false);
    return true;
}

// Workers claim batches in order, make them without holding the lock and leave each in its slot;
// the thread that calls Run takes the slots in turn, so the output is sequential whichever batch
// is ready first. lock_ guards the slots, the counters and stop_.
class Writer {
public:
    Writer(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan, FileWriter *out)
        : input_(input), entries_(*entries), plan_(plan), out_(*out),
          runsTaken_(input.handedOver != nullptr && out->TakesArchiveRuns()), batches_(MakeBatches(plan.pieces)),
          slots_(batches_.size()), progress_(StartProgress("repacking", CountEntriesWithBytes()))
    {
    }
    // Joins the workers if an exception leaves Run, since destroying a running std::thread ends
    // the program. After a normal Run the list is empty and this does nothing more.
    ~Writer() { Stop(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool OutputFailed() const { return outputFailed_; }

    bool Run(std::string *error)
    {
        // Jobs of 0 still give one worker and 40 give 16. With no workers, WriteNext makes each
        // batch itself.
        const unsigned workers = input_.oneThread ? 0 : std::max(1u, std::min<unsigned>(input_.jobs, 16));
        for (unsigned t = 0; t < workers; ++t)
            threads_.emplace_back([this] { Work(); });
        for (size_t b = 0; b < batches_.size(); ++b)
            if (!WriteNext(b, error)) {
                Stop();
                return false;
            }
        Stop();
        progress_->Clear();
        return true;
    }

private:
    uint64_t CountEntriesWithBytes() const
    {
        return static_cast<uint64_t>(std::count_if(entries_.begin(), entries_.end(), [](const PlannedEntry &e) {
            return e.size != 0 && e.fate != Fate::Dropped && e.fate != Fate::Missing;
        }));
    }

    // Call with lock_ held. The batch due to be written next may be claimed whatever its size:
    // otherwise one of 40 MiB would never fit the window, and the writer and the workers would
    // wait for each other. With 32 MiB buffered, a later batch waits until one is written.
    bool MayClaim() const
    {
        return claimed_ < batches_.size() &&
               (buffered_ + batches_[claimed_].size <= kWindowBytes || claimed_ == written_);
    }

    // Runs without lock_, and keeps its result in a local slot until it is whole.
    Slot MakeSlot(size_t b) const
    {
        Slot slot;
        try {
            // Where runs are taken the batch may need far less memory than its size, so nothing is
            // reserved then.
            if (!runsTaken_)
                slot.bytes.reserve(static_cast<size_t>(batches_[b].size));
            // Stops at the first piece that fails, leaving digests and byRun shorter than the
            // batch; they are not read when the slot has an error.
            for (size_t i = batches_[b].first; i < batches_[b].end; ++i)
                if (!MakePiece(input_, entries_, plan_, plan_.pieces[i], runsTaken_, &slot))
                    break;
        } catch (const std::bad_alloc &) {
            // Frees what was made so far before the message is stored. The exception is caught
            // here because one that left a worker's function would end the program.
            slot = Slot{};
            slot.error = "out of memory; nothing was written (fewer --jobs need less)";
        }
        slot.ready = true;
        return slot;
    }

    void Work()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            // Wakes also when no batch is left, so that idle workers finish by themselves.
            workerWake_.wait(hold, [&] { return stop_ || claimed_ >= batches_.size() || MayClaim(); });
            if (stop_ || claimed_ >= batches_.size())
                return;
            // Claimed and counted under the same lock as the test in MayClaim, so two workers can
            // neither take one batch nor both fill the same room.
            const size_t b = claimed_++;
            buffered_ += batches_[b].size;
            hold.unlock();
            Slot slot = MakeSlot(b);
            hold.lock();
            slots_[b] = std::move(slot);
            // The writer waits for batch written_ only; a later one it finds ready when it gets
            // there, without a signal.
            if (b == written_)
                writerWake_.notify_one();
        }
    }

    void Stop()
    {
        {
            // Set under the lock, so a worker cannot test stop_, miss the change and then sleep
            // through the wake-up. A worker busy with a batch finishes it before it is joined.
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        workerWake_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
    }

    // Writes batch b; Run calls it with b rising from 0, so b equals written_ until the end.
    bool WriteNext(size_t b, std::string *error)
    {
        Slot slot;
        if (threads_.empty()) {  // made here, in turn
            slot = MakeSlot(b);
            // Counted here because no worker did, to balance the subtraction below.
            buffered_ += batches_[b].size;
        } else {
            std::unique_lock<std::mutex> hold(lock_);
            writerWake_.wait(hold, [&] { return slots_[b].ready; });
            // Taken out of the shared list, so writing goes on without the lock and the memory is
            // freed when this call ends.
            slot = std::move(slots_[b]);
            slots_[b] = Slot{};
        }
        // A batch that could not be made fails with outputFailed_ still false, as does a digest
        // that does not match; only WriteSlot sets it.
        bool written = slot.error.empty();
        if (!written)
            *error = slot.error;
        if (written && !WriteSlot(slot, error)) {
            outputFailed_ = true;
            written = false;
        }
        written = written && AfterWriting(batches_[b], slot, error);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            buffered_ -= batches_[b].size;
            written_ = b + 1;
        }
        // All are woken, since the room one large batch leaves may do for several small ones.
        workerWake_.notify_all();
        return written;
    }

    // Weaves bytes and runs together. With 300 bytes and two runs at 100, it writes bytes 0 to
    // 100, the first run, nothing, the second run, then bytes 100 to 300.
    bool WriteSlot(const Slot &slot, std::string *error)
    {
        size_t done = 0;
        for (const ArchiveRun &run : slot.runs) {
            if (!out_.Write(slot.bytes.data() + done, run.at - done, error) ||
                !out_.WriteArchiveRun(run.offset, run.size, error))
                return false;
            done = run.at;
        }
        return out_.Write(slot.bytes.data() + done, slot.bytes.size() - done, error);
    }

    // Digests checked, entries counted, held bytes let go.
    bool AfterWriting(const Batch &batch, const Slot &slot, std::string *error)
    {
        // Walks the slot's bytes alongside the pieces; a piece that went as a run has none there,
        // so it must not move this on.
        size_t at = 0;
        for (size_t i = batch.first; i < batch.end; ++i) {
            const Piece &piece = plan_.pieces[i];
            const size_t size = static_cast<size_t>(piece.size);
            if (piece.kind == PieceKind::Entry) {
                PlannedEntry &entry = entries_[piece.entry];
                if (!CheckDigest(piece, slot.bytes.data() + at, size, slot.digests[i - batch.first], &entry, error))
                    return false;
                // True for the piece that reaches the entry's end, so an entry in several pieces
                // advances the progress once.
                if (piece.from + piece.size == entry.size) {
                    progress_->Advance();
                    // Swapping with an empty vector gives the memory back, where clear would keep
                    // its capacity.
                    if (entry.extra)
                        std::vector<uint8_t>().swap(entry.extra->held);
                }
            }
            if (!slot.byRun[i - batch.first])
                at += size;
        }
        return true;
    }

    // A plain file read only now is changed when its digest is not the
    // original's; a picture's kept bytes must be the original's.
    bool CheckDigest(const Piece &piece, const uint8_t *bytes, size_t size, const std::string &whole,
                     PlannedEntry *entry, std::string *error)
    {
        if (!piece.digestStarts && !piece.digestEnds)
            return true;
        std::string digest = whole;
        if (!(piece.digestStarts && piece.digestEnds)) {
            if (piece.digestStarts)
                running_ = Sha256();
            running_.Add(bytes, size);
            if (!piece.digestEnds)
                return true;
            digest = HexOf(running_.Finish());
        }
        const ManifestEntry &listed = input_.manifest.entries[entry->manifestIndex];
        if (digest == listed.sha256)
            return true;
        // A plain file may differ: it goes in as it is, and the new fate reaches Report through
        // the shared entries. Kept bytes have no such excuse, so a mismatch there fails the run.
        if (entry->source == Source::Folder) {
            entry->fate = Fate::Changed;
            return true;
        }
        *error = listed.file + ": the kept stored bytes do not match the manifest's digest of the original archive";
        return false;
    }

    const RepackInput &input_;
    std::vector<PlannedEntry> &entries_;
    const ArchivePlan &plan_;
    FileWriter &out_;
    const bool runsTaken_;
    // Declared before slots_, which is sized from it, as members are initialized in the order of
    // declaration.
    const std::vector<Batch> batches_;
    std::vector<Slot> slots_;
    std::unique_ptr<RunProgress> progress_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable workerWake_;
    std::condition_variable writerWake_;
    // The next batch to claim; never behind written_ while workers run.
    size_t claimed_ = 0;
    size_t written_ = 0;
    // Planned bytes of the batches claimed and not yet written.
    uint64_t buffered_ = 0;
    bool stop_ = false;
    bool outputFailed_ = false;
    Sha256 running_;
};

}  // namespace

// May change fates in entries even when it fails later. outputFailed is set on success as well, to
// false.
bool WriteArchive(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan,
                  FileWriter *out, std::string *error, bool *outputFailed)
{
    Writer writer(input, entries, plan, out);
    const bool written = writer.Run(error);
    *outputFailed = writer.OutputFailed();
    return written;
}
