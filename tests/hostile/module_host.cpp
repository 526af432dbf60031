/*
 * Writes a fixed set of good and bad archives, derives from a loaded module the list of calls to
 * make on them, and turns the outcome of each call into a value that can be compared.
 * WriteHostileFiles has to fill the paths before HostileCalls runs, and HostileCalls itself asks
 * the module for listings, so the module must be loaded by then. CallModule presets what the
 * module is to fill in with fixed patterns, so output left untouched or written too far shows in
 * the answer.
 */
#include "tests/hostile/module_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Preset for the output handle, so that a handle never written can be told from one set to null.
SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

// The pixels step by 7 from the seed modulo 256: 4 x 2 with seed 1 gives 1, 8, 15, 22, 29, 36, 43,
// 50.
Bytes Picture(uint16_t width, uint16_t height, uint8_t seed)
{
    Bytes pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.push_back(static_cast<uint8_t>((seed + i * 7) % 256));
    return BuildLiteralIpf(width, height, pixels);
}

// Swaps ASCII letters only, so "Entry1.ipf" becomes "eNTRY1.IPF"; digits, dots and bytes above 127
// stay.
std::string SwapCase(std::string name)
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

std::string ArgumentValue(int argc, char **argv, const char *name, const std::string &fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    // The first match wins. The prefix includes the "=", so "--module=" yields an empty value and
    // not the fallback.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

PluginModule LoadModuleOrExit(const std::string &path)
{
    PluginModule module;
    std::string error;
    if (!LoadPluginModule(path.c_str(), &module, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    return module;
}

void WriteHostileFiles(HostileFiles *files)
{
    for (int a = 0; a < 3; ++a) {
        std::vector<DatEntry> entries;
        // The archives hold 6, 9 and 12 entries, every third one a picture. Sizes depend on the
        // archive too: entry 2 has 75, 76 and 77 bytes, so an answer taken from the wrong archive
        // differs.
        for (int i = 0; i < 6 + 3 * a; ++i) {
            const std::string stem = "dir" + std::to_string(a) + "/Entry" + std::to_string(i);
            if (i % 3 == 1)
                entries.push_back({stem + ".ipf", Picture(static_cast<uint16_t>(3 + i + a), static_cast<uint16_t>(2 + a),
                                                          static_cast<uint8_t>(i))});
            else
                entries.push_back({stem + ".txt", Bytes(size_t{37} * i + a + 1, static_cast<uint8_t>('a' + i))});
        }
        files->archives.push_back(files->directory.Write("archive" + std::to_string(a) + ".dat", BuildArchive(entries)));
    }
    files->notAnArchive = files->directory.Write("notes.dat", BytesOf("plain text, no directory"));
    Bytes truncated = BuildArchive({{"whole.txt", BytesOf("all here")}, {"cut.txt", Bytes(200, 'c')}});
    // Takes the last 50 bytes off an otherwise complete archive.
    truncated.resize(truncated.size() - 50);
    files->truncated = files->directory.Write("truncated.dat", truncated);
    files->missing = files->directory.PathOf("no such archive.dat");
}

ModuleAnswer CallModule(const PluginModule &module, const ModuleCall &call)
{
    ModuleAnswer answer;
    SpiHandle block = kUntouchedHandle;
    switch (call.kind) {
    case ModuleCall::PluginInfo: {
        // The whole buffer goes into the answer, so a write past call.size shows. call.size must
        // not exceed 256.
        std::string buffer(256, '\x5A');
        answer.result = module.GetPluginInfo(call.number, &buffer[0], call.size);
        answer.bytes = buffer;
        return answer;
    }
    case ModuleCall::Supported:
        answer.result = module.IsSupported(call.path.c_str(), 0);
        return answer;
    case ModuleCall::FileInfo: {
        fileInfo record;
        // The record is returned whatever the result, so a failing call that writes part of it is
        // noticed.
        std::memset(&record, 0xA5, sizeof record);
        answer.result = module.GetFileInfo(call.path.c_str(), 0, call.name.c_str(), call.flag, &record);
        answer.bytes.assign(reinterpret_cast<const char *>(&record), sizeof record);
        return answer;
    }
    case ModuleCall::ArchiveInfo:
        answer.result = module.GetArchiveInfo(call.path.c_str(), 0, call.flag, &block);
        break;
    case ModuleCall::File:
        // The position as a host of the module's own form passes it: zero-extended where len is wider.
        answer.result = module.GetFile(call.path.c_str(), static_cast<SpiLongPtr>(static_cast<uint32_t>(call.number)),
                                       &block, call.flag, nullptr, 0);
        break;
    }
    // No handle was written, so the result alone is the answer.
    if (block == kUntouchedHandle)
        return answer;
    // Flags and size are read before TakeBlockBytes, after which the handle is not used again.
    // With them in the text, blocks of equal contents but different lock counts compare unequal.
    const uint32_t locks = module.BlockFlags(block) & 0xFF;
    const size_t size = module.BlockSize(block);
    const std::string bytes = TakeBlockBytes(module, block);
    answer.bytes = "block of " + std::to_string(size) + " bytes, " + std::to_string(locks) + " locks: " + bytes;
    return answer;
}

std::string Describe(const ModuleCall &call)
{
    // Indexed by call.kind, so the names must keep the order of the enumerators.
    static const char *const kNames[] = {"GetPluginInfo", "IsSupported", "GetArchiveInfo", "GetFileInfo", "GetFile"};
    return std::string(kNames[call.kind]) + "(" + call.path + ", " + call.name + ", " + std::to_string(call.number) +
           ", " + std::to_string(call.size) + ", flag " + std::to_string(call.flag) + ")";
}

std::vector<ModuleCall> HostileCalls(const PluginModule &module, const HostileFiles &files)
{
    std::vector<ModuleCall> calls;
    for (int32_t row = -1; row <= 4; ++row)
        for (int32_t size : {100, 5, 3, 1})
            calls.push_back({ModuleCall::PluginInfo, "", "", row, size, 0});

    std::vector<std::string> paths = files.archives;
    paths.insert(paths.end(), {files.notAnArchive, files.truncated, files.missing});
    // Every path, good or bad, gets these seven calls.
    for (const std::string &path : paths) {
        calls.push_back({ModuleCall::Supported, path, "", 0, 0, 0});
        calls.push_back({ModuleCall::ArchiveInfo, path, "", 0, 0, 0});
        calls.push_back({ModuleCall::ArchiveInfo, path, "", 0, 0, SPI_FLAG_INPUT_IN_MEMORY});
        calls.push_back({ModuleCall::FileInfo, path, "no such entry", 0, 0, 0});
        calls.push_back({ModuleCall::FileInfo, path, "whole.txt", 0, 0, SPI_FLAG_INPUT_IN_MEMORY});
        calls.push_back({ModuleCall::File, path, "", 4, 0, SPI_FLAG_OUTPUT_TO_MEMORY});
        calls.push_back({ModuleCall::File, path, "", 4, 0, 0});

        // Every listed entry, by name in both modes and by position.
        SpiHandle block = nullptr;
        if (module.GetArchiveInfo(path.c_str(), 0, 0, &block) != SPI_SUCCESS)
            continue;
        const std::string listing = TakeBlockBytes(module, block);
        // Asking for room for two records leaves out the last one, which ends the list: three
        // records give two entries. Adding to the offset keeps an empty listing from wrapping
        // below zero.
        for (size_t offset = 0; offset + 2 * sizeof(fileInfo) <= listing.size(); offset += sizeof(fileInfo)) {
            fileInfo record;
            std::memcpy(&record, listing.data() + offset, sizeof record);
            const std::string name = record.filename;
            // A position of 2^31 or more turns negative here; CallModule's cast through uint32_t
            // turns it back.
            const auto position = static_cast<int32_t>(record.position);
            calls.push_back({ModuleCall::FileInfo, path, name, 0, 0, 0});
            calls.push_back({ModuleCall::FileInfo, path, SwapCase(name), 0, 0, SPI_FLAG_IGNORE_CASE});
            calls.push_back({ModuleCall::FileInfo, path, SwapCase(name), 0, 0, 0});
            calls.push_back({ModuleCall::File, path, "", position, 0, SPI_FLAG_OUTPUT_TO_MEMORY});
            calls.push_back({ModuleCall::File, path, "", position + 1, 0, SPI_FLAG_OUTPUT_TO_MEMORY | 0x600});
        }
    }
    return calls;
}
