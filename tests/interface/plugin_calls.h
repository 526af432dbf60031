// Calls into the loaded module as a host makes them, with what they hand back.
#pragma once

#include <string>
#include <vector>

#include "plugin/zelpine.h"
#include "tests/interface/loaded_module.h"
#include "tests/support/fixtures.h"
#include "tests/support/system_path.h"  // WidePathOf

// What a listing handed over, in the form of its records.
template <typename Record>
struct ListingOf {
    int32_t result = 0;
    std::vector<Record> records;  // without the terminating record
    size_t blockSize = 0;
    uint32_t lockCount = 0;       // as handed over
    bool terminatorZero = false;  // the record's size of bytes after the records
    std::string block;            // every byte of the block
};
using Listing = ListingOf<fileInfo>;

// A record's number of width bytes at offset of bytes, little-endian; whether
// bytes [from, to) are all zero.
uint64_t LittleEndian(const std::string &bytes, size_t offset, size_t width);
bool AllZero(const std::string &bytes, size_t from, size_t to);

// GetArchiveInfo, the block read and freed as a host does.
Listing ListArchive(const std::string &path, uint32_t flag = 0, SpiLongPtr len = 0);

struct Lookup {
    int32_t result = 0;
    fileInfo record{};  // filled with 0xA5 before the call
};

Lookup LookUp(const std::string &path, const std::string &name, uint32_t flag = 0);

struct Extraction {
    int32_t result = 0;
    std::string bytes;  // the block's bytes
    size_t blockSize = 0;
    uint32_t lockCount = 0;
    bool handleWritten = false;
};

// GetFile into memory; the block is read and freed. The position goes to
// len zero-extended, as the record holds it.
Extraction Extract(const std::string &path, SpiULongPtr position, uint32_t flag = 0x100);
// The same with len as given.
Extraction ExtractWithLen(const std::string &path, SpiLongPtr len, uint32_t flag = 0x100,
                          SpiProgressCallback callback = nullptr, SpiLongPtr lData = 0);

std::string FileNameOf(const fileInfo &record);

// What a record's number holds before a lookup that must not write it.
constexpr SpiULongPtr kUntouchedNumber = static_cast<SpiULongPtr>(0xA5A5A5A5A5A5A5A5u);

// ---- the wide form --------------------------------------------------------------

// A path or a name as the wide exports take it.
using WideText = std::basic_string<SpiWideChar>;

WideText WideOf(const std::u16string &units);
// For messages: the units in UTF-8 (an unpaired surrogate as U+FFFD).
std::string Utf8Of(const WideText &text);


// The bytes as MultiByteToWideChar(CP_ACP, 0, ...) converts them under the
// module's code page: on Windows the kernel's conversion; natively the
// tables recorded from Wine's (base/code_page_*.inc), under the code page
// the module was last loaded with, by a lookup of the test's own.
WideText AnsiToWide(const std::string &bytes);

using WideListing = ListingOf<fileInfoW>;

// GetArchiveInfoW, the block read and freed as a host does.
WideListing ListArchiveW(const WideText &path, uint32_t flag = 0, SpiLongPtr len = 0);

struct WideLookup {
    int32_t result = 0;
    fileInfoW record{};  // filled with 0xA5 before the call
};

WideLookup LookUpW(const WideText &path, const WideText &name, uint32_t flag = 0);

// GetFileW into memory, as Extract and ExtractWithLen.
Extraction ExtractW(const WideText &path, SpiULongPtr position, uint32_t flag = 0x100);
Extraction ExtractWWithLen(const WideText &path, SpiLongPtr len, uint32_t flag = 0x100,
                           SpiProgressCallback callback = nullptr, SpiLongPtr lData = 0);

WideText FileNameOfW(const fileInfoW &record);

// A folder and a file named in UTF-16, made through the system's wide file
// functions on Windows (any name the file system holds) and by their UTF-8
// names natively. Both return the new path.
WideText MakeWideFolder(const WideText &parent, const WideText &name);
WideText WriteWideFile(const WideText &folder, const WideText &name, const Bytes &bytes);
// The path's separator: '\\' on Windows, '/' natively.
extern const SpiWideChar kWideSeparator;

// Whether the module runs under code page 932: natively after switching the
// emulated system to it, on Windows when the system's code page is 932.
bool UseCodePage932();
// Back to a single-byte code page; false where the system's code page is
// 932 and cannot be changed (Windows).
bool UseSingleByteCodePage();
