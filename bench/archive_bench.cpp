// Listing, walking and extracting big archives, each figure beside a
// reference measured in the same run:
//   listing   GetArchiveInfo on an archive not cached, against reading the
//             directory in one read and each image entry's 132 head bytes
//             with one read each;
//   walking   GetFileInfo for every name, then GetFile for every position,
//             per entry, against the same on an archive a tenth the size and
//             against plain reads of every entry's stored bytes;
//   extract   GetFile of one large image against decoding its stream alone
//             plus one memcpy of the BMP's size; and its peak memory.
// Archives are made with our own authoring tools in a scratch directory.
//
// usage: zelpine_archive_bench [--smoke] [benchmark options]
//   --smoke  small archives and a small picture, for a quick check

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/directory_cache.h"
#include "base/byte_order.h"
#include "bench/bench_archives.h"
#include "bench/bench_timing.h"
#include "image/ipf_layout.h"
#include "image/pixel_decoder.h"
#include "platform/emulation_control.h"
#include "plugin/module_entry.h"
#include "plugin/zelpine.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

// Times the module's archive calls through the benchmark library and pairs them with references
// that do the bare work on the same files. ArchiveOf and TheLargeImage build their archives on
// first use and keep them until the program ends, so the benchmarks share them and call them
// before their timed loops. RatioReporter keeps one time per benchmark name while the library
// runs; PrintRatios then looks those names up and divides, and PrintCacheMemory measures memory
// without the library. main must set smoke before anything asks for sizes, and must attach the
// module before the first archive is listed.
bool smoke = false;

// Ascending order matters: PrintRatios compares each count with the one before it. Registration,
// the ratios and the cache figures all take their sizes from here, so the names they build agree.
std::vector<int> EntryCounts() { return smoke ? std::vector<int>{100, 1000} : std::vector<int>{1000, 10000, 100000}; }
int LargePictureSide() { return smoke ? 512 : 4096; }

std::string ScratchRoot()
{
    // Made on the first call and the same from then on, so that archives land in the folder main
    // removes at the end.
    static const std::string root = MakeBenchScratch("zelpine-bench").string();
    return root;
}

// A picture with flat areas, gradients and repeats, as game art has.
IndexedPicture DrawPicture(int width, int height, int seed)
{
    IndexedPicture picture;
    picture.width = static_cast<uint16_t>(width);
    picture.height = static_cast<uint16_t>(height);
    picture.pixels.resize(size_t(width) * height);
    // A xorshift state of zero would stay zero for good; the seeds used here, 0 to 7, keep the sum
    // clear of it and of wrapping.
    uint32_t noise = 2463534242u + static_cast<uint32_t>(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The series moves on for each pixel, whichever band it falls in, so a noise pixel
            // depends on the seed and its index alone.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            uint8_t value;
            // Tiles 64 wide and 32 high, shifted by the seed. With seed 3, pixel (0, 0) gives 3,
            // noise; pixel (64, 32) gives (1 + 1 + 3) % 4 = 1, gradient. The values drawn stay
            // within 16 to 239.
            const int band = (y / 32 + x / 64 + seed) % 4;
            if (band == 0)
                value = 40;  // flat
            else if (band == 1)
                value = static_cast<uint8_t>(16 + (x + y) % 200);  // gradient
            else if (band == 2)
                value = static_cast<uint8_t>(16 + ((x / 4) % 7) * 30);  // repeating pattern
            else
                value = static_cast<uint8_t>(16 + noise % 224);  // noise
            picture.pixels[size_t(y) * width + x] = value;
        }
    }
    // The third component wraps at 256: entry 40 gives 280, stored as 24. The first one equals the
    // index, so no two entries are alike.
    for (int i = 0; i < 256; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    return picture;
}

// One archive on disk with what its listing said about it. Positions are offsets from the start of
// the file, usable with pread as they are.
struct BenchArchive {
    std::string path;
    std::string otherSpelling;  // the same file under another cache key
    // Entries whose stored size differs from their listed file size, in listing order.
    std::vector<uint32_t> imagePositions;
    std::vector<uint32_t> sniffPositions;  // every entry of 100 bytes or more
    // Copies, since the block the listing came in is freed once they are taken.
    std::vector<fileInfo> records;
    uint64_t dataBytes = 0;
};

// n entries, a tenth of them images; plain entries of 200 bytes to 3 KiB.
const BenchArchive &ArchiveOf(int entries)
{
    // A map's elements stay where they are when others are added, so references handed out earlier
    // remain good.
    static std::map<int, BenchArchive> archives;
    auto found = archives.find(entries);
    if (found != archives.end())
        return found->second;

    // Eight pictures from 24x16 to 80x44, encoded once and reused in turn, so large archives do
    // not pay for an encoding per image.
    std::vector<std::vector<uint8_t>> images;
    for (int variant = 0; variant < 8; ++variant)
        images.push_back(EncodeIpfImage(DrawPicture(24 + 8 * variant, 16 + 4 * variant, variant)));

    std::vector<DatEntry> content;
    content.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        // A thousand entries to a folder: entry 2345 becomes data2/text2345.txt.
        const std::string folder = "data" + std::to_string(i / 1000) + "/";
        // Entries 0, 10, 20 and so on are images; entry 90 takes picture 9 % 8 = 1.
        if (i % 10 == 0) {
            content.push_back({folder + "picture" + std::to_string(i) + ".ipf", images[i / 10 % images.size()]});
        } else {
            // Spreads the sizes over 200 to 3099 without a random source, so a rebuilt archive is
            // the same. Entry 1 gets 200 + 7919 % 2900 = 2319 bytes.
            const size_t size = 200 + (uint32_t(i) * 7919u) % 2900;
            std::vector<uint8_t> bytes(size);
            for (size_t k = 0; k < size; ++k)
                bytes[k] = static_cast<uint8_t>('a' + (i + k) % 26);
            content.push_back({folder + "text" + std::to_string(i) + ".txt", std::move(bytes)});
        }
    }
    BenchArchive made;
    made.path = ScratchRoot() + "/entries" + std::to_string(entries) + ".dat";
    // The extra "/./" leads to the same file but makes a different string.
    made.otherSpelling = ScratchRoot() + "/./entries" + std::to_string(entries) + ".dat";
    WriteBenchArchive(made.path, content);

    SpiHandle block = nullptr;
    // Positions and sizes are taken from the module's own listing, so they are the ones its
    // GetFile is later asked for. Without a listing no benchmark could run, hence the exit.
    if (GetArchiveInfo(made.path.c_str(), 0, 0, &block) != SPI_SUCCESS) {
        std::fprintf(stderr, "cannot list %s\n", made.path.c_str());
        std::exit(1);
    }
    const auto *records = static_cast<const fileInfo *>(GlobalLock(block));
    for (int i = 0; i < entries; ++i) {
        made.records.push_back(records[i]);
        made.dataBytes += records[i].compsize;
        // Text entries are stored as they are, so both sizes agree; an image is listed with the
        // size it has once extracted.
        if (records[i].compsize != records[i].filesize)
            made.imagePositions.push_back(records[i].position);
        if (records[i].compsize >= 100)
            made.sniffPositions.push_back(records[i].position);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return archives.emplace(entries, std::move(made)).first->second;
}

// ---- listing --------------------------------------------------------------------

// The directory length, then the whole directory with one read.
bool ReadDirectoryInOneRead(int file, std::vector<uint8_t> *directory)
{
    // The file opens with the directory's length in 4 bytes, and the directory itself starts at
    // offset 4.
    uint8_t length[4];
    if (pread(file, length, 4, 0) != 4)
        return false;
    // The caller's vector keeps its capacity between iterations, so after the first one this does
    // not allocate again.
    directory->resize(LoadU32(length));
    // A short read and an error's -1 both differ from the full size and give false.
    return pread(file, directory->data(), directory->size(), 4) == static_cast<ssize_t>(directory->size());
}

// The archive is fetched before the loop, so making it is not timed. Freeing the block is inside
// the loop and counts towards the listing.
void BM_ListUncached(benchmark::State &state)
{
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    bool other = false;
    for (auto _ : state) {
        // Alternating keys: every call loads the directory again.
        const std::string &path = other ? archive.otherSpelling : archive.path;
        other = !other;
        SpiHandle block = nullptr;
        if (GetArchiveInfo(path.c_str(), 0, 0, &block) != SPI_SUCCESS)
            state.SkipWithError("GetArchiveInfo failed");
        GlobalFree(block);
    }
    // Items are entries, so the library reports a rate in entries per second, comparable between
    // archive sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Opening and closing the file are timed too. At 1000 entries, a tenth of them images, this is up
// to 100 small reads after the directory's two.
void BM_ListReference(benchmark::State &state)
{
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> directory;
    uint8_t heads[132];
    for (auto _ : state) {
        const int file = open(archive.path.c_str(), O_RDONLY);
        if (!ReadDirectoryInOneRead(file, &directory))
            state.SkipWithError("read failed");
        for (uint32_t position : archive.imagePositions) {
            if (pread(file, heads, sizeof heads, position) != static_cast<ssize_t>(sizeof heads))
                state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(heads);
        close(file);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What any reader of the format must read: the directory in one read, and
// the first 100 bytes of every entry that may be an image (also the plain
// ones: only their bytes tell), neighbours read together in spans of up to
// 256 KiB as long as less than 16 KiB lies between them.
void BM_ListMandatoryReads(benchmark::State &state)
{
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> directory;
    // The longest span allowed, allocated once outside the timing.
    std::vector<uint8_t> span(256 * 1024);
    for (auto _ : state) {
        const int file = open(archive.path.c_str(), O_RDONLY);
        if (!ReadDirectoryInOneRead(file, &directory))
            state.SkipWithError("read failed");
        const std::vector<uint32_t> &starts = archive.sniffPositions;
        for (size_t i = 0; i < starts.size();) {
            // 64 bits wide, so that adding the span's size cannot wrap near the top of the 32-bit
            // positions.
            const uint64_t first = starts[i];
            uint64_t end = first + 100;
            size_t j = i + 1;
            // Grows the span while the next head fits the buffer and lies near enough. With starts
            // 26, 1000 and 20000, end goes from 126 to 1100; 20000 is beyond 1100 + 16384, so 1074
            // bytes are read from 26 and the next span begins at 20000. A start before first ends
            // the span, as the read only goes forward.
            while (j < starts.size() && starts[j] >= first && starts[j] + 100 <= first + span.size() &&
                   starts[j] <= end + 16 * 1024)
                end = starts[j++] + 100;
            if (pread(file, span.data(), end - first, static_cast<off_t>(first)) != static_cast<ssize_t>(end - first))
                state.SkipWithError("read failed");
            // j is at least i + 1, so a head with no near neighbour is read alone and the loop
            // still moves on.
            i = j;
        }
        benchmark::DoNotOptimize(span.data());
        close(file);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What the host interface itself asks of a listing, with no reading at all:
// a new zero-filled movable block of a 428-byte record per entry and a zero
// record, each record's numbers and name written, with the same platform
// calls as the module.
void BM_ListRecordsOnly(benchmark::State &state)
{
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    const size_t count = archive.records.size();
    // The extra record is never written below; the zero fill makes it the end mark.
    const size_t bytes = (count + 1) * sizeof(fileInfo);
    for (auto _ : state) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        auto *records = static_cast<fileInfo *>(GlobalLock(block));
        for (size_t i = 0; i < count; ++i) {
            // Seven letters and the closing zero.
            std::memcpy(records[i].method, "ZelPine", 8);
            records[i].position = archive.records[i].position;
            records[i].compsize = archive.records[i].compsize;
            records[i].filesize = archive.records[i].filesize;
            // A fixed 16 bytes whatever the name's length; the rest of the field stays zero from
            // the allocation.
            std::memcpy(records[i].filename, archive.records[i].filename, 16);
        }
        benchmark::DoNotOptimize(records);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- walking ----------------------------------------------------------------------

void BM_Walk(benchmark::State &state)
{
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    SpiHandle block = nullptr;
    GetArchiveInfo(archive.path.c_str(), 0, 0, &block);  // cached from here on
    GlobalFree(block);
    fileInfo record;
    for (auto _ : state) {
        // All lookups by name come first, then all extractions by position, so one iteration costs
        // both for the whole archive.
        for (const fileInfo &entry : archive.records) {
            if (GetFileInfo(archive.path.c_str(), 0, entry.filename, 0, &record) != SPI_SUCCESS)
                state.SkipWithError("GetFileInfo failed");
        }
        for (const fileInfo &entry : archive.records) {
            // Each extracted block is freed before the next call, so results do not pile up over a
            // large archive.
            if (GetFile(archive.path.c_str(), static_cast<int32_t>(entry.position), &block, 0x100, nullptr, 0) !=
                SPI_SUCCESS)
                state.SkipWithError("GetFile failed");
            GlobalFree(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What every GetFile must do at least: open, position, read, close.
void BM_WalkReference(benchmark::State &state)
{
    // Opens the file anew for each entry on purpose: GetFile is given a path, not an open file.
    // Stored bytes are read as they are, with no decoding.
    const BenchArchive &archive = ArchiveOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (const fileInfo &entry : archive.records) {
            const int file = open(archive.path.c_str(), O_RDONLY);
            // Grows to the largest entry and then reuses that memory.
            buffer.resize(entry.compsize);
            if (pread(file, buffer.data(), entry.compsize, entry.position) != static_cast<ssize_t>(entry.compsize))
                state.SkipWithError("read failed");
            close(file);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- one large image ------------------------------------------------------------------

struct LargeImage {
    std::string path;
    // The encoded entry kept in memory, so the reference decodes without touching the file.
    std::vector<uint8_t> stored;
    uint32_t position = 0;
    uint32_t bmpSize = 0;
};

// Built once, by whichever extraction benchmark runs first, and shared by both so they work on the
// same stream.
const LargeImage &TheLargeImage()
{
    static const LargeImage image = [] {
        LargeImage made;
        const int side = LargePictureSide();
        made.stored = EncodeIpfImage(DrawPicture(side, side, 3));
        made.path = ScratchRoot() + "/large.dat";
        WriteBenchArchive(made.path, {{"large.ipf", made.stored}});
        // Worked out by hand instead of listed: 4 bytes of length and 22 of directory for this
        // single entry put its data at offset 26. A second entry would move it.
        made.position = 4 + 12 + 10;
        made.bmpSize = BitmapFileSize(side, side);
        return made;
    }();
    return image;
}

void BM_ExtractLarge(benchmark::State &state)
{
    const LargeImage &image = TheLargeImage();
    SpiHandle block = nullptr;
    int64_t peakAbove = 0;
    for (auto _ : state) {
        // Live bytes are noted before the call and taken off the peak after it, so blocks that
        // were already there do not count against GetFile.
        const int64_t before = PlatformLiveBlockBytes();
        PlatformResetPeakBlockBytes();
        if (GetFile(image.path.c_str(), static_cast<int32_t>(image.position), &block, 0x100, nullptr, 0) !=
            SPI_SUCCESS)
            state.SkipWithError("GetFile failed");
        // The worst iteration is kept, not the last.
        peakAbove = std::max(peakAbove, PlatformPeakBlockBytes() - before);
        GlobalFree(block);
    }
    const int side = LargePictureSide();
    // The yardstick for the peak: the finished BMP, the stored entry, one byte per pixel and 1 MiB
    // to spare. At side 4096 the pixels alone are 16 MiB. A peak_vs_allowed above 1 means more was
    // used.
    const double allowed = double(image.bmpSize) + double(image.stored.size()) + double(side) * side + 1048576.0;
    state.counters["peak_MiB"] = double(peakAbove) / 1048576.0;
    state.counters["peak_vs_allowed"] = double(peakAbove) / allowed;
    state.SetBytesProcessed(state.iterations() * image.bmpSize);
}

void BM_ExtractLargeReference(benchmark::State &state)
{
    const LargeImage &image = TheLargeImage();
    const uint8_t *entry = image.stored.data();
    // The pixel stream starts after the bitmap chunk's head, and what remains of the entry from
    // there is the decoder's input.
    const uint64_t streamOffset = IpfBitmapChunkOffset(entry) + kIpfBitmapHeadSize;
    const int side = LargePictureSide();
    // Both buffers are made before the loop, so the reference time holds no allocation, unlike
    // GetFile, which hands out a new block per call.
    std::vector<uint8_t> pixels(size_t(side) * side);
    std::vector<uint8_t> bmp(image.bmpSize);
    for (auto _ : state) {
        if (!DecodePixelStream(pixels.data(), static_cast<uint32_t>(pixels.size()), entry + streamOffset,
                               image.stored.size() - streamOffset))
            state.SkipWithError("decode failed");
        // The smaller size keeps the copy inside both buffers.
        std::memcpy(bmp.data(), pixels.data(), std::min(bmp.size(), pixels.size()));
        benchmark::DoNotOptimize(bmp.data());
    }
    state.SetBytesProcessed(state.iterations() * image.bmpSize);
}

// ---- the figures side by side -----------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Notes the times, then passes the runs on so the usual console table still appears. With
    // repetitions the single runs overwrite each other under one name until the median, reported
    // after them, replaces them. Failed runs are left out and so count as not measured.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Single runs, or with repetitions the median of them.
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                perItem_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 stands for no time, as when a filter left the benchmark out; callers test for it before
    // dividing.
    double Time(const std::string &name) const
    {
        const auto found = perItem_.find(name);
        return found == perItem_.end() ? 0 : found->second;
    }

private:
    // Real time of one iteration, not of one entry, by full name such as BM_Walk/1000. Ratios hold
    // because main registers them all in milliseconds.
    std::map<std::string, double> perItem_;
};

void PrintRatios(const RatioReporter &reporter)
{
    std::printf("\nFigures (ratios of times measured in this run)\n");
    const std::vector<int> counts = EntryCounts();
    for (int n : counts) {
        const std::string arg = "/" + std::to_string(n);
        const double list = reporter.Time("BM_ListUncached" + arg);
        const double reference = reporter.Time("BM_ListReference" + arg);
        const double mandatory = reporter.Time("BM_ListMandatoryReads" + arg);
        const double records = reporter.Time("BM_ListRecordsOnly" + arg);
        // A line is printed only when all its parts were measured.
        if (list > 0 && reference > 0 && mandatory > 0 && records > 0) {
            std::printf("  listing %6d entries: %.2f x the one-read reference, %.2f x the reads the format needs\n",
                        n, list / reference, list / mandatory);
            // Splits the first ratio in two. With a listing of 6 ms, records of 2 ms and a
            // reference of 4 ms, the figures are 1.50, 0.50 and 1.00.
            std::printf("                        making the host's block of records alone: %.2f x the one-read reference;\n"
                        "                        all the rest of the listing: %.2f x it\n",
                        records / reference, (list - records) / reference);
        }
    }
    for (int n : counts) {
        const std::string arg = "/" + std::to_string(n);
        const double walk = reporter.Time("BM_Walk" + arg);
        const double reference = reporter.Time("BM_WalkReference" + arg);
        if (walk > 0 && reference > 0)
            std::printf("  walking %6d entries: %.2f x plain reads of every entry\n", n, walk / reference);
    }
    for (size_t i = 1; i < counts.size(); ++i) {
        const double large = reporter.Time("BM_Walk/" + std::to_string(counts[i]));
        const double small = reporter.Time("BM_Walk/" + std::to_string(counts[i - 1]));
        if (large > 0 && small > 0) {
            // About 1 when the cost of an entry does not depend on the archive's size. 2 ms for
            // 1000 entries and 30 ms for 10000 are 0.002 and 0.003 ms each, so 1.50.
            const double perEntry = (large / counts[i]) / (small / counts[i - 1]);
            std::printf("  walking: time per entry at %d is %.2f x that at %d\n", counts[i], perEntry,
                        counts[i - 1]);
        }
    }
    const double extract = reporter.Time("BM_ExtractLarge");
    const double reference = reporter.Time("BM_ExtractLargeReference");
    if (extract > 0 && reference > 0)
        std::printf("  extracting a %dx%d image: %.2f x decoding plus one memcpy\n", LargePictureSide(),
                    LargePictureSide(), extract / reference);
}

// The cached directory's memory, with whatever it keeps beside the records.
void PrintCacheMemory()
{
    for (int n : EntryCounts()) {
        const BenchArchive &archive = ArchiveOf(n);
        // Restarting the module comes before the starting figure is read, so what that frees or
        // takes is not counted as the directory's.
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        const int64_t before = PlatformLiveBlockBytes();
        fileInfo record;
        // One lookup is enough to load the directory; only the growth in live bytes matters, not
        // the record found.
        GetFileInfo(archive.path.c_str(), 0, archive.records[0].filename, 0, &record);
        const double cached = double(PlatformLiveBlockBytes() - before);
        std::printf("  cached directory of %6d entries: %.0f bytes, %.3f x its record array\n", n, cached,
                    cached / (double(n) * sizeof(fileInfo)));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes first, since the sizes registered below depend on the switch.
    std::vector<char *> arguments = TakeSmoke(argc, argv, &smoke);
    int count = static_cast<int>(arguments.size());
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);

    // The names here and the strings in PrintRatios must match, with the library adding "/" and
    // the count; a renamed benchmark would silently drop out of the figures.
    for (int n : EntryCounts()) {
        benchmark::RegisterBenchmark("BM_ListUncached", BM_ListUncached)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ListReference", BM_ListReference)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ListMandatoryReads", BM_ListMandatoryReads)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ListRecordsOnly", BM_ListRecordsOnly)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : EntryCounts()) {
        benchmark::RegisterBenchmark("BM_Walk", BM_Walk)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_WalkReference", BM_WalkReference)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ExtractLarge", BM_ExtractLarge)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExtractLargeReference", BM_ExtractLargeReference)->Unit(benchmark::kMillisecond);

    // Takes the library's own options, such as a filter, out of the remaining arguments.
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintCacheMemory();
    std::fflush(stdout);
    // Pairs with the last attach, which PrintCacheMemory made, and comes before the archives are
    // deleted.
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    std::filesystem::remove_all(ScratchRoot());
    return 0;
}
