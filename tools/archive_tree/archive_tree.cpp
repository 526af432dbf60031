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
#include "archive/file_window.h"
#include "archive/probe.h"
#include "archive/stored_directory.h"
#include "base/result_codes.h"
#include "base/unicode.h"
#include "image/bitmap.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"
#include "tools/text/file_names.h"
#include "tools/text/utf_strings.h"

namespace {

constexpr uint32_t kDirectoryWindowSize = 64 * 1024;
// What the module's loader reads of an entry's start at once to tell a
// picture: the tags, a full palette and the bitmap chunk's head.
constexpr uint32_t kSniffPrefetch = 1024;
// The module hands a listing to the host as one block of 428-byte records
// and a terminating one, which must fit a 32-bit size: a directory of more
// entries is one it refuses.
constexpr uint64_t kMostEntries = 0xFFFFFFFFu / 428 - 1;

std::string EntryLabel(size_t index) { return "entry " + std::to_string(index + 1); }

// Why the module refuses a file whose walk or entry read ended in code.
std::string WalkFailure(int32_t code)
{
    if (code == SPI_FILE_READ_ERROR)
        return "cannot be read as far as its directory says it goes";
    return "not an archive of this kind: its directory is not an unbroken chain of entries ending where its length "
           "says";
}

}  // namespace

struct ArchiveTree::File {
#if defined(_WIN32)
    std::wstring path;
#else
    std::string path;
#endif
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

ArchiveTree::ArchiveTree() = default;
ArchiveTree::~ArchiveTree() = default;
ArchiveTree::ArchiveTree(ArchiveTree &&) noexcept = default;
ArchiveTree &ArchiveTree::operator=(ArchiveTree &&) noexcept = default;

bool ArchiveTree::ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const
{
    if (file_ == nullptr || offset > fileSize || size > fileSize - offset)
        return false;
    return size == 0 || file_->ReadAt(offset, size, out);
}

namespace {

// The module's verdict on one entry's first bytes, read as its loader reads
// them. False when the file ends before the bytes the test needs: the
// module then refuses the whole archive.
bool SniffEntry(HANDLE handle, TreeEntry *entry)
{
    entry->kind = EntryKind::Plain;
    if (!IpfMayBeImage(entry->storedSize))
        return true;
    uint8_t head[kSniffPrefetch];
    FileWindow window = MakeFileWindow(handle, head, sizeof head);
    const uint32_t wanted = entry->storedSize < kSniffPrefetch ? entry->storedSize : kSniffPrefetch;
    const uint32_t delivered = FileWindowFill(&window, entry->position, wanted);
    IpfSniff sniff = SniffIpfHead(head, delivered, entry->storedSize);
    if (sniff.verdict == IpfSniffVerdict::NeedsBitmapHead) {
        uint8_t chunk[kIpfBitmapHeadSize];
        FileWindow chunkWindow = MakeFileWindow(handle, chunk, sizeof chunk);
        const uint8_t *chunkHead =
            FileWindowBytes(&chunkWindow, uint64_t{entry->position} + sniff.bitmapHeadOffset, kIpfBitmapHeadSize);
        if (chunkHead == nullptr)
            return false;
        sniff = SniffIpfBitmapHead(chunkHead);
    }
    if (sniff.verdict == IpfSniffVerdict::FileTooShort)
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
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
#else
    std::string reason;
    std::error_code ignored;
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
        if (!entryFailure.empty())
            continue;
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
                                     " has no room for a name of at most 259 bytes and its NUL";
            continue;
        }
        TreeEntry entry;
        entry.position = stored.position;
        entry.storedSize = stored.storedSize;
        entry.nameField.assign(reinterpret_cast<const char *>(stored.nameField), stored.nameFieldSize);
        entry.nameLength = stored.nameLength;
        entry.kind = EntryKind::Plain;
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
    result.file_ = std::move(file);
    *tree = std::move(result);
    return true;
}

bool ReadStoredBytes(const ArchiveTree &tree, const TreeEntry &entry, std::vector<uint8_t> *bytes)
{
    if (!entry.inFile)
        return false;
    bytes->resize(entry.storedSize);
    return tree.ReadBytes(entry.position, entry.storedSize, bytes->data());
}

bool DecodeImageEntry(const std::vector<uint8_t> &stored, IndexedPicture *picture, std::string *reason,
                      uint64_t maxPixels)
{
    const auto size = static_cast<uint32_t>(stored.size());
    IpfLayout layout;
    if (!ReadIpfLayout(stored.data(), size, &layout)) {
        *reason = "its picture's layout does not lie within its stored bytes";
        return false;
    }
    const uint64_t pixels = uint64_t{layout.width} * layout.height;
    if (pixels > maxPixels) {
        *reason = "its picture of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                  " pixels is more than the " + std::to_string(maxPixels) +
                  " pixels taken (--max-pixels raises the limit)";
        return false;
    }
    IndexedPicture result;
    result.width = static_cast<uint16_t>(layout.width);
    result.height = static_cast<uint16_t>(layout.height);
    result.pixels.resize(static_cast<size_t>(pixels));
    if (pixels != 0 && !DecodePixelStream(result.pixels.data(), static_cast<uint32_t>(pixels),
                                          stored.data() + layout.streamOffset, size - layout.streamOffset)) {
        *reason = "its pixel stream ends before the picture does or copies from before its start, so the module "
                  "refuses to deliver it";
        return false;
    }
    // The palette exactly as the BMP the module delivers has it.
    uint8_t headers[kBitmapHeadersSize];
    BuildBitmapHeader(headers, stored.data(), layout);
    const uint8_t *quad = headers + kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
    for (RgbColour &colour : result.palette) {
        colour = RgbColour{quad[2], quad[1], quad[0]};
        quad += 4;
    }
    *picture = std::move(result);
    return true;
}

// ---- names ---------------------------------------------------------------------

namespace {

std::u16string Ascii16(const std::string &text) { return std::u16string(text.begin(), text.end()); }

std::u16string Folded(std::u16string text)
{
    for (char16_t &unit : text)
        unit = UpcaseUnit(unit);
    return text;
}

void AddNote(std::string *notes, const std::string &note)
{
    if (notes->find(note) != std::string::npos)
        return;
    if (!notes->empty())
        *notes += "; ";
    *notes += note;
}

}  // namespace

std::string StoredNameForMessages(CodePage page, const std::string &storedName)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto escape = [&](uint8_t value) { return std::string{'\\', 'x', kHex[value >> 4], kHex[value & 15]}; };
    std::string text;
    for (const NameCharacter &character : CharactersOfCodePage(page, storedName)) {
        if (character.undecoded) {
            text += escape(static_cast<uint8_t>(character.value));
        } else if (IsEscapedCharacter(character.value)) {
            // Shown as the bytes that spell it, which convert back to it.
            uint8_t spelled[2];
            const size_t count = character.value < 0x80
                                     ? (spelled[0] = static_cast<uint8_t>(character.value), 1)
                                     : Utf16UnitToCodePage(page, static_cast<char16_t>(character.value), spelled);
            for (size_t i = 0; i < count; ++i)
                text += escape(spelled[i]);
        } else {
            AppendUtf8(character.value, &text);
        }
    }
    return text;
}

namespace {

// The stored name's parts between separators, each made safe, the last one
// the file name; why they differ from the stored name goes to notes.
std::vector<NameCharacters> PartsBetweenSeparators(const NameCharacters &characters)
{
    std::vector<NameCharacters> parts(1);
    for (const NameCharacter &character : characters) {
        if (!character.undecoded && (character.value == '/' || character.value == '\\'))
            parts.emplace_back();
        else
            parts.back().push_back(character);
    }
    return parts;
}

bool IsDots(const NameCharacters &part, size_t count)
{
    return part.size() == count &&
           std::all_of(part.begin(), part.end(), [](const NameCharacter &c) { return !c.undecoded && c.value == '.'; });
}

std::vector<std::u16string> SafeParts(CodePage page, std::string name, uint32_t index, std::string *notes)
{
    if (name.size() >= 2 && name[1] == ':') {
        AddNote(notes, "its drive is dropped");
        name.erase(0, 2);
    }
    const NameCharacters characters = CharactersOfCodePage(page, name);
    if (!Utf16OfCharacters(characters))
        AddNote(notes, "bytes that code page " + std::to_string(static_cast<int>(page)) + " does not spell became %HH");
    const std::vector<NameCharacters> parts = PartsBetweenSeparators(characters);
    if (parts.size() > 1 && parts.front().empty())
        AddNote(notes, "it is made relative to the folder");
    const bool hasFileName = !parts.back().empty() && !IsDots(parts.back(), 1);
    std::vector<std::u16string> safe;
    for (const NameCharacters &part : parts) {
        if (part.empty() || IsDots(part, 1))
            continue;
        if (IsDots(part, 2)) {
            AddNote(notes, "'..' would leave the folder and became __");
            safe.push_back(u"__");
            continue;
        }
        const std::u16string made = SafeFileName(part, index);
        const std::optional<std::u16string> units = Utf16OfCharacters(part);
        if (units && made != *units)
            AddNote(notes, "characters a file name cannot hold on every system were replaced");
        safe.push_back(made);
    }
    if (!hasFileName) {
        AddNote(notes, "it has no file name");
        safe.push_back(Ascii16("entry-" + std::to_string(index)));
    }
    return safe;
}

void ReplaceExtension(std::u16string *fileName, const std::u16string &extension)
{
    const size_t dot = fileName->rfind(u'.');
    if (dot != std::u16string::npos && dot != 0)
        fileName->erase(dot);
    *fileName += extension;
}

}  // namespace

EntryNamer::EntryNamer(CodePage page, const std::vector<std::u16string> &reservedTopNames) : page_(page)
{
    for (const std::u16string &name : reservedTopNames)
        folders_[u""].taken.Reserve(name);
}

MappedName EntryNamer::Next(const TreeEntry &entry, const std::u16string &extension)
{
    std::string notes;
    std::vector<std::u16string> safe = SafeParts(page_, entry.StoredName(), index_, &notes);
    ++index_;
    if (!extension.empty())
        ReplaceExtension(&safe.back(), extension);
    std::u16string path = PlaceInTree(safe, &notes);
    return MappedName{std::move(path), std::move(notes)};
}

// The path of safe parts in the tree so far: each folder spelled as it was
// first given, each name unique in its folder.
std::u16string EntryNamer::PlaceInTree(const std::vector<std::u16string> &safe, std::string *notes)
{
    std::u16string path;
    for (size_t p = 0; p < safe.size(); ++p) {
        Folder &folder = folders_[path];
        std::u16string given;
        if (p + 1 < safe.size()) {
            const std::u16string key = Folded(safe[p]);
            const auto known = folder.folders.find(key);
            if (known != folder.folders.end()) {
                given = known->second;
            } else {
                given = TakeUniqueFileName(safe[p], &folder.taken);
                folder.folders.emplace(key, given);
            }
            if (given != safe[p])
                AddNote(notes, given.size() == safe[p].size() ? "its folder is spelled as an earlier entry's"
                                                              : "its folder's name was taken by a file");
        } else {
            given = TakeUniqueFileName(safe[p], &folder.taken);
            if (given != safe[p])
                AddNote(notes, "an earlier entry or a reserved name has this path (letter case ignored)");
        }
        path += (path.empty() ? u"" : u"/") + given;
    }
    return path;
}

std::vector<MappedName> MapEntryNames(const std::vector<TreeEntry> &entries, CodePage page,
                                      const std::vector<std::u16string> &reservedTopNames,
                                      const std::vector<std::u16string> &extensions)
{
    EntryNamer namer(page, reservedTopNames);
    std::vector<MappedName> mapped;
    mapped.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
        mapped.push_back(namer.Next(entries[k], k < extensions.size() ? extensions[k] : std::u16string()));
    return mapped;
}

std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath)
{
#if defined(_WIN32)
    std::wstring wide(mappedPath.begin(), mappedPath.end());
    for (wchar_t &unit : wide)
        unit = unit == L'/' ? L'\\' : unit;
    return folder / std::filesystem::path(wide);
#else
    return folder / std::filesystem::path(Utf8FromUtf16(mappedPath));
#endif
}
