// Throughput of the pixel stream decoder in output bytes per second, side by
// side with a decoder that moves one byte at a time and with memcpy of as
// many bytes, on literal-heavy, copy-heavy and fill-heavy streams. The
// ratios are printed at the end of the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/authoring/one_byte_decoder.h"
#include "image/pixel_decoder.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Workload {
    std::string name;  // kind/size
    Bytes stream;
    uint32_t length;
};

// The pixel stream of an encoder-made entry: it starts 32 bytes into the
// bitmap chunk, which follows the triples.
Bytes StreamOfEncodedPicture(const IndexedPicture &picture)
{
    const Bytes entry = EncodeIpfImage(picture);
    uint32_t colours = 0;
    for (size_t i = 70; i < 98; ++i)
        colours += static_cast<uint32_t>(__builtin_popcount(entry[i]));
    return Bytes(entry.begin() + 100 + 3 * colours + 32, entry.end());
}

// Noise of literal values: one literal token per pixel.
Bytes LiteralHeavy(uint16_t width, uint16_t height, std::mt19937 &random)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t{width} * height);
    for (uint8_t &pixel : picture.pixels)
        pixel = static_cast<uint8_t>(0x10 + random() % 224);
    return StreamOfEncodedPicture(picture);
}

// Runs of 16 to 1024 pixels of any value: fills of those lengths.
Bytes FillHeavy(uint16_t width, uint16_t height, std::mt19937 &random)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    const size_t count = size_t{width} * height;
    while (picture.pixels.size() < count) {
        const size_t run = std::min<size_t>(16 + random() % 1009, count - picture.pixels.size());
        picture.pixels.insert(picture.pixels.end(), run, static_cast<uint8_t>(random()));
    }
    return StreamOfEncodedPicture(picture);
}

// 4096 literals, then copies of 8 to 256 bytes, half from 1 to 15 back and
// half from 16 to 4096 back. Made by hand: the encoder turns most short
// repeats into fills.
Bytes CopyHeavy(uint32_t length, std::mt19937 &random)
{
    Bytes stream;
    for (int i = 0; i < 4096; ++i)
        stream.push_back(static_cast<uint8_t>(0x20 + random() % 224));
    uint64_t written = 4096;
    bool nearCopy = true;
    while (written < length) {
        const uint32_t distance = nearCopy ? 1 + random() % 15 : 16 + random() % 4081;
        const uint32_t count = 8 + random() % 249;
        stream.push_back(static_cast<uint8_t>(0x10 | ((distance - 1) >> 8)));
        stream.push_back(static_cast<uint8_t>(distance - 1));
        stream.push_back(static_cast<uint8_t>(count - 1));
        written += count;
        nearCopy = !nearCopy;
    }
    return stream;
}

std::vector<Workload> MakeWorkloads()
{
    std::vector<Workload> workloads;
    std::mt19937 random(640480);
    const struct {
        uint16_t width;
        uint16_t height;
    } sizes[] = {{640, 480}, {4096, 4096}};
    for (const auto &size : sizes) {
        const uint32_t length = uint32_t{size.width} * size.height;
        const std::string suffix = "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
        workloads.push_back({"literal" + suffix, LiteralHeavy(size.width, size.height, random), length});
        workloads.push_back({"copy" + suffix, CopyHeavy(length, random), length});
        workloads.push_back({"fill" + suffix, FillHeavy(size.width, size.height, random), length});
    }
    return workloads;
}

using Decoder = bool (*)(uint8_t *, uint32_t, const uint8_t *, size_t);

bool OneByteAtATime(uint8_t *destination, uint32_t length, const uint8_t *source, size_t sourceSize)
{
    return DecodePixelStreamOneByteAtATime(destination, length, source, sourceSize);
}

void RunDecoder(benchmark::State &state, const Workload *workload, Decoder decode)
{
    std::vector<uint8_t> output(workload->length);
    for (auto _ : state) {
        if (!decode(output.data(), workload->length, workload->stream.data(), workload->stream.size()))
            state.SkipWithError("the stream did not decode");
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * workload->length);
}

void RunMemcpy(benchmark::State &state, const Workload *workload)
{
    std::vector<uint8_t> from(workload->length, 0x5A);
    std::vector<uint8_t> output(workload->length);
    for (auto _ : state) {
        std::memcpy(output.data(), from.data(), workload->length);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * workload->length);
}

// The console report, and at its end the ratios of each workload's rates.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // One rate for each benchmark: its median over repetitions if there
        // are any, else its only run.
        for (const Run &run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end())
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const std::string name = run.run_name.function_name;
            const size_t split = name.rfind('/');
            double &kept = rates_[name.substr(0, split)][name.substr(split + 1)];
            if (median || run.repetitions <= 1)
                kept = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-18s %12s %12s %12s %14s %12s\n", "stream", "fast GB/s", "1-byte GB/s",
                    "memcpy GB/s", "fast/1-byte", "memcpy/fast");
        for (const auto &workload : rates_) {
            const auto &rate = workload.second;
            if (rate.count("fast") == 0 || rate.count("one_byte") == 0 || rate.count("memcpy") == 0)
                continue;
            const double fast = rate.at("fast");
            const double oneByte = rate.at("one_byte");
            const double copy = rate.at("memcpy");
            std::printf("%-18s %12.2f %12.2f %12.2f %13.1fx %11.2fx\n", workload.first.c_str(), fast / 1e9,
                        oneByte / 1e9, copy / 1e9, fast / oneByte, copy / fast);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    static const std::vector<Workload> workloads = MakeWorkloads();
    for (const Workload &workload : workloads) {
        std::printf("%-18s %10zu stream bytes for %10u pixels\n", workload.name.c_str(), workload.stream.size(),
                    workload.length);
        const Workload *measured = &workload;
        benchmark::RegisterBenchmark((workload.name + "/fast").c_str(), RunDecoder, measured, &DecodePixelStream);
        benchmark::RegisterBenchmark((workload.name + "/one_byte").c_str(), RunDecoder, measured, &OneByteAtATime);
        benchmark::RegisterBenchmark((workload.name + "/memcpy").c_str(), RunMemcpy, measured);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
