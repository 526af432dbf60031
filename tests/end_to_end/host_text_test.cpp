// The host's naming rules: what reaches the disk, the terminal and JSON.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "plugin/zelpine.h"
#include "tools/host/host_text.h"

namespace {

struct SafeNameCase {
    std::string entryName;
    std::string safeName;
};

void PrintTo(const SafeNameCase &c, std::ostream *out) { *out << PrintableName(c.entryName); }

class SafeFileNameTest : public testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, MapsEachEntryNameToTheSameSafeNameOnEverySystem)
{
    const SafeNameCase &c = GetParam();
    EXPECT_EQ(SafeFileName(c.entryName, 4660), c.safeName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    testing::Values(
        SafeNameCase{"readme.txt", "readme.txt"},
        SafeNameCase{"", "entry-4660"},
        SafeNameCase{".", "entry-4660"},
        SafeNameCase{"..", "entry-4660"},
        SafeNameCase{" . ", "entry-4660"},
        SafeNameCase{"../../etc/passwd", ".._.._etc_passwd"},
        SafeNameCase{"/abs", "_abs"},
        SafeNameCase{"C:x", "C_x"},
        SafeNameCase{"a\\b", "a_b"},
        SafeNameCase{"q\"<>|*?.txt", "q______.txt"},
        SafeNameCase{std::string("tab\tnul\x01\x7F", 9), "tab_nul__"},
        SafeNameCase{"name.", "name_"},
        SafeNameCase{"name . ", "name___"},
        SafeNameCase{"CON", "_CON"},
        SafeNameCase{"con.txt", "_con.txt"},
        SafeNameCase{"Lpt9.tar.gz", "_Lpt9.tar.gz"},
        SafeNameCase{"COM10.txt", "COM10.txt"},
        SafeNameCase{"CONSOLE", "CONSOLE"},
        // Spaces after a device name before the extension: Wine 8.0 opened
        // "NUL .txt" and "PRN .x" as devices.
        SafeNameCase{"NUL .txt", "_NUL .txt"},
        SafeNameCase{"prn   .x.y", "_prn   .x.y"},
        SafeNameCase{" NUL.txt", " NUL.txt"},
        SafeNameCase{"100%.txt", "100%25.txt"},
        SafeNameCase{"\x83\x65\x83\x58\x83\x67.bmp", "%83e%83X%83g.bmp"},
        SafeNameCase{"\x95\x5C.txt", "%95_.txt"},  // a double-byte character ending in 0x5C
        SafeNameCase{std::string(250, 'a'), std::string(200, 'a')},
        SafeNameCase{std::string(199, 'a') + "\xE9", std::string(199, 'a')},  // no %HH cut in two
        SafeNameCase{std::string(199, 'a') + "..", std::string(199, 'a') + "_"}));

TEST(TakeUniqueName, SameNamesInAnyCaseGetNumberedBeforeTheExtension)
{
    std::set<std::string> taken;
    EXPECT_EQ(TakeUniqueName("x.txt", &taken), "x.txt");
    EXPECT_EQ(TakeUniqueName("x.txt", &taken), "x~2.txt");
    EXPECT_EQ(TakeUniqueName("X.TXT", &taken), "X~3.TXT");
    EXPECT_EQ(TakeUniqueName("x~2.txt", &taken), "x~2~2.txt");  // a real name that looks numbered
    EXPECT_EQ(TakeUniqueName("archive.tar.gz", &taken), "archive.tar.gz");
    EXPECT_EQ(TakeUniqueName("archive.tar.gz", &taken), "archive.tar~2.gz");
    EXPECT_EQ(TakeUniqueName(".profile", &taken), ".profile");
    EXPECT_EQ(TakeUniqueName(".profile", &taken), ".profile~2");
    EXPECT_EQ(TakeUniqueName("noext", &taken), "noext");
    EXPECT_EQ(TakeUniqueName("NOEXT", &taken), "NOEXT~2");
}

struct TextCase {
    std::string bytes;
    std::string json;
    std::string printable;
};

void PrintTo(const TextCase &c, std::ostream *out) { *out << c.printable; }

class EntryNameTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(EntryNameTextTest, EscapesEveryByteFaithfully)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(JsonString(c.bytes), c.json);
    EXPECT_EQ(PrintableName(c.bytes), c.printable);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTextTest,
    testing::Values(
        TextCase{"plain.txt", "\"plain.txt\"", "plain.txt"},
        TextCase{"", "\"\"", ""},
        TextCase{"say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        TextCase{"a\\b", "\"a\\\\b\"", "a\\\\b"},
        TextCase{"line\nfeed\ttab", "\"line\\nfeed\\ttab\"", "line\\x0Afeed\\x09tab"},
        TextCase{std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\"", "\\x01\\x1F\\x7F"},
        TextCase{"\x83\x65\xFF", "\"\\u0083e\\u00FF\"", "\\x83e\\xFF"}));

TEST(DescribeResult, NamesEachCodeOfTheInterfaceInWords)
{
    EXPECT_EQ(DescribeResult(SPI_UNKNOWN_FORMAT), "SPI_UNKNOWN_FORMAT (2): not an archive of this kind");
    EXPECT_EQ(DescribeResult(SPI_FILE_READ_ERROR), "SPI_FILE_READ_ERROR (6): cannot read the archive file");
    EXPECT_EQ(DescribeResult(SPI_NO_MEMORY), "SPI_NO_MEMORY (4): out of memory");
    EXPECT_EQ(DescribeResult(SPI_NO_FUNCTION), "SPI_NO_FUNCTION (-1): not supported by the plug-in");
    EXPECT_EQ(DescribeResult(3), "result code 3, which the interface does not define");
}

}  // namespace
