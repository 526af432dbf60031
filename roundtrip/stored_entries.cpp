#include "roundtrip/stored_entries.h"

#include <algorithm>

#include "archive/directory_loader.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "archive/stored_directory.h"
#include "base/code_pages.h"
#include "base/result_codes.h"
#include "image/ipf_layout.h"
#include "roundtrip/text/entry_paths.h"

namespace {

constexpr uint32_t kDirectoryWindowSize = 64 * 1024;
// The starts of neighbouring entries are read together, as the module's
// loader reads them: at most this much at once, and starts further apart
// than the gap limit read separately (copying what lies between would cost
// more than another read).
constexpr uint32_t kKindSpanSize = 256 * 1024;
constexpr uint32_t kKindGapLimit = 16 * 1024;
// The module's own bound on a directory: as many entries as a listing of
// its largest record can hand the host.
constexpr uint64_t kMostEntries = kMostEntriesListed;

std::string EntryLabel(size_t index) { return "entry " + std::to_string(index + 1); }

// Why the module refuses a file whose walk or entry read ended in code.
std::string WalkFailure(int32_t code)
{
    if (code == SPI_FILE_READ_ERROR)
        return "cannot be read as far as its directory says it goes";
    return "not an archive of this kind: its directory is not an unbroken chain of entries ending where its length "
           "says";
}

// The module's windows read the source as they would read the file: as
// much of what is asked as lies before its end.
uint32_t ReadThroughSource(const void *opaque, uint64_t offset, uint8_t *out, uint32_t wanted)
{
    const auto &source = *static_cast<const ByteSource *>(opaque);
    const uint64_t size = source.Size();
    if (offset >= size)
        return 0;
    const auto delivered = static_cast<uint32_t>(std::min<uint64_t>(wanted, size - offset));
    return source.ReadAt(offset, delivered, out) ? delivered : 0;
}

FileWindow SourceWindow(const ByteSource &source, uint8_t *buffer, uint32_t capacity)
{
    return MakeReaderWindow(ReadThroughSource, &source, buffer, capacity);
}

// The module's verdict on one entry from the bytes of its start that a read
// of its KindSpan delivered (delivered of them, at head), told by its own
// test. False when the file ends before the bytes the test needs: the
// module then refuses the whole archive.
bool SniffEntryHead(const ByteSource &source, TreeEntry *entry, const uint8_t *head, uint32_t delivered)
{
    entry->kind = EntryKind::Plain;
    IpfSniff sniff;
    if (!SniffEntryStart(SourceWindow(source, nullptr, 0), entry->position, entry->storedSize, head, delivered,
                         KindSpan(*entry).size, &sniff))
        return false;
    if (sniff.verdict == IpfSniffVerdict::Image) {
        entry->kind = EntryKind::Image;
        entry->bitmapSize = sniff.bitmapFileSize;
    }
    return true;
}

// The verdict on one entry, its start read by itself.
bool SniffEntry(const ByteSource &source, TreeEntry *entry)
{
    entry->kind = EntryKind::Plain;
    const uint32_t wanted = KindSpan(*entry).size;
    if (wanted == 0)
        return true;
    uint8_t head[kSniffPrefetch];
    FileWindow window = SourceWindow(source, head, sizeof head);
    const uint32_t delivered = WindowFill(&window, entry->position, wanted);
    return SniffEntryHead(source, entry, head, delivered);
}

std::string SniffFailure(const StoredEntries &stored, size_t k)
{
    return EntryLabel(k) + " (" + StoredNameForMessages(CodePage::Western, stored.entries[k].StoredName()) +
           ") has stored bytes beyond the end of the file where the module reads them to tell a picture";
}

// TellEntryKinds for every entry, the starts of neighbours read in one
// span: each entry is told from the same bytes its own read would deliver.
bool TellEntryKindsInSpans(StoredEntries *stored, std::string *error)
{
    std::vector<TreeEntry> &entries = stored->entries;
    const ByteSource &source = *stored->source;
    const auto capacity =
        static_cast<uint32_t>(std::min<uint64_t>(kKindSpanSize, std::max<uint64_t>(kSniffPrefetch, stored->fileSize)));
    std::vector<uint8_t> span;
    size_t k = 0;
    while (k < entries.size()) {
        const FileSpan first = KindSpan(entries[k]);
        if (first.size == 0) {
            entries[k++].kind = EntryKind::Plain;
            continue;
        }
        // The following entries whose starts lie a little further on, in order.
        uint64_t spanEnd = first.offset + first.size;
        size_t last = k + 1;
        for (size_t j = k + 1; j < entries.size(); ++j) {
            const FileSpan next = KindSpan(entries[j]);
            if (next.size == 0)
                continue;
            if (next.offset < first.offset || next.offset + next.size > first.offset + capacity ||
                next.offset > spanEnd + kKindGapLimit)
                break;
            spanEnd = std::max(spanEnd, next.offset + next.size);
            last = j + 1;
        }
        if (span.empty())
            span.resize(capacity);
        FileWindow window = SourceWindow(source, span.data(), capacity);
        const uint32_t delivered = WindowFill(&window, first.offset, static_cast<uint32_t>(spanEnd - first.offset));
        for (; k < last; ++k) {
            const FileSpan head = KindSpan(entries[k]);
            entries[k].kind = EntryKind::Plain;
            if (head.size == 0)
                continue;
            const uint64_t at = head.offset - first.offset;
            // What a read of its own span would have delivered.
            const uint32_t available =
                delivered > at ? static_cast<uint32_t>(std::min<uint64_t>(delivered - at, head.size)) : 0;
            if (!SniffEntryHead(source, &entries[k], span.data() + at, available)) {
                *error = SniffFailure(*stored, k);
                return false;
            }
        }
    }
    return true;
}

TreeEntry EntryOf(const StoredEntry &stored, uint64_t fileSize)
{
    TreeEntry entry;
    entry.position = stored.position;
    entry.storedSize = stored.storedSize;
    entry.nameField.assign(reinterpret_cast<const char *>(stored.nameField), stored.nameFieldSize);
    entry.nameLength = stored.nameLength;
    entry.kind = EntryKind::Plain;
    entry.inFile = uint64_t{stored.position} + stored.storedSize <= fileSize;
    return entry;
}

// Walks the directory into result->entries. The whole chain is walked even
// after an entry failed: a broken chain decides first, as in the module.
bool WalkEntries(DirectoryWalk *walk, StoredEntries *result, std::string *error)
{
    std::string entryFailure;
    int32_t code = SPI_SUCCESS;
    WalkStep step;
    while ((step = NextDirectoryEntry(walk, &code)) == WalkStep::Entry) {
        if (!entryFailure.empty())
            continue;
        if (walk->count > kMostEntries) {
            entryFailure = "more entries than the module can list (" + std::to_string(kMostEntries) + ")";
            continue;
        }
        StoredEntry stored;
        const int32_t read = ReadStoredEntry(walk, &stored);
        if (read != SPI_SUCCESS) {
            entryFailure = read == SPI_FILE_READ_ERROR
                               ? EntryLabel(walk->count - 1) + " cannot be read"
                               : "not an archive of this kind: " + EntryLabel(walk->count - 1) +
                                     " has no room for a name of at most " +
                                     std::to_string(kNameFieldCapacity - 1) + " bytes and its NUL";
            continue;
        }
        result->entries.push_back(EntryOf(stored, result->fileSize));
    }
    if (step == WalkStep::Failed) {
        *error = WalkFailure(code);
        return false;
    }
    if (!entryFailure.empty()) {
        *error = entryFailure;
        return false;
    }
    return true;
}

}  // namespace

bool StoredEntries::ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const
{
    if (source == nullptr || offset > fileSize || size > fileSize - offset)
        return false;
    return size == 0 || source->ReadAt(offset, size, out);
}

bool ReadStoredDirectory(std::unique_ptr<const ByteSource> source, StoredEntries *stored, std::string *error)
{
    StoredEntries result;
    result.fileSize = source->Size();
    // The module sees a file's size as GetFileSize gives it: its low 32 bits,
    // and all ones means the size could not be had.
    const auto reportedSize = static_cast<uint32_t>(result.fileSize);
    // A window no larger than the file, but one that holds any entry.
    const auto windowSize = static_cast<uint32_t>(
        std::max<uint64_t>(kLargestEntrySize, std::min<uint64_t>(kDirectoryWindowSize, result.fileSize)));
    std::vector<uint8_t> buffer(windowSize);
    DirectoryWalk walk;
    const int32_t code = reportedSize == 0xFFFFFFFFu
                             ? SPI_FILE_READ_ERROR
                             : StartWalkThrough(SourceWindow(*source, buffer.data(), windowSize), reportedSize, &walk);
    if (code != SPI_SUCCESS) {
        *error = code == SPI_FILE_READ_ERROR ? "cannot be read (shorter than 4 bytes, or a read failed)"
                                             : "not an archive of this kind: nothing follows its directory";
        return false;
    }
    result.directoryEnd = static_cast<uint32_t>(walk.directoryEnd);
    if (!WalkEntries(&walk, &result, error))
        return false;
    result.source = std::move(source);
    *stored = std::move(result);
    return true;
}

bool TellEntryKinds(StoredEntries *stored, size_t first, size_t end, std::string *error)
{
    for (size_t k = first; k < std::min(end, stored->entries.size()); ++k) {
        if (!SniffEntry(*stored->source, &stored->entries[k])) {
            *error = SniffFailure(*stored, k);
            return false;
        }
    }
    return true;
}

FileSpan KindSpan(const TreeEntry &entry)
{
    if (!IpfMayBeImage(entry.storedSize))
        return FileSpan{};
    return FileSpan{entry.position, std::min(entry.storedSize, kSniffPrefetch)};
}

bool ReadStoredEntries(std::unique_ptr<const ByteSource> source, StoredEntries *stored, std::string *error)
{
    StoredEntries result;
    if (!ReadStoredDirectory(std::move(source), &result, error) || !TellEntryKindsInSpans(&result, error))
        return false;
    *stored = std::move(result);
    return true;
}

bool ReadStoredBytes(const StoredEntries &stored, const TreeEntry &entry, std::vector<uint8_t> *bytes)
{
    if (!entry.inFile)
        return false;
    bytes->resize(entry.storedSize);
    return stored.ReadBytes(entry.position, entry.storedSize, bytes->data());
}

namespace {

// Entries larger than this are read by themselves, and a neighbour further
// past the one before than the gap limit starts a span of its own.
constexpr uint32_t kLargestInSpan = 64 * 1024;
constexpr uint32_t kSpanGapLimit = 4 * 1024;

}  // namespace

// Reads the span of entry k and the neighbours behind it; false when it is
// not worth one (a large entry) or the read fails.
bool InOrderReader::FillFrom(size_t k)
{
    const std::vector<TreeEntry> &entries = stored_.entries;
    const TreeEntry &first = entries[k];
    if (first.storedSize > kLargestInSpan)
        return false;
    const uint64_t start = first.position;
    uint64_t end = start + first.storedSize;
    for (size_t j = k + 1; j < entries.size(); ++j) {
        const TreeEntry &next = entries[j];
        const uint64_t nextEnd = uint64_t{next.position} + next.storedSize;
        if (!next.inFile || next.storedSize > kLargestInSpan || next.position < end ||
            next.position > end + kSpanGapLimit || nextEnd > start + kSpanSize)
            break;
        end = nextEnd;
    }
    if (end == start + first.storedSize)
        return false;  // no neighbour: one read either way
    if (span_.empty())
        span_.resize(kSpanSize);
    filled_ = 0;
    // Every entry of it lies in the file, so the span does too.
    if (!stored_.ReadBytes(start, static_cast<uint32_t>(end - start), span_.data()))
        return false;
    start_ = start;
    filled_ = static_cast<uint32_t>(end - start);
    return true;
}

bool InOrderReader::Read(const TreeEntry &entry, std::vector<uint8_t> *bytes)
{
    if (!entry.inFile)
        return false;
    const std::vector<TreeEntry> &entries = stored_.entries;
    const bool ours = !entries.empty() && &entry >= entries.data() && &entry < entries.data() + entries.size();
    const auto inSpan = [&] {
        return entry.position >= start_ && uint64_t{entry.position} + entry.storedSize <= start_ + filled_;
    };
    if (ours && (inSpan() || (FillFrom(static_cast<size_t>(&entry - entries.data())) && inSpan()))) {
        const uint8_t *from = span_.data() + (entry.position - start_);
        bytes->assign(from, from + entry.storedSize);
        return true;
    }
    return ReadStoredBytes(stored_, entry, bytes);
}
