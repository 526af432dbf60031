/*
 * Opens an archive through the module's own reader, walks its directory into a list of entries,
 * and serves their stored bytes by position. Opening is a chain of stages: open the file twice,
 * walk the directory, sniff the collected entries for pictures, and only then hand the finished
 * tree to the caller. The walk and the sniff go through the handle that ArchiveFile opened, while
 * later byte reads use the second, positional view. Byte reads work only on a tree that was opened
 * successfully, because the open file is attached as the last stage.
 */
#include "tools/archive_tree/archive_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "archive/archive_file.h"
#include "archive/directory_loader.h"
#include "archive/file_window.h"
#include "archive/probe.h"
#include "archive/stored_directory.h"
#include "base/result_codes.h"
#include "image/ipf_layout.h"
#include "plugin/zelpine.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"

namespace {

constexpr uint32_t kDirectoryWindowSize = 64 * 1024;
// The module's own bound on a directory: as many entries as a listing of
// its largest record can hand the host.
constexpr uint64_t kMostEntries = MostEntriesListed(sizeof(fileInfoW));

// Turns a zero-based index into the one-based number shown in messages: index 0 becomes "entry 1".
std::string EntryLabel(size_t index) { return "entry " + std::to_string(index + 1); }

// Why the module refuses a file whose walk or entry read ended in code.
std::string WalkFailure(int32_t code)
{
    if (code == SPI_FILE_READ_ERROR)
        return "cannot be read as far as its directory says it goes";
    // Any code other than a read error lands here, so a new failure code would be reported as a
    // broken chain unless it gets its own branch above.
    return "not an archive of this kind: its directory is not an unbroken chain of entries ending where its length "
           "says";
}

}  // namespace

// Held through a unique_ptr, so moving a tree never moves or copies the raw positional handle that
// the destructor closes. The destructor leaves handle alone, since that one was obtained from
// archive.
struct ArchiveTree::File {
#if defined(_WIN32)
    std::wstring path;
#else
    std::string path;
#endif
    // Built from a pointer into path, so path is declared first and is destroyed after it.
    std::unique_ptr<ArchiveFile> archive;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A second view of the file for reads at a position, which need no file
    // position and so no lock: threads read entries at once.
#if defined(_WIN32)
    HANDLE positional = INVALID_HANDLE_VALUE;
    ~File()
    {
        if (positional != INVALID_HANDLE_VALUE)
            CloseHandle(positional);
    }
#else
    int positional = -1;
    ~File()
    {
        if (positional >= 0)
            close(positional);
    }
#endif
    bool OpenPositional();
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const;
};

#if defined(_WIN32)
bool ArchiveTree::File::OpenPositional()
{
    positional = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    return positional != INVALID_HANDLE_VALUE;
}

bool ArchiveTree::File::ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const
{
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        // A synchronous read may deliver fewer bytes than asked, hence the loop; a successful read
        // of zero bytes means the end of the file, which would otherwise repeat forever.
        if (!ReadFile(positional, out, size, &got, &at) || got == 0)
            return false;
        offset += got;
        out += got;
        size -= got;
    }
    return true;
}
#else
bool ArchiveTree::File::OpenPositional()
{
    positional = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return positional >= 0;
}

bool ArchiveTree::File::ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const
{
    while (size > 0) {
        const ssize_t got = pread(positional, out, size, static_cast<off_t>(offset));
        // Tested before the general failure check, because a read interrupted by a signal has
        // delivered nothing and can simply be repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += static_cast<uint64_t>(got);
        out += got;
        size -= static_cast<uint32_t>(got);
    }
    return true;
}
#endif

// Defaulted here and not in the header, because unique_ptr can destroy a File only where that type
// is complete.
ArchiveTree::ArchiveTree() = default;
ArchiveTree::~ArchiveTree() = default;
ArchiveTree::ArchiveTree(ArchiveTree &&) noexcept = default;
ArchiveTree &ArchiveTree::operator=(ArchiveTree &&) noexcept = default;

bool ArchiveTree::ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const
{
    // A moved-from tree keeps its fileSize but has no file, so the null test comes first.
    // Comparing offset before subtracting keeps the difference from wrapping: with 100 bytes,
    // offset 90 and size 10 pass, size 11 fails.
    if (file_ == nullptr || offset > fileSize || size > fileSize - offset)
        return false;
    return size == 0 || file_->ReadAt(offset, size, out);
}

namespace {

// The module's verdict on one entry's first bytes, read as its loader reads
// them and told by its own test. False when the file ends before the bytes
// the test needs: the module then refuses the whole archive.
bool SniffEntry(HANDLE handle, TreeEntry *entry)
{
    entry->kind = EntryKind::Plain;
    // Entries ruled out by size alone stay Plain without any read, so they cannot make the archive
    // fail here.
    if (!IpfMayBeImage(entry->storedSize))
        return true;
    uint8_t head[kSniffPrefetch];
    FileWindow window = MakeFileWindow(handle, head, sizeof head);
    const uint32_t wanted = entry->storedSize < kSniffPrefetch ? entry->storedSize : kSniffPrefetch;
    const uint32_t delivered = FileWindowFill(&window, entry->position, wanted);
    IpfSniff sniff;
    if (!SniffEntryStart(handle, entry->position, entry->storedSize, head, delivered, wanted, &sniff))
        return false;
    if (sniff.verdict == IpfSniffVerdict::Image)
        entry->kind = EntryKind::Image;
    return true;
}

// "cannot be opened: REASON", in the system's words: asked of the system
// itself on Windows, and found again by opening the file once more elsewhere.
std::string OpenFailure(const std::filesystem::path &path)
{
#if defined(_WIN32)
    // Fetched before any other system call in this function can overwrite it.
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string reason(text, length);
    // System messages end in a full stop and a line break, which would spoil a message that embeds
    // them.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
#else
    std::string reason;
    std::error_code ignored;
    // Asked first because fopen can open a directory for reading on Linux, which would leave no
    // reason to report.
    if (std::filesystem::is_directory(path, ignored)) {
        reason = std::strerror(EISDIR);
    } else if (std::FILE *probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        reason = std::strerror(errno);
    }
#endif
    return reason.empty() ? "cannot be opened" : "cannot be opened: " + reason;
}

}  // namespace

bool OpenArchiveTree(const std::filesystem::path &path, ArchiveTree *tree, std::string *error)
{
    auto file = std::make_unique<ArchiveTree::File>();
#if defined(_WIN32)
    file->path = path.wstring();
#else
    file->path = path.string();
#endif
    file->archive = std::make_unique<ArchiveFile>(file->path.c_str());
    file->handle = file->archive->Open();
    if (file->handle == INVALID_HANDLE_VALUE) {
        *error = OpenFailure(path);
        return false;
    }
    if (!file->OpenPositional()) {
        *error = "cannot be opened";
        return false;
    }
    ArchiveTree result;
    DWORD high = 0;
    const DWORD low = GetFileSize(file->handle, &high);
    // GetFileSize returns the size in two halves: high 1 and low 0 make 4 GiB.
    result.fileSize = (uint64_t{high} << 32) | low;

    std::vector<uint8_t> window(kDirectoryWindowSize);
    DirectoryWalk walk;
    int32_t code = StartDirectoryWalk(file->handle, window.data(), kDirectoryWindowSize, &walk);
    if (code != SPI_SUCCESS) {
        *error = code == SPI_FILE_READ_ERROR ? "cannot be read (shorter than 4 bytes, or a read failed)"
                                             : "not an archive of this kind: nothing follows its directory";
        return false;
    }
    result.directoryEnd = static_cast<uint32_t>(walk.directoryEnd);
    // The whole chain is walked even after an entry failed: a broken chain
    // decides first, as in the module.
    std::string entryFailure;
    WalkStep step;
    while ((step = NextDirectoryEntry(&walk, &code)) == WalkStep::Entry) {
        // Keeps the first entry's failure while the loop goes on stepping only to test the chain.
        if (!entryFailure.empty())
            continue;
        // The count already includes the current entry, so exactly kMostEntries pass and the next
        // one is refused.
        if (walk.count > kMostEntries) {
            entryFailure = "more entries than the module can list (" + std::to_string(kMostEntries) + ")";
            continue;
        }
        StoredEntry stored;
        const int32_t read = ReadStoredEntry(&walk, &stored);
        if (read != SPI_SUCCESS) {
            entryFailure = read == SPI_FILE_READ_ERROR
                               ? EntryLabel(walk.count - 1) + " cannot be read"
                               : "not an archive of this kind: " + EntryLabel(walk.count - 1) +
                                     " has no room for a name of at most " +
                                     std::to_string(kNameFieldCapacity - 1) + " bytes and its NUL";
            continue;
        }
        TreeEntry entry;
        entry.position = stored.position;
        entry.storedSize = stored.storedSize;
        // Assigned by length, so bytes after the first NUL in the field are kept.
        entry.nameField.assign(reinterpret_cast<const char *>(stored.nameField), stored.nameFieldSize);
        entry.nameLength = stored.nameLength;
        entry.kind = EntryKind::Plain;
        // Added in 64 bits: position 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and seem to lie
        // inside. An entry reaching past the end is still listed, only marked.
        entry.inFile = uint64_t{stored.position} + stored.storedSize <= result.fileSize;
        result.entries.push_back(std::move(entry));
    }
    if (step == WalkStep::Failed) {
        *error = WalkFailure(code);
        return false;
    }
    if (!entryFailure.empty()) {
        *error = entryFailure;
        return false;
    }
    for (size_t k = 0; k < result.entries.size(); ++k) {
        if (!SniffEntry(file->handle, &result.entries[k])) {
            *error = EntryLabel(k) + " (" + StoredNameForMessages(CodePage::Western, result.entries[k].StoredName()) +
                     ") has stored bytes beyond the end of the file where the module reads them to tell a picture";
            return false;
        }
    }
    // Every failure has returned by now, so a failed open leaves the caller's tree as it was.
    result.file_ = std::move(file);
    *tree = std::move(result);
    return true;
}

bool ReadStoredBytes(const ArchiveTree &tree, const TreeEntry &entry, std::vector<uint8_t> *bytes)
{
    // Returning before the resize avoids allocating for a size the file cannot back.
    if (!entry.inFile)
        return false;
    bytes->resize(entry.storedSize);
    return tree.ReadBytes(entry.position, entry.storedSize, bytes->data());
}

// mappedPath must be relative, since joining an absolute path would discard folder.
std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath)
{
#if defined(_WIN32)
    // Copied unit by unit, which suits Windows, where wchar_t is also a UTF-16 unit; surrogate
    // pairs stay intact.
    std::wstring wide(mappedPath.begin(), mappedPath.end());
    for (wchar_t &unit : wide)
        unit = unit == L'/' ? L'\\' : unit;
    return folder / std::filesystem::path(wide);
#else
    return folder / std::filesystem::path(Utf8FromUtf16(mappedPath));
#endif
}
