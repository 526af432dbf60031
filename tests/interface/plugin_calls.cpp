#include "tests/interface/plugin_calls.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

}  // namespace

Listing ListArchive(const std::string &path, uint32_t flag, SpiLongPtr len)
{
    const PluginModule &module = Module();
    Listing listing;
    SpiHandle block = kUntouchedHandle;
    listing.result = module.GetArchiveInfo(path.c_str(), len, flag, &block);
    if (block == kUntouchedHandle)
        return listing;
    listing.blockSize = module.BlockSize(block);
    listing.lockCount = module.BlockFlags(block) & 0xFF;
    const auto *bytes = static_cast<const uint8_t *>(module.LockBlock(block));
    if (bytes != nullptr)
        listing.block.assign(reinterpret_cast<const char *>(bytes), listing.blockSize);
    if (bytes != nullptr && listing.blockSize >= sizeof(fileInfo)) {
        const size_t count = listing.blockSize / sizeof(fileInfo) - 1;
        listing.records.resize(count);
        std::memcpy(listing.records.data(), bytes, count * sizeof(fileInfo));
        listing.terminatorZero = true;
        for (size_t i = count * sizeof(fileInfo); i < listing.blockSize; ++i)
            listing.terminatorZero = listing.terminatorZero && bytes[i] == 0;
        module.UnlockBlock(block);
    }
    module.FreeBlock(block);
    return listing;
}

Lookup LookUp(const std::string &path, const std::string &name, uint32_t flag)
{
    Lookup lookup;
    std::memset(&lookup.record, 0xA5, sizeof lookup.record);
    lookup.result = Module().GetFileInfo(path.c_str(), 0, name.c_str(), flag, &lookup.record);
    return lookup;
}

Extraction Extract(const std::string &path, SpiULongPtr position, uint32_t flag)
{
    return ExtractWithLen(path, static_cast<SpiLongPtr>(position), flag);
}

Extraction ExtractWithLen(const std::string &path, SpiLongPtr len, uint32_t flag, SpiProgressCallback callback,
                          SpiLongPtr lData)
{
    const PluginModule &module = Module();
    Extraction extraction;
    SpiHandle block = kUntouchedHandle;
    extraction.result = module.GetFile(path.c_str(), len, &block, flag, callback, lData);
    if (block == kUntouchedHandle)
        return extraction;
    extraction.handleWritten = true;
    extraction.blockSize = module.BlockSize(block);
    extraction.lockCount = module.BlockFlags(block) & 0xFF;
    extraction.bytes = TakeBlockBytes(module, block);
    return extraction;
}

std::string FileNameOf(const fileInfo &record)
{
    const void *nul = std::memchr(record.filename, 0, sizeof record.filename);
    const size_t length = nul == nullptr ? sizeof record.filename
                                         : static_cast<size_t>(static_cast<const char *>(nul) - record.filename);
    return std::string(record.filename, length);
}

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
    ReloadModule();
    return true;
#endif
}
