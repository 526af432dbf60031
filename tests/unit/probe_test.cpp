// The directory walk that recognises an archive.

#include <gtest/gtest.h>

#include "archive/probe.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/module_state.h"

namespace {

// Each call builds its own ArchiveFile and destroys it on return, so a LeakCheck around the call
// covers opening, probing and closing together.
int32_t Probe(const char *path, uint32_t *count)
{
    ArchiveFile file(path);
    return ProbeArchive(&file, count);
}

// A value that none of the cases expects as a count, so a destination left alone can be told from
// one that was written, even with 0.
constexpr uint32_t kUnset = 0xDEADBEEF;

struct ProbeCase {
    const char *name;
    Bytes file;
    int32_t result;
    uint32_t count;  // kUnset: the count destination keeps its contents
};

// The tail holds bytes that do not fill a whole word. U32s({0}, {9, 9, 9}) gives seven bytes: a
// complete directory length and an entry size one byte short.
Bytes U32s(std::initializer_list<uint32_t> values, const Bytes &tail = {})
{
    ByteWriter out;
    for (uint32_t value : values)
        out.U32(value);
    return out.Raw(tail).Get();
}

// The forty-byte archive: directory length 24, one entry at 4 of 24 bytes
// (data at 28, 12 bytes long, a 12-byte name field).
Bytes SmallArchive(uint32_t directoryLength)
{
    // The length field is set independently of the entry, so the same 40 bytes can claim different
    // directory ends. 24 ends at 4 + 24 = 28, exactly behind the entry; 20 ends at 24, inside it;
    // 36 ends at 40, the file size, which is refused because nothing follows the directory.
    return BuildRawArchive(directoryLength, {NamedEntry("abcdefghijk", 28, 12)}, Bytes(12, 'x'));
}

std::vector<ProbeCase> ProbeCases()
{
    // Offsets count from the file start and the first entry is at 4. For {8, 5} with its tail the
    // directory ends at 12: size 5 leads from 4 to 9, and the size 3 read there leads to 12, so
    // two entries count. With {8, 7} the walk reaches 11, where four bytes would run past the
    // 13-byte file. In {16, 8, 0, 0xFFFFFFF8} the second size, at 12, would lead back to 4 in 32
    // bits.
    return {
        {"one entry", SmallArchive(24), SPI_SUCCESS, 1},
        {"entry ends past the directory end", SmallArchive(20), SPI_UNKNOWN_FORMAT, kUnset},
        {"directory end equals the file size", SmallArchive(36), SPI_UNKNOWN_FORMAT, kUnset},
        {"empty file", {}, SPI_FILE_READ_ERROR, kUnset},
        {"three bytes", {1, 0, 0}, SPI_FILE_READ_ERROR, kUnset},
        {"four bytes", U32s({0}), SPI_UNKNOWN_FORMAT, kUnset},
        {"directory length 0, entry size unreadable", U32s({0}, {9, 9, 9}), SPI_FILE_READ_ERROR, kUnset},
        {"directory length 0, entry size 0", U32s({0, 0}), SPI_UNKNOWN_FORMAT, kUnset},
        {"directory length 0, entry past the end", U32s({0, 8}), SPI_UNKNOWN_FORMAT, kUnset},
        {"three entries end at the directory end",
         BuildRawArchive(3 * 14, {NamedEntry("a", 0, 0), NamedEntry("b", 0, 0), NamedEntry("c", 0, 0)}, {0}),
         SPI_SUCCESS, 3},
        {"entry size 0 after the first",
         BuildRawArchive(28, {NamedEntry("a", 0, 0), RawEntry{0, 0, 0, {0, 0}}}, {0}),
         SPI_UNKNOWN_FORMAT, kUnset},
        {"data beyond the end of the file is not looked at",
         BuildRawArchive(14, {NamedEntry("a", 0xFFFFFF00, 0x7FFFFFFF)}, {0}), SPI_SUCCESS, 1},
        // Sizes 5 and 3: the walk only needs the chain to reach the end; a
        // size below 4 moves back over the size just read.
        {"entry sizes below 12", U32s({8, 5}, {0xAA, 3, 0, 0, 0}), SPI_SUCCESS, 2},
        {"entry size above 272", BuildRawArchive(400, {RawEntry{400, 0, 0, Bytes(388, 'n')}}, {0}),
         SPI_SUCCESS, 1},
        {"entry size read past the file's end", U32s({8, 7}, {0, 0, 0, 1, 0}), SPI_FILE_READ_ERROR, kUnset},
        // Values that wrap 32-bit arithmetic never make the walk go round.
        {"directory length wraps the directory end", U32s({0xFFFFFFFC, 4}, Bytes(16, 0)),
         SPI_UNKNOWN_FORMAT, kUnset},
        {"largest directory length", U32s({0xFFFFFFFF, 4}, Bytes(16, 0)), SPI_UNKNOWN_FORMAT, kUnset},
        {"entry size wraps back to the start", U32s({16, 8, 0, 0xFFFFFFF8}, Bytes(16, 0)),
         SPI_UNKNOWN_FORMAT, kUnset},
        {"entry size of 2^31 + 4", U32s({16, 0x80000004}, Bytes(16, 0)), SPI_UNKNOWN_FORMAT, kUnset},
        {"largest entry size", U32s({16, 0xFFFFFFFF}, Bytes(16, 0)), SPI_UNKNOWN_FORMAT, kUnset},
    };
}

class ProbeTest : public PlatformTest {
protected:
    ScratchDirectory directory;
};

TEST_F(ProbeTest, WalksTheDirectoryChain)
{
    for (const ProbeCase &c : ProbeCases()) {
        SCOPED_TRACE(c.name);
        const LeakCheck leaks;
        const std::string path = directory.Write("case.dat", c.file);
        // Set again for each case, so a count written by an earlier case cannot pass for this
        // one's.
        uint32_t count = kUnset;
        EXPECT_EQ(Probe(path.c_str(), &count), c.result);
        EXPECT_EQ(count, c.count);
        // The count destination is optional: a null one must give the same verdict.
        EXPECT_EQ(Probe(path.c_str(), nullptr), c.result);
        leaks.Verify();
    }
}

TEST_F(ProbeTest, APathThatCannotBeOpenedIsAReadError)
{
    uint32_t count = kUnset;
    EXPECT_EQ(Probe(directory.PathOf("missing.dat").c_str(), &count), SPI_FILE_READ_ERROR);
    // A null path must end as an ordinary failed open. Both calls share one count, so the check
    // below covers the two of them.
    EXPECT_EQ(Probe(nullptr, &count), SPI_FILE_READ_ERROR);
    EXPECT_EQ(count, kUnset);
}

TEST_F(ProbeTest, EveryFailingPlatformCallIsAReadErrorAndLeavesNothingOpen)
{
    const std::string path = directory.Write(
        "three.dat",
        BuildRawArchive(3 * 14, {NamedEntry("a", 0, 0), NamedEntry("b", 0, 0), NamedEntry("c", 0, 0)}, {0}));
    // A run without faults measures how many platform calls a probe of this file makes. The count
    // is reset first so that writing the file is not included, and the total becomes the range of
    // k below.
    PlatformResetCallCounts();
    ASSERT_EQ(Probe(path.c_str(), nullptr), SPI_SUCCESS);
    const uint64_t calls = PlatformCallCount(PlatformCall::Any);
    ASSERT_GE(calls, 4u);  // open, size, and at least one seek and read

    for (PlatformFault fault : {PlatformFault::Fail, PlatformFault::ShortRead}) {
        for (uint64_t k = 1; k <= calls; ++k) {
            SCOPED_TRACE("call " + std::to_string(k));
            const LeakCheck leaks;
            // Round k hits the k-th call, so over the loop each step of the successful run gets
            // its turn to fail.
            PlatformInjectFault(PlatformCall::Any, k, fault);
            uint32_t count = kUnset;
            const int32_t result = Probe(path.c_str(), &count);
            // Picked up before the fault is cleared; the branch below needs to know whether the
            // k-th call was really hit.
            const bool fired = PlatformFaultFired();
            PlatformClearFault();
            // A short read only exists for reads: elsewhere the call succeeds.
            if (fired && (fault == PlatformFault::Fail || result != SPI_SUCCESS)) {
                EXPECT_EQ(result, SPI_FILE_READ_ERROR);
                EXPECT_EQ(count, kUnset);
            } else {
                // Reached when the fault did not fire, or when a short read was set on a call it
                // does not affect. The probe must then succeed as usual.
                EXPECT_EQ(result, SPI_SUCCESS);
            }
            leaks.Verify();
        }
    }
}

// A sparse file whose directory ends beyond 2 GiB: the walk's moves take
// the full unsigned range.
TEST_F(ProbeTest, ReachesEntriesBeyondTwoGibibytes)
{
    // 0x90000000 is 2,415,919,104, above the largest signed 32-bit value of 2,147,483,647.
    constexpr uint32_t kDirectoryLength = 0x90000000u;
    const std::string path = directory.PathOf("large.dat");
    {
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The directory length and the first entry's size are the same number: the entry at 4 ends
        // at 0x90000004, which is also the directory end, so one step completes the walk.
        const Bytes head = U32s({kDirectoryLength, kDirectoryLength});
        std::fwrite(head.data(), 1, head.size(), file);
        // One byte behind the directory end is enough, since a directory that ends at the file
        // size is refused. Seeking over the gap avoids writing 2 GiB.
        ASSERT_EQ(fseeko(file, off_t{kDirectoryLength} + 4, SEEK_SET), 0);
        std::fputc(0, file);
        std::fclose(file);
    }
    uint32_t count = kUnset;
    EXPECT_EQ(Probe(path.c_str(), &count), SPI_SUCCESS);
    EXPECT_EQ(count, 1u);
}

}  // namespace
