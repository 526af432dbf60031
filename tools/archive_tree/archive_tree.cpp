#include "tools/archive_tree/archive_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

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
    std::mutex lock;  // one file position for every reader
};

ArchiveTree::ArchiveTree() = default;
ArchiveTree::~ArchiveTree() = default;
ArchiveTree::ArchiveTree(ArchiveTree &&) noexcept = default;
ArchiveTree &ArchiveTree::operator=(ArchiveTree &&) noexcept = default;

bool ArchiveTree::ReadBytes(uint64_t offset, uint32_t size, uint8_t *out) const
{
    if (file_ == nullptr || offset + size > fileSize || offset > 0xFFFFFFFFu)
        return false;
    if (size == 0)
        return true;
    std::lock_guard<std::mutex> hold(file_->lock);
    return SeekArchiveFile(file_->handle, static_cast<uint32_t>(offset)) &&
           ReadArchiveFile(file_->handle, out, size);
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
                  " pixels is larger than this run decodes";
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

// The stored name's characters: each as its UTF-16 units when it converts
// exactly, otherwise empty (the caller says how to show it).
template <typename Visit>
void ForEachCharacter(CodePage page, const std::string &name, Visit visit)
{
    for (size_t i = 0; i < name.size();) {
        const size_t length =
            IsLeadByte(page, static_cast<uint8_t>(name[i])) && i + 1 < name.size() ? 2 : 1;
        const std::string piece = name.substr(i, length);
        const std::optional<std::u16string> units = ExactUtf16OfCodePage(page, piece);
        visit(piece, units ? *units : std::u16string());
        i += length;
    }
}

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

// One folder of the mapped tree: the names taken in it (folded), and the
// spelling each folder inside it was given.
struct MappedFolder {
    std::set<std::u16string> taken;
    std::map<std::u16string, std::u16string> folders;  // folded source spelling -> given spelling
};

}  // namespace

std::string StoredNameForMessages(CodePage page, const std::string &storedName)
{
    std::string text;
    ForEachCharacter(page, storedName, [&](const std::string &piece, const std::u16string &units) {
        const bool control = units.size() == 1 && (units[0] < 0x20 || units[0] == 0x7F);
        if (units.empty() || control) {
            static const char kHex[] = "0123456789ABCDEF";
            for (const char byte : piece) {
                const auto value = static_cast<uint8_t>(byte);
                text += {'\\', 'x', kHex[value >> 4], kHex[value & 15]};
            }
            return;
        }
        text += Utf8FromUtf16(units);
    });
    return text;
}

std::vector<MappedName> MapEntryNames(const std::vector<TreeEntry> &entries, CodePage page,
                                      const std::vector<std::u16string> &reservedTopNames,
                                      const std::vector<std::u16string> &extensions)
{
    std::map<std::u16string, MappedFolder> folders;  // by given path, "" the top
    for (const std::u16string &name : reservedTopNames)
        folders[u""].taken.insert(Folded(name));
    std::vector<MappedName> mapped;
    mapped.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        std::string name = entries[k].StoredName();
        std::string notes;
        if (name.size() >= 2 && name[1] == ':') {
            AddNote(&notes, "its drive is dropped");
            name.erase(0, 2);
        }
        std::u16string units;
        ForEachCharacter(page, name, [&](const std::string &, const std::u16string &converted) {
            if (converted.empty()) {
                AddNote(&notes, "bytes that code page " + std::to_string(static_cast<int>(page)) +
                                    " does not spell became _");
                units += u'_';
            } else {
                units += converted;
            }
        });

        // Parts between separators; the last one is the file name.
        std::vector<std::u16string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= units.size(); ++i) {
            if (i < units.size() && units[i] != u'/' && units[i] != u'\\')
                continue;
            parts.push_back(units.substr(start, i - start));
            start = i + 1;
        }
        if (parts.size() > 1 && parts.front().empty())
            AddNote(&notes, "it is made relative to the folder");
        const bool hasFileName = !parts.back().empty() && parts.back() != u".";
        std::vector<std::u16string> safe;
        for (size_t p = 0; p < parts.size(); ++p) {
            const std::u16string &part = parts[p];
            if (part.empty() || part == u".")
                continue;
            if (part == u"..") {
                AddNote(&notes, "'..' would leave the folder and became __");
                safe.push_back(u"__");
                continue;
            }
            const std::u16string made = SafeFileName(CharactersOfUtf16(part), static_cast<uint32_t>(k));
            if (made != part)
                AddNote(&notes, "characters a file name cannot hold on every system were replaced");
            safe.push_back(made);
        }
        if (!hasFileName) {
            AddNote(&notes, "it has no file name");
            safe.push_back(Ascii16("entry-" + std::to_string(k)));
        }
        if (k < extensions.size() && !extensions[k].empty()) {
            std::u16string &last = safe.back();
            const size_t dot = last.rfind(u'.');
            last = (dot == std::u16string::npos || dot == 0 ? last : last.substr(0, dot)) + extensions[k];
        }

        std::u16string path;
        for (size_t p = 0; p < safe.size(); ++p) {
            MappedFolder &folder = folders[path];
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
                    AddNote(&notes, given.size() == safe[p].size() ? "its folder is spelled as an earlier entry's"
                                                                    : "its folder's name was taken by a file");
            } else {
                given = TakeUniqueFileName(safe[p], &folder.taken);
                if (given != safe[p])
                    AddNote(&notes, "an earlier entry or a reserved name has this path (letter case ignored)");
            }
            path += (path.empty() ? u"" : u"/") + given;
        }
        mapped.push_back(MappedName{path, notes});
    }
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
