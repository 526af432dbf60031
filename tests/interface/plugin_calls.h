// Calls into the loaded module as a host makes them, with what they hand back.
#pragma once

#include <string>
#include <vector>

#include "plugin/zelpine.h"
#include "tests/interface/loaded_module.h"

struct Listing {
    int32_t result = 0;
    std::vector<fileInfo> records;  // without the terminating record
    size_t blockSize = 0;
    uint32_t lockCount = 0;     // as handed over
    bool terminatorZero = false;  // the record's size of bytes after the records
    std::string block;            // every byte of the block
};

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

// Whether the module runs under code page 932: natively after switching the
// emulated system to it, on Windows when the system's code page is 932.
bool UseCodePage932();
// Back to a single-byte code page; false where the system's code page is
// 932 and cannot be changed (Windows).
bool UseSingleByteCodePage();
