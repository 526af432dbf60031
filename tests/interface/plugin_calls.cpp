/*
 * Makes the module's calls in narrow and wide form and turns what comes back into plain values
 * that tests can compare. A call starts with a marker in the handle. If the module replaced it,
 * the block's size and lock count are read first, then its bytes are copied and the block is
 * freed, so callers own no handles. Lookups fill their record with 0xA5 beforehand, so that
 * untouched bytes show. The rest converts and writes wide names, through system calls on Windows
 * and through UTF-8 and recorded tables natively.
 */
#include "tests/interface/plugin_calls.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "base/unicode.h"

namespace {

// Not null on purpose: a module that stores null has still written the handle, and starting from
// null would hide that.
SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

// The listing's block, when one was handed over, read and freed as a host does.
template <typename Record>
ListingOf<Record> TakeListing(const PluginModule &module, int32_t result, SpiHandle block)
{
    ListingOf<Record> listing;
    listing.result = result;
    if (block == kUntouchedHandle)
        return listing;
    // Size and lock count are taken before LockBlock, because this function's own lock would raise
    // the count.
    listing.blockSize = module.BlockSize(block);
    listing.lockCount = module.BlockFlags(block) & 0xFF;
    const auto *bytes = static_cast<const uint8_t *>(module.LockBlock(block));
    if (bytes != nullptr)
        listing.block.assign(reinterpret_cast<const char *>(bytes), listing.blockSize);
    // A block smaller than one record would make the count below wrap around to a huge number.
    if (bytes != nullptr && listing.blockSize >= sizeof(Record)) {
        // The last record is the terminator and is not counted: a block of four records yields
        // three. The zero check then runs from the end of those three to the end of the block.
        const size_t count = listing.blockSize / sizeof(Record) - 1;
        listing.records.resize(count);
        std::memcpy(listing.records.data(), bytes, count * sizeof(Record));
        listing.terminatorZero = AllZero(listing.block, count * sizeof(Record), listing.blockSize);
    }
    if (bytes != nullptr)
        module.UnlockBlock(block);
    // The block is freed even when it could not be locked, since it belongs to the caller once
    // handed over.
    module.FreeBlock(block);
    return listing;
}

// GetFile or GetFileW as call(&block) makes it, the block read and freed.
template <typename Call>
Extraction TakeExtraction(const PluginModule &module, Call call)
{
    Extraction extraction;
    SpiHandle block = kUntouchedHandle;
    extraction.result = call(&block);
    if (block == kUntouchedHandle)
        return extraction;
    extraction.handleWritten = true;
    extraction.blockSize = module.BlockSize(block);
    // Read before TakeBlockBytes, after which the block is gone.
    extraction.lockCount = module.BlockFlags(block) & 0xFF;
    extraction.bytes = TakeBlockBytes(module, block);
    return extraction;
}

}  // namespace

uint64_t LittleEndian(const std::string &bytes, size_t offset, size_t width)
{
    uint64_t value = 0;
    // Goes from the highest byte down: 34 12 with width 2 gives 0x12, then 0x1234. Width may be at
    // most 8, as more would shift the first bytes out. The cast to uint8_t keeps bytes from 0x80
    // up from being sign-extended.
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

bool AllZero(const std::string &bytes, size_t from, size_t to)
{
    // An empty range counts as zero. The caller must keep to within the string.
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

Listing ListArchive(const std::string &path, uint32_t flag, SpiLongPtr len)
{
    const PluginModule &module = Module();
    SpiHandle block = kUntouchedHandle;
    const int32_t result = module.GetArchiveInfo(path.c_str(), len, flag, &block);
    return TakeListing<fileInfo>(module, result, block);
}

Lookup LookUp(const std::string &path, const std::string &name, uint32_t flag)
{
    Lookup lookup;
    // Overwrites the record's zero initialisation, so that a field the module left alone differs
    // from one it set to zero.
    std::memset(&lookup.record, 0xA5, sizeof lookup.record);
    lookup.result = Module().GetFileInfo(path.c_str(), 0, name.c_str(), flag, &lookup.record);
    return lookup;
}

Extraction Extract(const std::string &path, SpiULongPtr position, uint32_t flag)
{
    // The cast keeps the bits, so a position above the signed range reaches the module as the same
    // pattern.
    return ExtractWithLen(path, static_cast<SpiLongPtr>(position), flag);
}

Extraction ExtractWithLen(const std::string &path, SpiLongPtr len, uint32_t flag, SpiProgressCallback callback,
                          SpiLongPtr lData)
{
    const PluginModule &module = Module();
    return TakeExtraction(module, [&](SpiHandle *block) {
        return module.GetFile(path.c_str(), len, block, flag, callback, lData);
    });
}

std::string FileNameOf(const fileInfo &record)
{
    // A name may fill the whole field without a terminating zero, so the search is bounded by the
    // field's size.
    const void *nul = std::memchr(record.filename, 0, sizeof record.filename);
    const size_t length = nul == nullptr ? sizeof record.filename
                                         : static_cast<size_t>(static_cast<const char *>(nul) - record.filename);
    return std::string(record.filename, length);
}

// ---- the wide form --------------------------------------------------------------

#if !defined(_WIN32)
namespace {

// Wine's conversion as the probe recorded it, the tables the win32 tests hold
// to Wine: natively the expected names come from them, not from the
// emulation the module converts with.
namespace recorded {
#include "base/code_page_1252.inc"
#include "base/code_page_932.inc"
}  // namespace recorded

// The position in the list of lead bytes is also the row in the table of pairs; -1 means a single
// byte.
int RowOfLeadByte(uint8_t byte)
{
    for (size_t row = 0; row < sizeof recorded::kCodePage932LeadBytes; ++row)
        if (recorded::kCodePage932LeadBytes[row] == byte)
            return static_cast<int>(row);
    return -1;
}

// The bytes as those tables convert them: a lead byte and the byte after it
// make one unit, every other byte (a lead byte at the end included) one.
WideText ConvertByTheTables(const std::string &bytes, bool codePage932)
{
    WideText units;
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<uint8_t>(bytes[i++]);
        const int row = codePage932 ? RowOfLeadByte(byte) : -1;
        // The index already stands past this byte, so equality with the size means a lead byte
        // with nothing after it, which is converted as a single byte.
        if (row < 0 || i == bytes.size()) {
            units += static_cast<SpiWideChar>((codePage932 ? recorded::kCodePage932Bytes : recorded::kCodePage1252Bytes)[byte]);
            continue;
        }
        const auto trail = static_cast<uint8_t>(bytes[i++]);
        // A trail byte outside the table's range is still used up together with its lead byte, and
        // the pair becomes one fixed unit.
        units += static_cast<SpiWideChar>(trail >= recorded::kCodePage932FirstTrail && trail <= recorded::kCodePage932LastTrail
                                              ? recorded::kCodePage932Pairs[row][trail - recorded::kCodePage932FirstTrail]
                                              : recorded::kCodePage932OtherPair);
    }
    return units;
}

}  // namespace
#endif

// A const at namespace scope is local to its file by default. The extern declaration in the header
// is what lets other files link to this one.
const SpiWideChar kWideSeparator =
#if defined(_WIN32)
    L'\\';
#else
    u'/';
#endif

WideText WideOf(const std::u16string &units) { return WideText(units.begin(), units.end()); }

std::string Utf8Of(const WideText &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Moves i past the character it reads. A surrogate that comes back had no partner and
        // cannot be encoded as UTF-8, so it is replaced.
        uint32_t c = NextUtf16Character(reinterpret_cast<const char16_t *>(text.data()), text.size(), &i);
        if (IsSurrogate(c))
            c = kReplacementCharacter;
        char bytes[4];
        out.append(bytes, EncodeUtf8(c, bytes));
    }
    return out;
}

WideText AnsiToWide(const std::string &bytes)
{
#if defined(_WIN32)
    // A name of the record is at most 199 bytes, a path at most a few hundred.
    SpiWideChar units[1024];
    // The length -1 converts up to and including the terminating zero, so count includes it and
    // the result drops it. Text that does not fit the buffer gives 0 and throws.
    const int count = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, units, 1024);
    if (count <= 0)
        throw std::runtime_error("MultiByteToWideChar failed on " + std::to_string(bytes.size()) + " bytes");
    return WideText(units, static_cast<size_t>(count - 1));
#else
    return ConvertByTheTables(bytes, ModuleCodePage() == 932);
#endif
}

WideListing ListArchiveW(const WideText &path, uint32_t flag, SpiLongPtr len)
{
    const PluginModule &module = Module();
    SpiHandle block = kUntouchedHandle;
    const int32_t result = module.GetArchiveInfoW(path.c_str(), len, flag, &block);
    return TakeListing<fileInfoW>(module, result, block);
}

WideLookup LookUpW(const WideText &path, const WideText &name, uint32_t flag)
{
    WideLookup lookup;
    std::memset(&lookup.record, 0xA5, sizeof lookup.record);
    lookup.result = Module().GetFileInfoW(path.c_str(), 0, name.c_str(), flag, &lookup.record);
    return lookup;
}

Extraction ExtractW(const WideText &path, SpiULongPtr position, uint32_t flag)
{
    return ExtractWWithLen(path, static_cast<SpiLongPtr>(position), flag);
}

Extraction ExtractWWithLen(const WideText &path, SpiLongPtr len, uint32_t flag, SpiProgressCallback callback,
                           SpiLongPtr lData)
{
    const PluginModule &module = Module();
    return TakeExtraction(module, [&](SpiHandle *block) {
        return module.GetFileW(path.c_str(), len, block, flag, callback, lData);
    });
}

WideText FileNameOfW(const fileInfoW &record)
{
    size_t length = 0;
    // The bound is tested first, so a name of 200 units without a terminating zero is not read
    // past its end.
    while (length < 200 && record.filename[length] != 0)
        ++length;
    return WideText(record.filename, length);
}

WideText MakeWideFolder(const WideText &parent, const WideText &name)
{
    const WideText path = parent + kWideSeparator + name;
#if defined(_WIN32)
    // A folder that already exists is an error on both systems, so each call needs a new name.
    if (!CreateDirectoryW(path.c_str(), nullptr))
        throw std::runtime_error("CreateDirectoryW failed with error " + std::to_string(GetLastError()));
#else
    if (mkdir(Utf8Of(path).c_str(), 0777) != 0)
        throw std::runtime_error("cannot make the folder " + Utf8Of(path));
#endif
    return path;
}

WideText WriteWideFile(const WideText &folder, const WideText &name, const Bytes &bytes)
{
    const WideText path = folder + kWideSeparator + name;
#if defined(_WIN32)
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // The order matters: nothing is written to a bad handle, and an empty file skips WriteFile,
    // leaving written at 0, which equals its size. A partial write counts as a failure.
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       (bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                                   nullptr)) &&
                       written == bytes.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!wrote)
        throw std::runtime_error("cannot write " + Utf8Of(path) + ": error " + std::to_string(GetLastError()));
#else
    std::ofstream out(Utf8Of(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + Utf8Of(path));
#endif
    return path;
}

// Natively this reloads the module, so anything it had cached is lost. On Windows it only reports
// the system's setting and changes nothing.
bool UseCodePage932()
{
#if defined(_WIN32)
    return GetACP() == 932;
#else
    return ReloadModuleWithCodePage(932);
#endif
}

bool UseSingleByteCodePage()
{
#if defined(_WIN32)
    return GetACP() != 932;
#else
    // Each load starts the emulation at 1252, so a plain reload is enough to leave 932.
    ReloadModule();
    return true;
#endif
}
