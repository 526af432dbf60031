/*
 * Checks that a plug-in module answers the same calls alike, whatever was called before them and
 * however many threads call at once. The steps run in order: files are written to disk, a list of
 * calls with expected results is built from them, one thread records the module's answer to each
 * call, and then many threads draw calls at random and compare their answers with the recorded
 * ones. Calls and answers are tied together by index alone, so neither list may be reordered
 * between the steps. Buffers and records are filled with a fixed pattern before a call, which
 * makes whole answers comparable byte for byte.
 */
#include "tests/support/call_mix.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/ascii_case.h"
#include "tests/support/system_path.h"

namespace {

// What a block handle holds before a call. If it is still there afterwards, the module delivered
// no block and there is nothing to read or free.
SpiHandle const kUntouchedHandle = reinterpret_cast<SpiHandle>(uintptr_t{0x5A5A5A5A});

// The pixels start at seed and rise by 7, wrapping at 256, so pictures with different seeds
// differ: seed 1 gives 1, 8, 15 and so on.
Bytes Picture(uint16_t width, uint16_t height, uint8_t seed)
{
    Bytes pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.push_back(static_cast<uint8_t>((seed + i * 7) % 256));
    return BuildLiteralIpf(width, height, pixels);
}

// GetPluginInfo's rows 0 to 3: the number of bytes before the NUL that a
// buffer of size bytes takes. The description is longer than its fixed
// start, so only a buffer shorter than that start gives a known count.
std::optional<int32_t> PluginInfoResult(int32_t row, int32_t size)
{
    if (row < 0 || row > 3)
        return 0;
    const struct {
        int32_t length;
        bool whole;  // false: the row is at least this long
    } rows[] = {{4, true}, {27, false}, {5, true}, {16, true}};  // "00AM", "VELDORIN Archive Extractor ...", "*.dat", "VELDORIN Archive"
    // One byte goes to the NUL. Size 5 leaves room for 4, which is the answer for rows 0 to 3
    // alike; size 100 leaves 99, so row 3 answers its full 16.
    const int32_t room = size - 1;
    if (room <= rows[row].length)
        return room;
    if (rows[row].whole)
        return rows[row].length;
    // The buffer may hold more than the known start of the description, so no number can be
    // promised. The caller then checks only that the answer repeats.
    return std::nullopt;
}

// Released once count threads have arrived, all at once.
class StartBarrier {
public:
    // The count must equal the number of threads that will arrive: with fewer, those that came
    // wait forever. It serves one release and is not reset.
    explicit StartBarrier(int count) : waiting_(count) {}
    void ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            released_.notify_all();
            return;
        }
        // The count is lowered and tested under the same mutex, so the release cannot slip in
        // between, and the condition sends a thread that woke early back to waiting.
        released_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int waiting_;
};

}  // namespace

// The weights add up to 10, so File and FileInfo are each drawn about 3 times in 10 when calls of
// every kind exist.
const CallProportion kCallProportions[5] = {
    {ModuleCall::File, 3},     {ModuleCall::FileInfo, 3},   {ModuleCall::ArchiveInfo, 2},
    {ModuleCall::Supported, 1}, {ModuleCall::PluginInfo, 1},
};

void WriteHostileFiles(HostileFiles *files)
{
    // The archives hold 6, 9 and 12 entries. The + 1 in the text size keeps each text from being
    // empty: Entry0 of archive 0 has 37 * 0 + 0 + 1 = 1 byte, the case where the position after an
    // entry's start is already outside it.
    for (int a = 0; a < 3; ++a) {
        std::vector<DatEntry> entries;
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
    // Only the tail is lost: 50 bytes are fewer than the 200 of cut.txt. The expected results rely
    // on the directory and whole.txt staying readable while cut.txt is not.
    Bytes truncated = BuildArchive({{"whole.txt", BytesOf("all here")}, {"cut.txt", Bytes(200, 'c')}});
    truncated.resize(truncated.size() - 50);
    files->truncated = files->directory.Write("truncated.dat", truncated);
    // Only the path is made; no file is written there.
    files->missing = files->directory.PathOf("no such archive.dat");
}

namespace {

// The answer with the delivered block's size, lock count and bytes; the
// block is freed.
ModuleAnswer WithBlock(const PluginModule &module, ModuleAnswer answer, SpiHandle block)
{
    if (block == kUntouchedHandle)
        return answer;
    // The low byte of the flags is the lock count. Flags and size must be read before the bytes
    // are taken, because taking them frees the block. With the count in the text, a block left
    // locked in one answer and not in another shows as a difference.
    const uint32_t locks = module.BlockFlags(block) & 0xFF;
    const size_t size = module.BlockSize(block);
    const std::string bytes = TakeBlockBytes(module, block);
    answer.bytes = "block of " + std::to_string(size) + " bytes, " + std::to_string(locks) + " locks: " + bytes;
    return answer;
}

// The wide export of the call's kind: the same answer as bytes, the record
// and the buffer in their wide form.
ModuleAnswer CallWideForm(const PluginModule &module, const ModuleCall &call, SpiHandle *block)
{
    // The block must come in holding the untouched handle, since the kinds that deliver none leave
    // it so and pass through WithBlock unchanged. The bytes are raw wide units and records, so
    // they compare only with other wide answers; against the narrow form just the result can be
    // compared.
    ModuleAnswer answer;
    const std::basic_string<SpiWideChar> path = WidePathOf(call.path);
    const std::basic_string<SpiWideChar> name(call.name.begin(), call.name.end());  // the names are ASCII
    switch (call.kind) {
    case ModuleCall::PluginInfo: {
        std::basic_string<SpiWideChar> buffer(256, static_cast<SpiWideChar>(0x5A5A));
        answer.result = module.GetPluginInfoW(call.number, &buffer[0], call.size);
        answer.bytes.assign(reinterpret_cast<const char *>(buffer.data()), buffer.size() * sizeof(SpiWideChar));
        break;
    }
    case ModuleCall::Supported:
        answer.result = module.IsSupportedW(path.c_str(), 0);
        break;
    case ModuleCall::FileInfo: {
        fileInfoW record;
        // Fields the module leaves alone, and any padding, would otherwise hold stray stack bytes,
        // and two equal answers could compare as different.
        std::memset(&record, 0xA5, sizeof record);
        answer.result = module.GetFileInfoW(path.c_str(), 0, name.c_str(), call.flag, &record);
        answer.bytes.assign(reinterpret_cast<const char *>(&record), sizeof record);
        break;
    }
    case ModuleCall::ArchiveInfo:
        answer.result = module.GetArchiveInfoW(path.c_str(), 0, call.flag, block);
        break;
    case ModuleCall::File:
        answer.result = module.GetFileW(path.c_str(), static_cast<SpiLongPtr>(static_cast<uint32_t>(call.number)),
                                        block, call.flag, nullptr, 0);
        break;
    }
    return WithBlock(module, answer, *block);
}

}  // namespace

// Everything the call writes to is local, so several threads can be in here at once, sharing only
// the module and the constant call. Kinds that deliver no block return early; the other two go
// through WithBlock, which also frees what they were given.
ModuleAnswer CallModule(const PluginModule &module, const ModuleCall &call)
{
    ModuleAnswer answer;
    SpiHandle block = kUntouchedHandle;
    if (call.wide)
        return CallWideForm(module, call, &block);
    switch (call.kind) {
    case ModuleCall::PluginInfo: {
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
    return WithBlock(module, answer, block);
}

std::string Describe(const ModuleCall &call)
{
    // Indexed by the kind's value, so the names must stay in the order of the enumerators.
    static const char *const kNames[] = {"GetPluginInfo", "IsSupported", "GetArchiveInfo", "GetFileInfo", "GetFile"};
    return std::string(kNames[call.kind]) + (call.wide ? "W" : "") + "(" + call.path + ", " + call.name + ", " +
           std::to_string(call.number) + ", " + std::to_string(call.size) + ", flag " + std::to_string(call.flag) + ")";
}

std::vector<ModuleCall> HostileCalls(const PluginModule &module, const HostileFiles &files)
{
    std::vector<ModuleCall> calls;
    for (int32_t row = -1; row <= 4; ++row)
        for (int32_t size : {100, 5, 3, 1})
            calls.push_back({ModuleCall::PluginInfo, "", "", row, size, 0, PluginInfoResult(row, size)});

    std::vector<std::string> paths = files.archives;
    paths.insert(paths.end(), {files.notAnArchive, files.truncated, files.missing});
    for (const std::string &path : paths) {
        // The truncated file counts as an archive: it must be recognised and listed, and only the
        // extraction of its cut entry fails.
        const bool archive = path != files.notAnArchive && path != files.missing;
        // A lookup or an extraction must load the directory first; a file
        // that cannot be opened is a read error to them, but the listing's
        // own walk finds no archive in it.
        const int32_t noDirectory = path == files.missing ? SPI_FILE_READ_ERROR : SPI_UNKNOWN_FORMAT;
        calls.push_back({ModuleCall::Supported, path, "", 0, 0, 0, archive ? 1 : 0});
        calls.push_back({ModuleCall::ArchiveInfo, path, "", 0, 0, 0, archive ? SPI_SUCCESS : SPI_UNKNOWN_FORMAT});
        calls.push_back({ModuleCall::ArchiveInfo, path, "", 0, 0, SPI_FLAG_INPUT_IN_MEMORY, SPI_NO_FUNCTION});
        calls.push_back({ModuleCall::FileInfo, path, "no such entry", 0, 0, 0, archive ? SPI_UNKNOWN_FORMAT : noDirectory});
        calls.push_back({ModuleCall::FileInfo, path, "whole.txt", 0, 0, SPI_FLAG_INPUT_IN_MEMORY, SPI_NO_FUNCTION});
        // No entry starts at 4, where the directory does.
        calls.push_back({ModuleCall::File, path, "", 4, 0, SPI_FLAG_OUTPUT_TO_MEMORY, archive ? SPI_UNKNOWN_FORMAT : noDirectory});
        calls.push_back({ModuleCall::File, path, "", 4, 0, 0, SPI_NO_FUNCTION});

        // Every listed entry, by name in both modes and by position.
        SpiHandle block = nullptr;
        // The module's own listing supplies the names and positions for the calls below. A path
        // that cannot be listed has none, and its block is not touched.
        if (module.GetArchiveInfo(path.c_str(), 0, 0, &block) != SPI_SUCCESS)
            continue;
        const std::string listing = TakeBlockBytes(module, block);
        // The records without the zero one that ends them.
        std::vector<fileInfo> records(std::max<size_t>(listing.size() / sizeof(fileInfo), 1) - 1);
        // The count of records is held at 1 or more before 1 is taken off, so an empty listing
        // gives 0 instead of wrapping round. Bytes for 7 records give 6 entries.
        std::memcpy(records.data(), listing.data(), records.size() * sizeof(fileInfo));
        // Extracting the entry at position: the cut one cannot be read, and
        // where no entry starts there is nothing to extract.
        const auto extracted = [&](uint32_t position) {
            for (const fileInfo &record : records)
                if (record.position == position)
                    return path == files.truncated && std::string(record.filename) == "cut.txt" ? SPI_FILE_READ_ERROR
                                                                                              : SPI_SUCCESS;
            return SPI_UNKNOWN_FORMAT;
        };
        for (const fileInfo &record : records) {
            const std::string name = record.filename;
            // The call holds a signed number. CallModule turns it back through uint32_t, so a
            // position of 0x80000000 or more survives the trip.
            const auto position = static_cast<int32_t>(record.position);
            calls.push_back({ModuleCall::FileInfo, path, name, 0, 0, 0, SPI_SUCCESS});
            calls.push_back({ModuleCall::FileInfo, path, SwapAsciiCase(name), 0, 0, SPI_FLAG_IGNORE_CASE, SPI_SUCCESS});
            // Every entry name has letters, so the swapped name always differs and an exact lookup
            // must miss it.
            calls.push_back({ModuleCall::FileInfo, path, SwapAsciiCase(name), 0, 0, 0, SPI_UNKNOWN_FORMAT});
            calls.push_back({ModuleCall::File, path, "", position, 0, SPI_FLAG_OUTPUT_TO_MEMORY,
                             extracted(record.position)});
            // Inside the entry, or the next one when this one has a single
            // byte; the flag's other bits do not matter.
            calls.push_back({ModuleCall::File, path, "", position + 1, 0, SPI_FLAG_OUTPUT_TO_MEMORY | 0x600,
                             extracted(record.position + 1)});
        }
    }
    if (HasWideForm(module)) {
        // The names are ASCII: the wide form must give the same results.
        const size_t ansiCalls = calls.size();
        // The bound is taken before the list grows, or the loop would chase its own additions. The
        // twin is a copy because push_back may move the elements.
        for (size_t i = 0; i < ansiCalls; ++i) {
            ModuleCall twin = calls[i];
            twin.wide = true;
            calls.push_back(twin);
        }
    }
    return calls;
}

// On success the answers stand at the same indexes as the calls, as RunCallMix needs them. On a
// wrong result the list ends with the failing answer.
bool AnswersOfOneThread(const PluginModule &module, const std::vector<ModuleCall> &calls,
                        std::vector<ModuleAnswer> *answers, std::string *error)
{
    answers->clear();
    for (const ModuleCall &call : calls) {
        answers->push_back(CallModule(module, call));
        if (call.result && answers->back().result != *call.result) {
            *error = Describe(call) + " returned " + std::to_string(answers->back().result) + ", not " +
                     std::to_string(*call.result);
            return false;
        }
    }
    // Going backwards gives the calls other predecessors than in the first pass, so state left
    // behind by a call can show. The test comes before the decrement: 3 calls run as 2, 1, 0, and
    // an empty list runs not at all.
    for (size_t i = calls.size(); i-- > 0;) {
        if (CallModule(module, calls[i]) != (*answers)[i]) {
            *error = Describe(calls[i]) + " answers differently after other calls";
            return false;
        }
    }
    return true;
}

// The expected answers must match the calls index for index, and at least one call of a listed
// kind is needed, since the draws divide by the list sizes.
MixRun RunCallMix(const PluginModule &module, const std::vector<ModuleCall> &calls,
                  const std::vector<ModuleAnswer> &expected, int threadCount, long callsPerThread)
{
    // The calls of each kind, and the kinds by their weights.
    std::vector<std::vector<size_t>> byKind(std::size(kCallProportions));
    std::vector<size_t> weightedKinds;
    for (size_t k = 0; k < std::size(kCallProportions); ++k) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == kCallProportions[k].kind)
                byKind[k].push_back(i);
        // Each kind's index is repeated by its weight; with all kinds present the list is 0 0 0 1
        // 1 1 2 2 3 4. A kind without calls is left out, so a draw never lands on an empty list.
        if (!byKind[k].empty())
            weightedKinds.insert(weightedKinds.end(), kCallProportions[k].weight, k);
    }

    MixRun run;
    std::mutex runMutex;
    StartBarrier start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // The seed depends on the thread's number alone, so a thread draws the same calls in
            // every run and only the interleaving changes.
            uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            auto next = [&state] {
                state = state * 1664525u + 1013904223u;
                // The lowest bits of such a generator repeat quickly, the last one simply
                // alternating, and the small remainders taken below would show it.
                return state >> 8;
            };
            // Counted locally and merged once at the end, because taking a shared lock around each
            // call would hold the threads apart.
            long mismatches = 0;
            std::string firstMismatch;
            start.ArriveAndWait();
            for (long n = 0; n < callsPerThread; ++n) {
                const std::vector<size_t> &ofKind = byKind[weightedKinds[next() % weightedKinds.size()]];
                const size_t i = ofKind[next() % ofKind.size()];
                if (CallModule(module, calls[i]) != expected[i] && mismatches++ == 0)
                    firstMismatch = Describe(calls[i]);
            }
            // The mismatch reported is that of the first thread to get here with one, not
            // necessarily the earliest in time.
            std::lock_guard<std::mutex> guard(runMutex);
            run.calls += callsPerThread;
            run.mismatches += mismatches;
            if (run.firstMismatch.empty())
                run.firstMismatch = firstMismatch;
        });
    }
    // The threads hold references to this function's locals, so all must end before it returns.
    for (std::thread &thread : threads)
        thread.join();
    return run;
}
