// Archive bytes from the fuzzer, as a file a user points a viewer at: every
// export the host would call, in the ANSI and the wide form, with every flag
// bit the module reads (the others set at random) and null arguments; paths
// of ASCII, multi-byte and beyond-the-BMP characters, and one with an
// unpaired surrogate, which names no file; the records of both widths of the
// interface. Each answer is held to the reference model, every block checked
// as the host receives it, and nothing is left behind. The archive is served
// from memory under its path: no file is written.

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/reference_model.h"
#include "platform/emulation_control.h"
#include "platform/platform.h"
#include "plugin/plugin_info.h"
#include "plugin/records.h"
#include "plugin/zelpine.h"
#include "tests/support/ascii_case.h"

namespace {

SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

using WideString = std::u16string;

const SpiWideChar *Units(const WideString &text) { return reinterpret_cast<const SpiWideChar *>(text.c_str()); }

bool IsResultCode(int32_t result)
{
    return result == SPI_SUCCESS || result == SPI_NO_FUNCTION || result == SPI_UNKNOWN_FORMAT ||
           result == SPI_NO_MEMORY || result == SPI_FILE_READ_ERROR;
}

// The block as the host takes it: a lock count of zero, then locked, its
// bytes looked at, unlocked and freed.
template <typename Look>
void TakeBlock(SpiHandle block, Look look)
{
    Require((GlobalFlags(block) & 0xFF) == 0, "a block is handed over locked");
    const size_t size = GlobalSize(block);
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
    Require(bytes != nullptr, "a block handed over cannot be locked");
    look(bytes, size);
    GlobalUnlock(block);
    Require(GlobalFree(block) == nullptr, "a block handed over cannot be freed");
}

// Whether the block holds exactly these bytes; it is taken as above.
bool TakeBlockHolding(SpiHandle block, const ByteString &expected)
{
    bool same = false;
    TakeBlock(block, [&](const uint8_t *bytes, size_t size) {
        same = size == expected.size() && (size == 0 || std::memcmp(bytes, expected.data(), size) == 0);
    });
    return same;
}

template <typename Record>
void RequireUntouched(const Record &record, const char *what)
{
    for (size_t i = 0; i < sizeof record; ++i)
        Require(reinterpret_cast<const uint8_t *>(&record)[i] == 0xA5, what);
}

// ---- what the input chooses --------------------------------------------------------

// The flag bits the module never reads, set by the input's size: none of
// them may change an answer.
uint32_t IgnoredFlagBits(size_t size)
{
    constexpr uint32_t kIgnored[] = {0x2, 0x4, 0x40, 0x200, 0x10000, 0x80000000u};
    uint32_t bits = 0;
    for (size_t i = 0; i < sizeof kIgnored / sizeof kIgnored[0]; ++i)
        if ((size >> (i + 1)) & 1)
            bits |= kIgnored[i];
    return bits;
}

// The archive's path, in the wide form's units and as the ANSI form passes
// it (the bytes of its UTF-8, the emulated system's names): ASCII, kana
// (three bytes each) or a character beyond the BMP (a surrogate pair, four
// bytes). It names nothing on disk.
struct ArchivePaths {
    std::string ansi;
    WideString wide;
};

ArchivePaths PathsFor(size_t size)
{
    switch (size % 3) {
    case 0:
        return {"/zelpine-fuzz/archive.dat", u"/zelpine-fuzz/archive.dat"};
    case 1:
        return {"/zelpine-fuzz/\xE3\x82\xA2\xE3\x83\xBC\xE3\x82\xAB.dat", u"/zelpine-fuzz/\u30A2\u30FC\u30AB.dat"};
    default:
        return {"/zelpine-fuzz/map \xF0\x9F\x97\xBE.dat", u"/zelpine-fuzz/map \U0001F5FE.dat"};
    }
}

// A path whose high surrogate has lost its low one: UTF-8 has no form for
// it, so it names no file here (nor under Wine 8.0).
const WideString kUnpairedPath = u"/zelpine-fuzz/map \xD83D.dat";

// ---- GetPluginInfo ---------------------------------------------------------------

// Rows 0 to 3, cut to buflen characters with the NUL (a negative buflen
// counts as very large); nothing for another row, no buffer or no room.
template <typename Char, typename Call>
void CheckPluginInfo(int32_t infono, int32_t buflen, bool nullBuffer, Call call, const char *what)
{
    static const char *const kRows[] = {"00AM", ZELPINE_DESCRIPTION, "*.dat", ZELPINE_TYPE_NAME};
    Char buffer[300];
    for (Char &c : buffer)
        c = static_cast<Char>(0x5A);
    const int32_t result = call(infono, nullBuffer ? nullptr : buffer, buflen);
    size_t stored = 0;
    if (infono >= 0 && infono <= 3 && !nullBuffer && buflen != 0) {
        const std::string row = kRows[infono];
        const size_t room = buflen < 0 ? ~size_t{0} : static_cast<size_t>(buflen);
        stored = room > row.size() ? row.size() + 1 : room;
        for (size_t i = 0; i + 1 < stored; ++i)
            Require(buffer[i] == static_cast<Char>(row[i]), what);
        Require(buffer[stored - 1] == 0, what);
    }
    RequireCode(result, stored == 0 ? 0 : static_cast<int32_t>(stored - 1), what);
    for (size_t i = stored; i < sizeof buffer / sizeof buffer[0]; ++i)
        Require(buffer[i] == static_cast<Char>(0x5A), what);
}

void CheckPluginInfos(const uint8_t *data, size_t size)
{
    // The first bytes choose the row (-1 to 4) and the room (-128 to 127).
    const int32_t infono = size > 0 ? data[0] % 6 - 1 : 0;
    const int32_t buflen = size > 1 ? static_cast<int8_t>(data[1]) : 100;
    for (bool nullBuffer : {false, true}) {
        CheckPluginInfo<char>(infono, buflen, nullBuffer,
                              [](int32_t n, char *buf, int32_t len) { return GetPluginInfo(n, buf, len); },
                              "GetPluginInfo");
        CheckPluginInfo<SpiWideChar>(
            infono, buflen, nullBuffer,
            [](int32_t n, SpiWideChar *buf, int32_t len) { return GetPluginInfoW(n, buf, len); }, "GetPluginInfoW");
    }
}

// ---- the records the host sees, in both forms and both widths ----------------------

// The name as the system converts it from the ANSI code page; the
// conversion itself is held to Windows' by the platform's own tests.
WideString WideName(const char *name)
{
    WCHAR units[200];
    const int converted = MultiByteToWideChar(CP_ACP, 0, name, -1, units, 200);
    Require(converted > 0, "a record's name does not convert");
    return WideString(units, units + converted - 1);
}

// The model's record in one form and width: the numbers in Number, the name
// in Char (converted when wide), every other byte zero.
template <typename Number, typename Char>
ByteString RecordBytes(const fileInfo &model)
{
    const size_t numbersEnd = 8 + 4 * sizeof(Number);
    const size_t nameOffset = numbersEnd + 200 * sizeof(Char);
    ByteString bytes(nameOffset + 200 * sizeof(Char) + (sizeof(Number) == 8 ? 8 : 4), 0);
    std::memcpy(bytes.data(), model.method, 8);
    const Number numbers[3] = {model.position, model.compsize, model.filesize};
    std::memcpy(bytes.data() + 8, numbers, sizeof numbers);
    if (sizeof(Char) == 1) {
        std::memcpy(bytes.data() + nameOffset, model.filename, std::strlen(model.filename));
    } else {
        const WideString name = WideName(model.filename);
        std::memcpy(bytes.data() + nameOffset, name.data(), name.size() * sizeof(char16_t));
    }
    return bytes;
}

// What every record must look like, whatever the model says.
void CheckRecordShape(const fileInfo &record)
{
    Require(std::memcmp(record.method, "ZelPine", 8) == 0, "record method is not \"ZelPine\" and a NUL");
    for (char c : record.path)
        Require(c == 0, "record path is not all zero");
    const void *nul = std::memchr(record.filename, 0, sizeof record.filename);
    Require(nul != nullptr, "record filename has no NUL within 200 bytes");
    for (const char *c = static_cast<const char *>(nul); c < record.filename + sizeof record.filename; ++c)
        Require(*c == 0, "record filename has bytes behind its NUL");
}

// A listing's result, block size and records, in the form of recordBytes.
using RecordMaker = ByteString (*)(const fileInfo &);

void CheckListedBlock(int32_t result, int32_t expected, SpiHandle block, const ModelDirectory &directory,
                      size_t recordSize, RecordMaker recordBytes, const char *what)
{
    const size_t blockSize = (directory.records.size() + 1) * recordSize;
    if (expected == SPI_SUCCESS && blockSize > kFuzzBlockLimit)
        expected = SPI_NO_MEMORY;
    Require(IsResultCode(result), what);
    RequireCode(result, expected, what);
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "a listing wrote the handle on failure");
        return;
    }
    Require(GlobalSize(block) == blockSize, "the archive-info block is not (k + 1) records");
    ByteString bytes;
    TakeBlock(block, [&](const uint8_t *held, size_t size) { bytes.assign(held, held + size); });
    for (size_t i = blockSize - recordSize; i < blockSize; ++i)
        Require(bytes[i] == 0, "the terminating record is not all zero");
    for (size_t k = 0; k < directory.records.size(); ++k) {
        const ByteString expectedRecord = recordBytes(directory.records[k]);
        Require(std::memcmp(bytes.data() + k * recordSize, expectedRecord.data(), recordSize) == 0,
                "a listed record differs from the model's");
    }
}

// ---- the ANSI form ---------------------------------------------------------------

void CheckListing(const std::string &path, const ModelWalk &walk, const ModelDirectory &directory, uint32_t ignored)
{
    SpiHandle block = kUntouchedHandle;
    RequireCode(GetArchiveInfo(path.c_str(), 0, ignored | SPI_FLAG_INPUT_IN_MEMORY, &block), SPI_NO_FUNCTION,
                "GetArchiveInfo from memory");
    Require(block == kUntouchedHandle, "GetArchiveInfo from memory wrote the handle");
    RequireCode(GetArchiveInfo(path.c_str(), 0, ignored, nullptr), SPI_NO_FUNCTION, "GetArchiveInfo without a handle");

    const int32_t expected = walk.result != SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result;
    // len is read only for memory input.
    const int32_t result = GetArchiveInfo(path.c_str(), static_cast<SpiLongPtr>(ignored), ignored, &block);
    if (result == SPI_SUCCESS) {
        const auto *records = static_cast<const fileInfo *>(GlobalLock(block));
        for (size_t k = 0; k < directory.records.size(); ++k)
            CheckRecordShape(records[k]);
        GlobalUnlock(block);
    }
    CheckListedBlock(result, expected, block, directory, sizeof(fileInfo), RecordBytes<SpiULongPtr, char>,
                     "GetArchiveInfo");
}

void CheckLookUp(const std::string &path, const ModelDirectory &directory, const std::string &name, uint32_t flag)
{
    fileInfo record;
    std::memset(&record, 0xA5, sizeof record);
    const int32_t result = GetFileInfo(path.c_str(), 0, name.c_str(), flag, &record);
    Require(IsResultCode(result), "GetFileInfo returned no result code");
    int32_t expected = directory.result;
    int found = -1;
    if (expected == SPI_SUCCESS) {
        found = ModelFindByName(directory.records, name, (flag & SPI_FLAG_IGNORE_CASE) != 0);
        expected = found < 0 ? SPI_UNKNOWN_FORMAT : SPI_SUCCESS;
    }
    RequireCode(result, expected, "GetFileInfo");
    if (result == SPI_SUCCESS) {
        Require(std::memcmp(&record, &directory.records[static_cast<size_t>(found)], sizeof record) == 0,
                "GetFileInfo copied another record than the first match");
        return;
    }
    RequireUntouched(record, "GetFileInfo wrote the record on failure");
}

// What GetFile of a position must give, worked out once for both forms.
struct ModelExtraction {
    uint32_t position;
    int32_t result;
    ByteString bytes;
};

ModelExtraction ModelExtractionOf(const ByteString &archive, const ModelDirectory &directory, uint32_t position)
{
    ModelExtraction extraction{position, directory.result, {}};
    if (directory.result == SPI_SUCCESS)
        extraction.result = ModelExtract(archive, directory.records, position, &extraction.bytes);
    return extraction;
}

void CheckExtraction(const std::string &path, const ModelExtraction &model, uint32_t ignored)
{
    const uint32_t position = model.position;
    const int32_t expected = model.result;
    const ByteString &expectedBytes = model.bytes;
    SpiHandle block = kUntouchedHandle;
    const int32_t result = GetFile(path.c_str(), static_cast<int32_t>(position), &block,
                                   ignored | SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, static_cast<SpiLongPtr>(ignored));
    Require(IsResultCode(result), "GetFile returned no result code");
    RequireCode(result, expected, "GetFile");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetFile wrote the handle on failure");
        return;
    }
    Require(GlobalSize(block) == expectedBytes.size(), "the extracted block is not filesize bytes");
    Require(TakeBlockHolding(block, expectedBytes), "the extracted bytes differ from the model's");
}

// ---- the wide form: the same answers, the names in UTF-16 ---------------------------

void CheckWideListing(const WideString &path, const ModelWalk &walk, const ModelDirectory &directory, uint32_t ignored)
{
    SpiHandle block = kUntouchedHandle;
    RequireCode(GetArchiveInfoW(Units(path), 0, ignored | SPI_FLAG_INPUT_IN_MEMORY, &block), SPI_NO_FUNCTION,
                "GetArchiveInfoW from memory");
    Require(block == kUntouchedHandle, "GetArchiveInfoW from memory wrote the handle");
    RequireCode(GetArchiveInfoW(Units(path), 0, ignored, nullptr), SPI_NO_FUNCTION, "GetArchiveInfoW without a handle");
    const int32_t expected = walk.result != SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result;
    const int32_t result = GetArchiveInfoW(Units(path), static_cast<SpiLongPtr>(ignored), ignored, &block);
    CheckListedBlock(result, expected, block, directory, sizeof(fileInfoW), RecordBytes<SpiULongPtr, char16_t>,
                     "GetArchiveInfoW");
}

// Only U+0041 to U+005A and U+0061 to U+007A take part in the folding.
bool SameFoldedName(const WideString &a, const WideString &b)
{
    const auto fold = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// The records' names in UTF-16, converted once per input and freed with it.
std::vector<WideString> wideNames;

// The first record whose name in UTF-16 matches, or the count for none.
size_t ModelFindByWideName(const ModelDirectory &directory, const WideString &name, bool ignoreCase)
{
    for (size_t k = 0; k < directory.records.size(); ++k) {
        const WideString &listed = wideNames[k];
        if (ignoreCase ? SameFoldedName(listed, name) : listed == name)
            return k;
    }
    return directory.records.size();
}

void CheckWideLookUp(const WideString &path, const ModelDirectory &directory, const WideString &name, uint32_t flag)
{
    fileInfoW record;
    std::memset(&record, 0xA5, sizeof record);
    const int32_t result = GetFileInfoW(Units(path), 0, Units(name), flag, &record);
    int32_t expected = directory.result;
    size_t found = directory.records.size();
    if (expected == SPI_SUCCESS) {
        found = ModelFindByWideName(directory, name, (flag & SPI_FLAG_IGNORE_CASE) != 0);
        expected = found == directory.records.size() ? SPI_UNKNOWN_FORMAT : SPI_SUCCESS;
    }
    RequireCode(result, expected, "GetFileInfoW");
    if (result == SPI_SUCCESS) {
        const ByteString expectedRecord = RecordBytes<SpiULongPtr, char16_t>(directory.records[found]);
        Require(std::memcmp(&record, expectedRecord.data(), sizeof record) == 0,
                "GetFileInfoW copied another record than the first match");
        return;
    }
    RequireUntouched(record, "GetFileInfoW wrote the record on failure");
}

void CheckWideExtraction(const WideString &path, const ModelExtraction &model, uint32_t ignored)
{
    const uint32_t position = model.position;
    const int32_t expected = model.result;
    const ByteString &expectedBytes = model.bytes;
    SpiHandle block = kUntouchedHandle;
    const int32_t result = GetFileW(Units(path), static_cast<int32_t>(position), &block,
                                    ignored | SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, static_cast<SpiLongPtr>(ignored));
    RequireCode(result, expected, "GetFileW");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetFileW wrote the handle on failure");
        return;
    }
    Require(TakeBlockHolding(block, expectedBytes), "the bytes GetFileW delivers differ from GetFile's");
}

// ---- what a call refuses before it reads anything ---------------------------------------

// A lookup of no name still makes sure of the directory, and then finds
// nothing.
void CheckLookUpOfNoName(const std::string &path, const ModelDirectory &directory, uint32_t ignored)
{
    fileInfo record;
    std::memset(&record, 0xA5, sizeof record);
    RequireCode(GetFileInfo(path.c_str(), 0, nullptr, ignored, &record),
                directory.result == SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result, "GetFileInfo of no name");
    RequireUntouched(record, "GetFileInfo of no name wrote the record");
}

void CheckWideLookUpOfNoName(const WideString &path, const ModelDirectory &directory, uint32_t ignored)
{
    fileInfoW record;
    std::memset(&record, 0xA5, sizeof record);
    RequireCode(GetFileInfoW(Units(path), 0, nullptr, ignored, &record),
                directory.result == SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result, "GetFileInfoW of no name");
    RequireUntouched(record, "GetFileInfoW of no name wrote the record");
}

// Memory input, no memory output, no destination, a null path: in both
// forms, whatever the cache holds.
void CheckRefusals(const std::string &path, const WideString &widePath, uint32_t ignored)
{
    fileInfo record;
    fileInfoW wideRecord;
    std::memset(&record, 0xA5, sizeof record);
    std::memset(&wideRecord, 0xA5, sizeof wideRecord);
    const SpiWideChar name[] = {'a', 0};
    RequireCode(GetFileInfo(path.c_str(), 0, "a", ignored | SPI_FLAG_INPUT_IN_MEMORY, &record), SPI_NO_FUNCTION,
                "GetFileInfo from memory");
    RequireCode(GetFileInfoW(Units(widePath), 0, name, ignored | SPI_FLAG_INPUT_IN_MEMORY, &wideRecord),
                SPI_NO_FUNCTION, "GetFileInfoW from memory");
    RequireCode(GetFileInfo(path.c_str(), 0, "a", ignored, nullptr), SPI_NO_FUNCTION, "GetFileInfo without a record");
    RequireCode(GetFileInfoW(Units(widePath), 0, name, ignored, nullptr), SPI_NO_FUNCTION,
                "GetFileInfoW without a record");
    RequireCode(GetFileInfo(nullptr, 0, "a", ignored, &record), SPI_FILE_READ_ERROR, "GetFileInfo of no path");
    RequireCode(GetFileInfoW(nullptr, 0, name, ignored, &wideRecord), SPI_FILE_READ_ERROR, "GetFileInfoW of no path");
    RequireUntouched(record, "a refused GetFileInfo wrote the record");
    RequireUntouched(wideRecord, "a refused GetFileInfoW wrote the record");

    SpiHandle block = kUntouchedHandle;
    RequireCode(GetArchiveInfo(nullptr, 0, ignored, &block), SPI_UNKNOWN_FORMAT, "GetArchiveInfo of no path");
    RequireCode(GetArchiveInfoW(nullptr, 0, ignored, &block), SPI_UNKNOWN_FORMAT, "GetArchiveInfoW of no path");
    const uint32_t withoutOutput = ignored & ~SPI_FLAG_OUTPUT_TO_MEMORY;
    RequireCode(GetFile(path.c_str(), 4, &block, withoutOutput, nullptr, 0), SPI_NO_FUNCTION, "GetFile to a file");
    RequireCode(GetFileW(Units(widePath), 4, &block, withoutOutput, nullptr, 0), SPI_NO_FUNCTION, "GetFileW to a file");
    const uint32_t fromMemory = ignored | SPI_FLAG_INPUT_IN_MEMORY | SPI_FLAG_OUTPUT_TO_MEMORY;
    RequireCode(GetFile(path.c_str(), 4, &block, fromMemory, nullptr, 0), SPI_NO_FUNCTION, "GetFile from memory");
    RequireCode(GetFileW(Units(widePath), 4, &block, fromMemory, nullptr, 0), SPI_NO_FUNCTION, "GetFileW from memory");
    RequireCode(GetFile(nullptr, 4, &block, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0), SPI_FILE_READ_ERROR,
                "GetFile of no path");
    RequireCode(GetFileW(nullptr, 4, &block, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0), SPI_FILE_READ_ERROR,
                "GetFileW of no path");
    Require(block == kUntouchedHandle, "a refused call wrote the handle");
    RequireCode(GetFile(path.c_str(), 4, nullptr, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0), SPI_NO_FUNCTION,
                "GetFile without a handle");
    RequireCode(GetFileW(Units(widePath), 4, nullptr, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0), SPI_NO_FUNCTION,
                "GetFileW without a handle");
    Require(IsSupported(nullptr, ignored) == 0 && IsSupportedW(nullptr, ignored) == 0, "IsSupported of no path");
}

// The wide path that names no file: every call fails as for a missing file,
// and the cache keeps what it held.
void CheckUnpairedPath(uint32_t position)
{
    SpiHandle block = kUntouchedHandle;
    fileInfoW record;
    const SpiWideChar name[] = {'a', 0};
    Require(IsSupportedW(Units(kUnpairedPath), 0) == 0, "IsSupportedW of a path that names no file");
    RequireCode(GetArchiveInfoW(Units(kUnpairedPath), 0, 0, &block), SPI_UNKNOWN_FORMAT,
                "GetArchiveInfoW of a path that names no file");
    RequireCode(GetFileInfoW(Units(kUnpairedPath), 0, name, 0, &record), SPI_FILE_READ_ERROR,
                "GetFileInfoW of a path that names no file");
    RequireCode(GetFileW(Units(kUnpairedPath), static_cast<int32_t>(position), &block, SPI_FLAG_OUTPUT_TO_MEMORY,
                         nullptr, 0),
                SPI_FILE_READ_ERROR, "GetFileW of a path that names no file");
    Require(block == kUntouchedHandle, "a call on a path that names no file wrote the handle");
}

// ---- the records of the other width, through the cache ---------------------------------

// Listing and looking up in the records of the 64-bit width (or, on a 64-bit
// build, the 32-bit one), as the exports of that width hand them out: every
// record listed, and a lookup's record made alone (the first name, exactly
// and in the other case, and one that is missing, are enough for that).
template <typename Char>
void CheckOtherWidth(const Char *path, const ModelDirectory &directory)
{
    std::vector<std::string> names{"entry.txt"};
    if (!directory.records.empty()) {
        names.push_back(directory.records[0].filename);
        names.push_back(SwapAsciiCase(directory.records[0].filename));
    }
    constexpr bool kWide = sizeof(Char) == 2;
    using Other = std::conditional_t<sizeof(SpiULongPtr) == 8, uint32_t, uint64_t>;
    const RecordForm &form = kWide ? (sizeof(Other) == 8 ? kFileInfoW64Form : kFileInfoW32Form)
                                   : (sizeof(Other) == 8 ? kFileInfo64Form : kFileInfo32Form);
    const RecordMaker recordBytes = kWide ? RecordBytes<Other, char16_t> : RecordBytes<Other, char>;
    ArchiveFile file(path);
    SpiHandle block = kUntouchedHandle;
    const int32_t listed = BuildArchiveInfo(&file, form, &block);
    CheckListedBlock(listed, directory.result, block, directory, form.size, recordBytes, "the other width's listing");
    for (const std::string &name : names) {
        for (bool ignoreCase : {false, true}) {
            ByteString record(form.size, 0xA5);
            int32_t result;
            size_t found;
            if (kWide) {
                const WideString wide = WideName(name.c_str());
                result = FindEntryByWideName(&file, reinterpret_cast<const WCHAR *>(wide.c_str()), ignoreCase, form,
                                             record.data());
                found = ModelFindByWideName(directory, wide, ignoreCase);
            } else {
                result = FindEntryByName(&file, name.c_str(), ignoreCase, form, record.data());
                const int index = ModelFindByName(directory.records, name, ignoreCase);
                found = index < 0 ? directory.records.size() : static_cast<size_t>(index);
            }
            const int32_t expected = directory.result != SPI_SUCCESS        ? directory.result
                                     : found == directory.records.size() ? SPI_UNKNOWN_FORMAT
                                                                         : SPI_SUCCESS;
            RequireCode(result, expected, "the other width's lookup");
            if (result == SPI_SUCCESS)
                Require(record == recordBytes(directory.records[found]), "the other width's record differs");
            else
                Require(record == ByteString(form.size, 0xA5), "the other width's lookup wrote the record on failure");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kFuzzInputLimit)
        return 0;
    const ByteString archive(data, data + size);
    // Both code pages, many fill bytes, flag bits and paths over a run, each
    // input always the same.
    const bool codePage932 = (size & 1) != 0;
    const int fillByte = 0xA5 ^ static_cast<int>(size & 0xFF);
    const uint32_t ignored = IgnoredFlagBits(size);
    const ArchivePaths paths = PathsFor(size);
    PlatformServeFileFromMemory(paths.ansi.c_str(), data, size);
    const ModelWalk walk = ModelWalkDirectory(archive);
    const ModelDirectory directory = ModelLoadDirectory(archive, codePage932);

    AttachModule(codePage932, fillByte);
    CheckPluginInfos(data, size);
    std::vector<std::string> names{"", "entry.txt"};
    std::set<uint32_t> positions{4, 0xFFFFFFFFu};
    wideNames.clear();
    for (const fileInfo &record : directory.records) {
        names.push_back(record.filename);
        names.push_back(SwapAsciiCase(record.filename));
        positions.insert(record.position);
        positions.insert(record.position + 1);
        wideNames.push_back(WideName(record.filename));
    }
    std::vector<ModelExtraction> extractions;
    for (uint32_t position : positions)
        extractions.push_back(ModelExtractionOf(archive, directory, position));

    const std::string &path = paths.ansi;
    Require(IsSupported(path.c_str(), ignored) == (walk.result == SPI_SUCCESS ? 1 : 0), "IsSupported disagrees with the walk");
    CheckListing(path, walk, directory, ignored);
    for (const std::string &name : names) {
        CheckLookUp(path, directory, name, ignored);
        CheckLookUp(path, directory, name, ignored | SPI_FLAG_IGNORE_CASE);
    }
    for (const ModelExtraction &extraction : extractions)
        CheckExtraction(path, extraction, ignored);
    CheckLookUpOfNoName(path, directory, ignored);
    CheckOtherWidth(path.c_str(), directory);

    // The same archive through the wide form: one more load, under the key in
    // its form, and the same answers.
    const WideString &widePath = paths.wide;
    Require(IsSupportedW(Units(widePath), ignored) == (walk.result == SPI_SUCCESS ? 1 : 0),
            "IsSupportedW disagrees with the walk");
    CheckWideListing(widePath, walk, directory, ignored);
    for (const WideString &name : wideNames) {
        CheckWideLookUp(widePath, directory, name, ignored);
        CheckWideLookUp(widePath, directory, SwapAsciiCase(name), ignored | SPI_FLAG_IGNORE_CASE);
        CheckWideLookUp(widePath, directory, SwapAsciiCase(name), ignored);
    }
    CheckWideLookUp(widePath, directory, u"", ignored);
    CheckWideLookUp(widePath, directory, u"entry.txt", ignored | SPI_FLAG_IGNORE_CASE);
    for (const ModelExtraction &extraction : extractions)
        CheckWideExtraction(widePath, extraction, ignored);
    CheckWideLookUpOfNoName(widePath, directory, ignored);
    CheckOtherWidth(reinterpret_cast<const WCHAR *>(widePath.c_str()), directory);

    CheckRefusals(path, widePath, ignored);
    CheckUnpairedPath(*positions.begin());
    DetachModuleLeavingNothing();
    PlatformServeFileFromMemory(nullptr, nullptr, 0);
    // Nothing of the input left allocated, or libFuzzer suspects a leak and
    // runs the input again.
    std::vector<WideString>().swap(wideNames);
    return 0;
}
