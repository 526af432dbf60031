// The emulation's CreateFileW: a UTF-16 path names the file whose UTF-8 name
// is the same characters, and the open is counted and faulted with
// CreateFileA's. And a file served from memory, which the fuzz targets read
// archives through: opened by either form of its path, sized, positioned
// and read as a file on disk would be.

#include <gtest/gtest.h>

#include <string>

#include "platform/emulation_control.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

using namespace std::string_literals;

namespace {

class CreateFileWTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (char c : directory.Path())
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "the scratch folder's path is not ASCII";
    }
    void TearDown() override { PlatformClearFault(); }

    // The folder's path (ASCII) and the name, as UTF-16.
    std::u16string WidePath(const std::u16string &name) const
    {
        return std::u16string(directory.Path().begin(), directory.Path().end()) + u"/" + name;
    }

    static HANDLE Open(const std::u16string &path)
    {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS, nullptr);
    }

    static std::string ReadAll(HANDLE file)
    {
        char buffer[64];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
        return std::string(buffer, got);
    }

    ScratchDirectory directory;
};

TEST_F(CreateFileWTest, OpensTheFileOfTheSameCharactersInUtf8)
{
    struct Name {
        std::u16string utf16;
        std::string utf8;
    };
    const Name names[] = {
        {u"plain.dat", "plain.dat"},
        {u"\u30A2\u30FC\u30AB\u30A4\u30D6.dat", "\xE3\x82\xA2\xE3\x83\xBC\xE3\x82\xAB\xE3\x82\xA4\xE3\x83\x96.dat"},
        {u"\u6F22\u5B57\u00E9.dat", "\xE6\xBC\xA2\xE5\xAD\x97\xC3\xA9.dat"},
        // U+20BB7, beyond the 16-bit range: a surrogate pair, four bytes.
        {u"\xD842\xDFB7\u91CE.dat", "\xF0\xA0\xAE\xB7\xE9\x87\x8E.dat"},
    };
    const int64_t handles = PlatformLiveFileHandles();
    for (const Name &name : names) {
        SCOPED_TRACE(name.utf8);
        directory.Write(name.utf8, BytesOf("contents of " + name.utf8));
        HANDLE file = Open(WidePath(name.utf16));
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        EXPECT_EQ(ReadAll(file), "contents of " + name.utf8);
        EXPECT_TRUE(CloseHandle(file));
    }
    EXPECT_EQ(PlatformLiveFileHandles(), handles);
}

TEST_F(CreateFileWTest, MissingFileFolderAndUnpairedSurrogateAreNotFound)
{
    // What a careless conversion would make of the lone surrogates: their
    // three-byte encodings, the replacement character, a question mark.
    for (const std::string &decoy : {"\xED\xA1\x82.dat"s, "\xED\xBE\xB7.dat"s, "a\xED\xA1\x82"s,
                                     "\xED\xBE\xB7\xED\xA1\x82.dat"s, "\xEF\xBF\xBD.dat"s, "?.dat"s})
        directory.Write(decoy, BytesOf("decoy"));
    directory.Write("\xE3\x81\x82.dat", BytesOf("present"));
    const std::u16string missing[] = {
        u"\u3044.dat",        // no such file
        u"",                  // the folder itself
        u"\xD842.dat",        // a high surrogate without its low one
        u"\xDFB7.dat",        // a low surrogate alone
        u"a\xD842",           // a high surrogate before the NUL
        u"\xDFB7\xD842.dat",  // the two in the wrong order
    };
    const int64_t handles = PlatformLiveFileHandles();
    for (const std::u16string &name : missing) {
        SCOPED_TRACE(testing::Message() << "name of " << name.size() << " units");
        SetLastError(NO_ERROR);
        EXPECT_EQ(Open(WidePath(name)), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(PlatformLiveFileHandles(), handles);
}

TEST_F(CreateFileWTest, RefusesWhatTheModuleNeverAsksFor)
{
    const std::u16string path = WidePath(u"file.dat");
    directory.Write("file.dat", BytesOf("x"));
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const DWORD GENERIC_WRITE = 0x40000000u;
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CreateFileWTest, CountedAndFaultedAsOneKindWithCreateFileA)
{
    const std::string narrow = directory.Write("file.dat", BytesOf("x"));
    const std::u16string wide = WidePath(u"file.dat");
    auto openNarrow = [&] {
        return CreateFileA(narrow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const int64_t handles = PlatformLiveFileHandles();

    PlatformResetCallCounts();
    HANDLE first = Open(wide);
    HANDLE second = openNarrow();
    EXPECT_EQ(Open(WidePath(u"missing.dat")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Open), 3u) << "a failed open counts too";
    EXPECT_EQ(PlatformCallCount(PlatformCall::Any), 3u);
    CloseHandle(first);
    CloseHandle(second);

    // The second open of the kind fails, whichever of the two makes it.
    for (bool wideSecond : {true, false}) {
        SCOPED_TRACE(wideSecond ? "CreateFileA, then CreateFileW" : "CreateFileW, then CreateFileA");
        PlatformInjectFault(PlatformCall::Open, 2);
        HANDLE opened = wideSecond ? openNarrow() : Open(wide);
        ASSERT_NE(opened, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(PlatformFaultFired());
        EXPECT_EQ(wideSecond ? Open(wide) : openNarrow(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(PlatformFaultFired());
        CloseHandle(opened);
    }
    // A fault of any kind strikes it too.
    PlatformInjectFault(PlatformCall::Any, 1);
    EXPECT_EQ(Open(wide), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(PlatformFaultFired());
    EXPECT_EQ(PlatformLiveFileHandles(), handles);
}

// The same reads of the same bytes, once on disk and once served from memory
// under a path that names nothing on disk; then the path names nothing again.
TEST_F(CreateFileWTest, AFileServedFromMemoryReadsAsTheSameFileOnDisk)
{
    const Bytes bytes = BytesOf("0123456789abcdefghij");
    const std::string onDisk = directory.Write("disk.dat", bytes);
    const std::string served = directory.PathOf("\xE3\x81\x82 served.dat");  // not on disk
    const std::u16string servedWide = WidePath(u"\u3042 served.dat");
    // What a handle gives: its size, reads at positions from the start, the
    // current position and the end, and a read past the end.
    auto readings = [](HANDLE file) {
        std::string seen = std::to_string(GetFileSize(file, nullptr)) + "|";
        const struct {
            LONG distance;
            DWORD method;
            DWORD wanted;
        } steps[] = {{0, FILE_BEGIN, 4}, {3, FILE_CURRENT, 5}, {-6, FILE_END, 10}, {18, FILE_BEGIN, 8}, {40, FILE_BEGIN, 4}};
        for (const auto &step : steps) {
            LONG high = step.distance < 0 ? -1 : 0;
            seen += std::to_string(SetFilePointer(file, step.distance, &high, step.method)) + ":";
            char buffer[16] = {};
            DWORD got = 99;
            EXPECT_TRUE(ReadFile(file, buffer, step.wanted, &got, nullptr));
            seen += std::string(buffer, got) + "|";
        }
        CloseHandle(file);
        return seen;
    };
    auto openNarrow = [](const std::string &path) {
        return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const int64_t handles = PlatformLiveFileHandles();
    const std::string expected = readings(openNarrow(onDisk));
    ASSERT_EQ(expected, "20|0:0123|7:789ab|14:efghij|18:ij|40:|");

    PlatformServeFileFromMemory(served.c_str(), bytes.data(), bytes.size());
    EXPECT_EQ(readings(openNarrow(served)), expected);
    EXPECT_EQ(readings(Open(servedWide)), expected);
    // Counted and faulted as any open.
    PlatformResetCallCounts();
    PlatformInjectFault(PlatformCall::Open, 1);
    EXPECT_EQ(Open(servedWide), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(PlatformFaultFired());
    PlatformInjectFault(PlatformCall::Read, 1, PlatformFault::ShortRead);
    HANDLE file = openNarrow(served);
    char buffer[8];
    DWORD got = 0;
    ReadFile(file, buffer, 8, &got, nullptr);
    EXPECT_EQ(got, 7u);
    CloseHandle(file);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Open), 2u);
    // Other paths still name the files on disk.
    EXPECT_EQ(readings(openNarrow(onDisk)), expected);

    PlatformServeFileFromMemory(nullptr, nullptr, 0);
    EXPECT_EQ(openNarrow(served), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(servedWide), INVALID_HANDLE_VALUE);
    EXPECT_EQ(PlatformLiveFileHandles(), handles);
}

}  // namespace
