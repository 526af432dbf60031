// Archive bytes from the fuzzer, as a file a user points a viewer at: every
// export the host would call, in the ANSI and the wide form, each answer held
// to the reference model, every block checked as the host receives it,
// nothing left behind.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/reference_model.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

bool IsResultCode(int32_t result)
{
    return result == SPI_SUCCESS || result == SPI_NO_FUNCTION || result == SPI_UNKNOWN_FORMAT ||
           result == SPI_NO_MEMORY || result == SPI_FILE_READ_ERROR;
}

// The block's bytes as the host sees them: its size, a lock count of zero,
// then locked, copied and freed.
ByteString TakeBlock(SpiHandle block)
{
    Require((GlobalFlags(block) & 0xFF) == 0, "a block is handed over locked");
    const size_t size = GlobalSize(block);
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(block));
    Require(bytes != nullptr, "a block handed over cannot be locked");
    ByteString copy(bytes, bytes + size);
    GlobalUnlock(block);
    Require(GlobalFree(block) == nullptr, "a block handed over cannot be freed");
    return copy;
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

void CheckListing(const std::string &path, const ModelWalk &walk, const ModelDirectory &directory)
{
    SpiHandle block = kUntouchedHandle;
    RequireCode(GetArchiveInfo(path.c_str(), 0, SPI_FLAG_INPUT_IN_MEMORY, &block), SPI_NO_FUNCTION,
                "GetArchiveInfo from memory");
    Require(block == kUntouchedHandle, "GetArchiveInfo from memory wrote the handle");

    int32_t expected = walk.result != SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result;
    const size_t blockSize = (directory.records.size() + 1) * sizeof(fileInfo);
    if (expected == SPI_SUCCESS && blockSize > kFuzzBlockLimit)
        expected = SPI_NO_MEMORY;
    const int32_t result = GetArchiveInfo(path.c_str(), 0, 0, &block);
    Require(IsResultCode(result), "GetArchiveInfo returned no result code");
    RequireCode(result, expected, "GetArchiveInfo");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetArchiveInfo wrote the handle on failure");
        return;
    }
    Require(GlobalSize(block) == blockSize, "the archive-info block is not (k + 1) * 428 bytes");
    const ByteString bytes = TakeBlock(block);
    for (size_t i = blockSize - sizeof(fileInfo); i < blockSize; ++i)
        Require(bytes[i] == 0, "the terminating record is not all zero");
    for (size_t k = 0; k < directory.records.size(); ++k) {
        fileInfo record;
        std::memcpy(&record, bytes.data() + k * sizeof record, sizeof record);
        CheckRecordShape(record);
        Require(std::memcmp(&record, &directory.records[k], sizeof record) == 0,
                "a listed record differs from the model's");
    }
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
    for (size_t i = 0; i < sizeof record; ++i)
        Require(reinterpret_cast<const uint8_t *>(&record)[i] == 0xA5, "GetFileInfo wrote the record on failure");
}

void CheckExtraction(const std::string &path, const ByteString &archive, const ModelDirectory &directory,
                     uint32_t position)
{
    ByteString expectedBytes;
    const int32_t expected = directory.result != SPI_SUCCESS
                                 ? directory.result
                                 : ModelExtract(archive, directory.records, position, &expectedBytes);
    SpiHandle block = kUntouchedHandle;
    const int32_t result =
        GetFile(path.c_str(), static_cast<int32_t>(position), &block, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    Require(IsResultCode(result), "GetFile returned no result code");
    RequireCode(result, expected, "GetFile");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetFile wrote the handle on failure");
        return;
    }
    Require(GlobalSize(block) == expectedBytes.size(), "the extracted block is not filesize bytes");
    Require(TakeBlock(block) == expectedBytes, "the extracted bytes differ from the model's");
}

// ---- the wide form: the same answers, the names in UTF-16 ---------------------------

using WideString = std::u16string;

const SpiWideChar *Units(const WideString &text) { return reinterpret_cast<const SpiWideChar *>(text.c_str()); }

// The name as the system converts it from the ANSI code page; the
// conversion itself is held to Windows' by the platform's own tests.
WideString WideName(const char *name)
{
    WCHAR units[200];
    const int converted = MultiByteToWideChar(CP_ACP, 0, name, -1, units, 200);
    Require(converted > 0, "a record's name does not convert");
    return WideString(units, units + converted - 1);
}

fileInfoW WideRecordOf(const fileInfo &record)
{
    fileInfoW wide;
    std::memset(&wide, 0, sizeof wide);
    std::memcpy(wide.method, record.method, sizeof wide.method);
    wide.position = record.position;
    wide.compsize = record.compsize;
    wide.filesize = record.filesize;
    const WideString name = WideName(record.filename);
    std::memcpy(wide.filename, name.data(), name.size() * sizeof(char16_t));
    return wide;
}

void CheckWideListing(const WideString &path, const ModelWalk &walk, const ModelDirectory &directory)
{
    SpiHandle block = kUntouchedHandle;
    int32_t expected = walk.result != SPI_SUCCESS ? SPI_UNKNOWN_FORMAT : directory.result;
    const size_t blockSize = (directory.records.size() + 1) * sizeof(fileInfoW);
    if (expected == SPI_SUCCESS && blockSize > kFuzzBlockLimit)
        expected = SPI_NO_MEMORY;
    const int32_t result = GetArchiveInfoW(Units(path), 0, 0, &block);
    RequireCode(result, expected, "GetArchiveInfoW");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetArchiveInfoW wrote the handle on failure");
        return;
    }
    Require(GlobalSize(block) == blockSize, "the wide archive-info block is not (k + 1) * 828 bytes");
    const ByteString bytes = TakeBlock(block);
    for (size_t i = blockSize - sizeof(fileInfoW); i < blockSize; ++i)
        Require(bytes[i] == 0, "the wide terminating record is not all zero");
    for (size_t k = 0; k < directory.records.size(); ++k) {
        const fileInfoW expectedRecord = WideRecordOf(directory.records[k]);
        Require(std::memcmp(bytes.data() + k * sizeof(fileInfoW), &expectedRecord, sizeof expectedRecord) == 0,
                "a listed wide record differs from the narrow one's, converted");
    }
}

// Only U+0041 to U+005A and U+0061 to U+007A take part in the folding.
WideString FoldAsciiLetters(WideString text)
{
    for (char16_t &unit : text)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + 0x20);
    return text;
}

void CheckWideLookUp(const WideString &path, const ModelDirectory &directory, const WideString &name, uint32_t flag)
{
    fileInfoW record;
    std::memset(&record, 0xA5, sizeof record);
    const int32_t result = GetFileInfoW(Units(path), 0, Units(name), flag, &record);
    int32_t expected = directory.result;
    size_t found = directory.records.size();
    if (expected == SPI_SUCCESS) {
        const bool ignoreCase = (flag & SPI_FLAG_IGNORE_CASE) != 0;
        for (size_t k = 0; k < directory.records.size() && found == directory.records.size(); ++k) {
            const WideString listed = WideName(directory.records[k].filename);
            if (ignoreCase ? FoldAsciiLetters(listed) == FoldAsciiLetters(name) : listed == name)
                found = k;
        }
        expected = found == directory.records.size() ? SPI_UNKNOWN_FORMAT : SPI_SUCCESS;
    }
    RequireCode(result, expected, "GetFileInfoW");
    if (result == SPI_SUCCESS) {
        const fileInfoW expectedRecord = WideRecordOf(directory.records[found]);
        Require(std::memcmp(&record, &expectedRecord, sizeof record) == 0,
                "GetFileInfoW copied another record than the first match");
        return;
    }
    for (size_t i = 0; i < sizeof record; ++i)
        Require(reinterpret_cast<const uint8_t *>(&record)[i] == 0xA5, "GetFileInfoW wrote the record on failure");
}

void CheckWideExtraction(const WideString &path, const ByteString &archive, const ModelDirectory &directory,
                         uint32_t position)
{
    ByteString expectedBytes;
    const int32_t expected = directory.result != SPI_SUCCESS
                                 ? directory.result
                                 : ModelExtract(archive, directory.records, position, &expectedBytes);
    SpiHandle block = kUntouchedHandle;
    const int32_t result =
        GetFileW(Units(path), static_cast<int32_t>(position), &block, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    RequireCode(result, expected, "GetFileW");
    if (result != SPI_SUCCESS) {
        Require(block == kUntouchedHandle, "GetFileW wrote the handle on failure");
        return;
    }
    Require(TakeBlock(block) == expectedBytes, "the bytes GetFileW delivers differ from GetFile's");
}

std::string SwapAsciiCase(std::string name)
{
    for (char &c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ByteString archive(data, data + size);
    // Both code pages and many fill bytes over a run, each input always the same.
    const bool codePage932 = (size & 1) != 0;
    const int fillByte = 0xA5 ^ static_cast<int>(size & 0xFF);
    const std::string &path = WriteScratchArchive(archive);
    const ModelWalk walk = ModelWalkDirectory(archive);
    const ModelDirectory directory = ModelLoadDirectory(archive, codePage932);

    AttachModule(codePage932, fillByte);
    Require(IsSupported(path.c_str(), 0) == (walk.result == SPI_SUCCESS ? 1 : 0), "IsSupported disagrees with the walk");
    CheckListing(path, walk, directory);

    std::vector<std::string> names{"", "entry.txt"};
    std::set<uint32_t> positions{4, 0xFFFFFFFFu};
    for (const fileInfo &record : directory.records) {
        names.push_back(record.filename);
        names.push_back(SwapAsciiCase(record.filename));
        positions.insert(record.position);
        positions.insert(record.position + 1);
    }
    for (const std::string &name : names) {
        CheckLookUp(path, directory, name, 0);
        CheckLookUp(path, directory, name, SPI_FLAG_IGNORE_CASE);
    }
    for (uint32_t position : positions)
        CheckExtraction(path, archive, directory, position);

    // The same archive through the wide form: one more load, under the key in
    // its form, and the same answers.
    const WideString widePath(path.begin(), path.end());
    Require(IsSupportedW(Units(widePath), 0) == (walk.result == SPI_SUCCESS ? 1 : 0), "IsSupportedW disagrees with the walk");
    CheckWideListing(widePath, walk, directory);
    std::vector<WideString> wideNames{u"", u"entry.txt"};
    for (const fileInfo &record : directory.records) {
        const WideString name = WideName(record.filename);
        wideNames.push_back(name);
        WideString swapped = name;
        for (char16_t &unit : swapped)
            unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20)
                   : unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20)
                                                  : unit;
        wideNames.push_back(swapped);
    }
    for (const WideString &name : wideNames) {
        CheckWideLookUp(widePath, directory, name, 0);
        CheckWideLookUp(widePath, directory, name, SPI_FLAG_IGNORE_CASE);
    }
    for (uint32_t position : positions)
        CheckWideExtraction(widePath, archive, directory, position);

    SpiHandle block = kUntouchedHandle;
    RequireCode(GetFile(path.c_str(), 4, &block, 0, nullptr, 0), SPI_NO_FUNCTION, "GetFile to a file");
    Require(block == kUntouchedHandle, "GetFile to a file wrote the handle");
    DetachModuleLeavingNothing();
    return 0;
}
