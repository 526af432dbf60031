// GetPluginInfo in both forms and IsSupported, through the loaded module.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/interface/loaded_module.h"
#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

// Checks what the module writes into a host's buffer for each information row, and which paths it
// accepts as archives. The row tests run one table of cases through both the ANSI and the wide
// export. Each fills its buffer with a marker, calls the module, then compares the text, its NUL
// and the markers left behind it. The remaining tests cover the description row, a null buffer,
// and archives or other files written to a scratch directory.
constexpr char kUntouched = '#';
// Both bytes of the unit are 0x23, so a write to either half shows.
constexpr SpiWideChar kUntouchedUnit = static_cast<SpiWideChar>(0x2323);

// A row asked for with a buffer of buflen bytes, or units in the wide form:
// both forms copy as much of it as fits with its NUL.
struct InfoCase {
    int32_t infono;
    int32_t buflen;
    // Not compared where nothing may be written: a row outside 0 to 3, or a buflen of 0.
    std::string stored;  // what buf holds before its NUL afterwards
    int32_t result;
};

// googletest finds this by its name and prints it for a failing case.
void PrintTo(const InfoCase &c, std::ostream *out) { *out << "row " << c.infono << ", buflen " << c.buflen; }

class PluginInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(PluginInfoTest, CopiesTheRowCutToTheBufferAndWritesNothingBehindIt)
{
    const InfoCase &c = GetParam();
    char buf[128];
    std::memset(buf, kUntouched, sizeof buf);
    // Only a room of 0 matters below. The call itself gets the raw buflen, so a case with a
    // negative size needs a row that fits buf with its NUL.
    const int32_t room = c.buflen < 0 || c.buflen > 100 ? 100 : c.buflen;
    EXPECT_EQ(Module().GetPluginInfo(c.infono, buf, c.buflen), c.result);
    if (room == 0 || c.infono < 0 || c.infono > 3) {
        EXPECT_EQ(buf[0], kUntouched);
        return;
    }
    EXPECT_EQ(std::string(buf), c.stored);
    const size_t written = c.stored.size() + 1;
    for (size_t i = written; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], kUntouched) << "byte " << i << " written";
}

TEST_P(PluginInfoTest, TheWideFormCopiesTheRowCutToTheBufferInUnitsAndWritesNothingBehindIt)
{
    const InfoCase &c = GetParam();
    SpiWideChar buf[128];
    std::fill(buf, buf + 128, kUntouchedUnit);
    EXPECT_EQ(Module().GetPluginInfoW(c.infono, buf, c.buflen), c.result);
    const int32_t room = c.buflen < 0 || c.buflen > 100 ? 100 : c.buflen;
    if (room == 0 || c.infono < 0 || c.infono > 3) {
        EXPECT_EQ(buf[0], kUntouchedUnit);
        return;
    }
    // Takes the length from the case, not from a NUL, so the terminator is checked separately on
    // the next line.
    EXPECT_EQ(Utf8Of(WideText(buf, c.stored.size())), c.stored);
    EXPECT_EQ(buf[c.stored.size()], SpiWideChar{0});
    for (size_t i = c.stored.size() + 1; i < 128; ++i)
        ASSERT_EQ(buf[i], kUntouchedUnit) << "unit " << i << " written";
}

// The result counts the text without its NUL: row 0 at buflen 3 stores "00" and returns 2. At
// buflen 1 only the NUL is written, at 0 not even that, and both return 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, PluginInfoTest,
    testing::Values(InfoCase{0, 5, "00AM", 4}, InfoCase{0, 100, "00AM", 4},
                    InfoCase{0, 3, "00", 2}, InfoCase{0, 1, "", 0},
                    InfoCase{2, 100, "*.dat", 5},
                    InfoCase{3, 100, "VELDORIN Archive", 16},
                    InfoCase{3, 9, "VELDORIN", 8},
                    InfoCase{2, -1, "*.dat", 5},  // a negative size counts as very large
                    InfoCase{4, 100, "", 0}, InfoCase{-1, 100, "", 0},
                    InfoCase{0, 0, "", 0}));

TEST(PluginInfo, DescriptionBeginsWithThePluginsNameAndItsLengthIsReturned)
{
    char buf[256];
    const int32_t length = Module().GetPluginInfo(1, buf, sizeof buf);
    const std::string description(buf);
    EXPECT_EQ(length, static_cast<int32_t>(description.size()));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(description.rfind("VELDORIN Archive Extractor ", 0), 0u) << description;
    EXPECT_GT(description.size(), std::strlen("VELDORIN Archive Extractor "));
}

TEST(PluginInfo, NullBufferIsNeverWritten)
{
    EXPECT_EQ(Module().GetPluginInfo(0, nullptr, 100), 0);
}

class IsSupportedTest : public testing::Test {
protected:
    ScratchDirectory directory;
};

TEST_F(IsSupportedTest, AcceptsAnArchiveWhateverDwHolds)
{
    const std::string path =
        directory.Write("a.dat", BuildArchive({{"readme.txt", BytesOf("hello")}}));
    char head[2048] = {};
    EXPECT_EQ(Module().IsSupported(path.c_str(), 0), 1);
    // 0x1234 is no usable address, and the head below is all zeros; the answer has to come from
    // the file.
    EXPECT_EQ(Module().IsSupported(path.c_str(), 0x1234), 1);
    EXPECT_EQ(Module().IsSupported(path.c_str(), reinterpret_cast<uintptr_t>(head)), 1);
}

TEST_F(IsSupportedTest, RejectsWhatIsNoArchive)
{
    EXPECT_EQ(Module().IsSupported(directory.Write("empty.dat", {}).c_str(), 0), 0);
    EXPECT_EQ(Module().IsSupported(directory.Write("text.dat", BytesOf("just some text")).c_str(), 0), 0);
    EXPECT_EQ(Module().IsSupported(directory.PathOf("missing.dat").c_str(), 0), 0);
    EXPECT_EQ(Module().IsSupported(directory.Path().c_str(), 0), 0);  // a directory
    EXPECT_EQ(Module().IsSupported(nullptr, 0), 0);
}

// The sizes add up as 4 for the directory length, 24 for the entry (an 11-letter name, its NUL and
// 12 more bytes) and 12 of data, which therefore starts at 28.
TEST_F(IsSupportedTest, AcceptsAnArchiveOfFortyBytes)
{
    // Directory length 24: one entry of 24 bytes (data at 28, 12 bytes).
    const Bytes archive = BuildRawArchive(24, {NamedEntry("abcdefghijk", 28, 12)}, Bytes(12, 'x'));
    ASSERT_EQ(archive.size(), 40u);
    EXPECT_EQ(Module().IsSupported(directory.Write("small.dat", archive).c_str(), 0), 1);
}

}  // namespace
