// The archive written in order through a bounded window: worker threads
// read the pieces ahead of the one being written (a file of the folder, a
// range of the kept file, a picture encoded again), at most kWindowBytes
// and kWindowPieces ahead, and one thread writes them in turn. Plain files
// read only here are hashed as they go by, which tells whether they changed.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "tools/pack/output_files.h"
#include "tools/pack/progress.h"
#include "tools/pack/repack_plan.h"
#include "tools/pack/sha256.h"
#include "tools/text/utf_strings.h"

namespace {

constexpr uint64_t kWindowBytes = 32u << 20;
// Also the length of the slot ring: piece i lives in slots_[i % kWindowPieces], so piece 1030
// reuses the slot of piece 6.
constexpr size_t kWindowPieces = 1024;
// Small pieces are gathered into writes of this size.
constexpr size_t kWriteSpan = 1u << 20;

// What a worker hands to the writing thread for one piece. A failure travels in error and is
// reported when the piece's turn comes.
struct Slot {
    std::vector<uint8_t> bytes;
    std::string digest;  // of a piece that is a whole entry checked as written
    std::string error;
    bool ready = false;
};

// Directory pieces, zeros and held entries can be written without a worker's bytes, so their slots
// stay empty and count nothing against the window.
bool MadeByWorker(const ArchivePlan &plan, const std::vector<PlannedEntry> &entries, size_t i)
{
    const Piece &piece = plan.pieces[i];
    return piece.kind == PieceKind::Kept || (piece.kind == PieceKind::Entry && entries[piece.entry].source != Source::Held);
}

std::string EntryFile(const RepackInput &input, const PlannedEntry &entry)
{
    return entry.fileIndex == kNoIndex ? std::string("the kept bytes")
                                       : Utf8FromUtf16(input.listing.files[entry.fileIndex].path);
}

// The bytes of a piece that is read or made.
void MakePiece(const RepackInput &input, const std::vector<PlannedEntry> &entries, const Piece &piece, Slot *slot)
{
    // The offset of a Kept piece counts from the start of the kept file, that of an entry's piece
    // from the start of the entry.
    if (piece.kind == PieceKind::Kept) {
        slot->bytes.resize(static_cast<size_t>(piece.size));
        if (!input.kept.Read(piece.from, slot->bytes.size(), slot->bytes.data(), &slot->error))
            slot->error = "cannot read " + ShownPath(input.folder / kKeptName) + ": " + slot->error;
        return;
    }
    const PlannedEntry &entry = entries[piece.entry];
    std::string error;
    bool made = true;
    if (entry.source == Source::EncodeAgain) {
        made = EncodeEntryAgain(input, entry, &slot->bytes, &error);
    } else if (entry.source == Source::Kept) {
        // With keptOffset 5000 and from 1000 the read starts at 6000.
        const ManifestEntry &listed = input.manifest.entries[entry.manifestIndex];
        slot->bytes.resize(static_cast<size_t>(piece.size));
        made = input.kept.Read(listed.keptOffset + piece.from, slot->bytes.size(), slot->bytes.data(), &error);
    } else {
        RangeFile file;
        const FolderFile &found = input.listing.files[entry.fileIndex];
        made = file.Open(FolderFilePath(input.folder, found.path), &error);
        // The pieces are cut to entry.size, so a file of another length fails here. A change that
        // keeps the length passes this test.
        if (made && file.Size() != entry.size) {
            error = "the file changed while repack read it";
            made = false;
        }
        slot->bytes.resize(static_cast<size_t>(piece.size));
        made = made && file.Read(piece.from, slot->bytes.size(), slot->bytes.data(), &error);
    }
    // A digest that starts and ends in this piece is taken on the worker, so several can be
    // computed at once.
    if (!made)
        slot->error = EntryFile(input, entry) + ": " + error;
    else if (piece.digestStarts && piece.digestEnds)
        slot->digest = Sha256Hex(slot->bytes.data(), slot->bytes.size());
}

// Output gathered into large writes.
class GatheredOutput {
public:
    explicit GatheredOutput(OutputFile *out) : out_(out) { buffer_.reserve(kWriteSpan); }
    bool Write(const uint8_t *data, size_t size, std::string *error)
    {
        // Flushing first keeps the bytes in order: with 700 KiB gathered, a 400 KiB piece would
        // pass 1 MiB, so the 700 go out and the 400 start the buffer anew.
        if (buffer_.size() + size > kWriteSpan && !Flush(error))
            return false;
        // The buffer is empty by now, so writing past it cannot overtake earlier bytes.
        if (size >= kWriteSpan) {
            failed_ = !out_->Write(data, size, error);
            return !failed_;
        }
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }
    bool Flush(std::string *error)
    {
        failed_ = !buffer_.empty() && !out_->Write(buffer_.data(), buffer_.size(), error);
        buffer_.clear();
        return !failed_;
    }
    bool Failed() const { return failed_; }

private:
    OutputFile *out_;
    bool failed_ = false;
    std::vector<uint8_t> buffer_;
};

// Joins the claiming workers to the one thread in Run() that writes. An object serves a single
// run: claimed_, written_ and stop_ are not reset.
class Writer {
public:
    Writer(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan, OutputFile *out)
        : input_(input), entries_(*entries), plan_(plan), out_(out), slots_(kWindowPieces),
          progress_("repacking", CountEntriesWithBytes())
    {
    }
    // Joins the threads before the members they use are destroyed, also when Run() is left by an
    // exception.
    ~Writer() { Stop(); }

    bool OutputFailed() const { return out_.Failed(); }

    bool Run(std::string *error)
    {
        // Between 1 and 16 threads: jobs of 0 gives 1, and 40 gives 16.
        const unsigned workers = std::max(1u, std::min<unsigned>(input_.jobs, 16));
        for (unsigned t = 0; t < workers; ++t)
            threads_.emplace_back([this] { Work(); });
        for (size_t i = 0; i < plan_.pieces.size(); ++i)
            if (!WriteNext(i, error)) {
                Stop();
                return false;
            }
        Stop();
        progress_.Clear();
        // The last gathered bytes reach the output only here, so a write error can still appear
        // after every piece has succeeded.
        return out_.Flush(error);
    }

private:
    uint64_t CountEntriesWithBytes() const
    {
        return static_cast<uint64_t>(std::count_if(entries_.begin(), entries_.end(), [](const PlannedEntry &e) {
            return e.size != 0 && e.fate != Fate::Dropped && e.fate != Fate::Missing;
        }));
    }

    uint64_t Need(size_t i) const { return MadeByWorker(plan_, entries_, i) ? plan_.pieces[i].size : 0; }

    void Work()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            // The piece limit keeps a claimed piece's slot free of an unwritten one. The byte
            // limit is waived for the piece due next: one of 40 MiB never fits in the window, so
            // it is claimed once everything before it is written, and without that exception both
            // sides would wait forever.
            changed_.wait(hold, [&] {
                return stop_ || claimed_ >= plan_.pieces.size() ||
                       (claimed_ < written_ + kWindowPieces &&
                        (buffered_ + Need(claimed_) <= kWindowBytes || claimed_ == written_));
            });
            if (stop_ || claimed_ >= plan_.pieces.size())
                return;
            const size_t i = claimed_++;
            buffered_ += Need(i);
            // Reading and encoding run unlocked; the claim and its bytes are already recorded, so
            // no other worker takes the same piece.
            hold.unlock();
            Slot slot;
            try {
                if (MadeByWorker(plan_, entries_, i))
                    MakePiece(input_, entries_, plan_.pieces[i], &slot);
            } catch (const std::bad_alloc &) {
                slot = Slot{};
                slot.error = "out of memory; nothing was written (fewer --jobs need less)";
            }
            hold.lock();
            // Set for failed and empty pieces too, because WriteNext() waits for this flag alone.
            slot.ready = true;
            slots_[i % kWindowPieces] = std::move(slot);
            // Workers and the writing thread wait on the same condition variable, so waking just
            // one could wake the wrong side.
            changed_.notify_all();
        }
    }

    // A worker in the middle of a piece finishes it before it sees stop_. A second call, such as
    // the destructor's after Run(), finds no threads left to join.
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
    }

    bool WriteNext(size_t i, std::string *error)
    {
        Slot slot;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return slots_[i % kWindowPieces].ready; });
            slot = std::move(slots_[i % kWindowPieces]);
            // Moving a slot leaves its ready flag set. Without this reset the wait for piece i +
            // kWindowPieces would end at once on stale contents.
            slots_[i % kWindowPieces] = Slot{};
        }
        const bool written = slot.error.empty() ? WritePiece(plan_.pieces[i], &slot, error) : (*error = slot.error, false);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // Given back only after the write, so the bytes being written still count against the
            // window.
            buffered_ -= Need(i);
            written_ = i + 1;
        }
        changed_.notify_all();
        return written;
    }

    bool WritePiece(const Piece &piece, Slot *slot, std::string *error)
    {
        if (piece.kind == PieceKind::Directory)
            return out_.Write(plan_.directory.data() + piece.from, static_cast<size_t>(piece.size), error);
        if (piece.kind == PieceKind::Zeros) {
            // One block of at most 1 MiB is written repeatedly: 2.5 MiB of zeros go out as 1, 1
            // and 0.5. For an empty piece the loop does not run.
            const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(piece.size, kWriteSpan)), 0);
            for (uint64_t done = 0; done < piece.size; done += zeros.size())
                if (!out_.Write(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), piece.size - done)),
                                error))
                    return false;
            return true;
        }
        if (piece.kind == PieceKind::Kept)
            return out_.Write(slot->bytes.data(), slot->bytes.size(), error);
        PlannedEntry &entry = entries_[piece.entry];
        if (entry.source == Source::Held) {
            const bool written = out_.Write(entry.held.data() + piece.from, static_cast<size_t>(piece.size), error);
            // The swap releases the memory of a held entry after its last piece, which clear()
            // would not do.
            if (piece.from + piece.size == entry.size)
                std::vector<uint8_t>().swap(entry.held);
            progress_.Advance();
            return written;
        }
        if (!out_.Write(slot->bytes.data(), slot->bytes.size(), error))
            return false;
        // An entry split into several pieces counts once, at its last.
        if (piece.from + piece.size == entry.size)
            progress_.Advance();
        return CheckDigest(piece, *slot, &entry, error);
    }

    // A plain file read only now is changed when its digest is not the
    // original's; a picture's kept bytes must be the original's.
    bool CheckDigest(const Piece &piece, const Slot &slot, PlannedEntry *entry, std::string *error)
    {
        if (!piece.digestStarts && !piece.digestEnds)
            return true;
        std::string digest = slot.digest;
        if (!(piece.digestStarts && piece.digestEnds)) {
            if (piece.digestStarts)
                running_ = Sha256();
            running_.Add(slot.bytes.data(), slot.bytes.size());
            if (!piece.digestEnds)
                return true;
            digest = HexOf(running_.Finish());
        }
        const ManifestEntry &listed = input_.manifest.entries[entry->manifestIndex];
        if (digest == listed.sha256)
            return true;
        // The bytes have already gone to the output, so a folder file that differs is only marked,
        // and the caller sees the mark in its entries. For another source a mismatch ends the run.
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
    GatheredOutput out_;
    std::vector<Slot> slots_;
    // Must stay declared after entries_, since its initialiser calls CountEntriesWithBytes(),
    // which reads them.
    ProgressLine progress_;
    std::vector<std::thread> threads_;
    // Guards slots_, claimed_, written_, buffered_ and stop_. The output, the progress line and
    // running_ belong to the thread in Run() and need no lock.
    std::mutex lock_;
    std::condition_variable changed_;
    size_t claimed_ = 0;
    size_t written_ = 0;
    uint64_t buffered_ = 0;
    bool stop_ = false;
    Sha256 running_;
};

}  // namespace

// Changes the caller's entries: fates may become Changed, and held bytes are released as they are
// written. outputFailed tells a failure of the output from one in reading or checking the input.
bool WriteArchive(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan,
                  OutputFile *out, std::string *error, bool *outputFailed)
{
    Writer writer(input, entries, plan, out);
    const bool written = writer.Run(error);
    *outputFailed = writer.OutputFailed();
    return written;
}
