// The host's naming rules: what reaches the disk, the terminal and JSON.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "plugin/zelpine.h"
#include "tools/host/host_text.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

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

// ---- the wide form ------------------------------------------------------------

std::u16string Repeated(const std::u16string &piece, size_t times)
{
    std::u16string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct WideSafeNameCase {
    const char *what;
    std::u16string entryName;
    std::u16string safeName;
};

void PrintTo(const WideSafeNameCase &c, std::ostream *out) { *out << c.what; }

class SafeWideFileNameTest : public testing::TestWithParam<WideSafeNameCase> {};

TEST_P(SafeWideFileNameTest, AppliesTheByteRulesToCharactersAndKeepsEveryOtherCharacter)
{
    const WideSafeNameCase &c = GetParam();
    EXPECT_EQ(Utf8FromUtf16(SafeWideFileName(c.entryName, 4660)), Utf8FromUtf16(c.safeName));
    EXPECT_EQ(SafeWideFileName(c.entryName, 4660), c.safeName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeWideFileNameTest,
    testing::Values(
        WideSafeNameCase{"plain", u"readme.txt", u"readme.txt"},
        WideSafeNameCase{"empty", u"", u"entry-4660"},
        WideSafeNameCase{"dots and spaces", u". .", u"entry-4660"},
        WideSafeNameCase{"climbing", u"../../etc/passwd", u".._.._etc_passwd"},
        WideSafeNameCase{"reserved", u"q\"<>|*?:\\.txt", u"q________.txt"},
        WideSafeNameCase{"percent", u"100%.txt", u"100%25.txt"},
        WideSafeNameCase{"letters beyond ASCII", u"caf\u00E9 \u30C6\u30B9\u30C8.txt", u"caf\u00E9 \u30C6\u30B9\u30C8.txt"},
        WideSafeNameCase{"a pair of surrogates", u"\xD842\xDFB7.txt", u"\xD842\xDFB7.txt"},
        WideSafeNameCase{"C0, DEL and C1 controls", u"a\tb\x7F" u"c\x81" u"d\x9F", u"a_b_c_d_"},
        WideSafeNameCase{"line and order controls", u"x\u202Ey\u2028z\u200F.txt", u"x_y_z_.txt"},
        WideSafeNameCase{"unpaired surrogates", u"\xD800x\xDC00", u"_x_"},
        WideSafeNameCase{"trailing dot and space", u"name. ", u"name__"},
        WideSafeNameCase{"device", u"con.txt", u"_con.txt"},
        WideSafeNameCase{"device and spaces", u"NUL .txt", u"_NUL .txt"},
        WideSafeNameCase{"superscript COM", u"COM\u00B9.txt", u"_COM\u00B9.txt"},
        WideSafeNameCase{"superscript LPT", u"lpt\u00B3", u"_lpt\u00B3"},
        WideSafeNameCase{"other digit-like", u"COM\u00B4.txt", u"COM\u00B4.txt"},
        WideSafeNameCase{"superscript CON", u"CON\u00B9", u"CON\u00B9"},
        WideSafeNameCase{"full-width CON", u"\uFF23\uFF2F\uFF2E", u"\uFF23\uFF2F\uFF2E"},
        WideSafeNameCase{"cut at 200 bytes", Repeated(u"a", 250), Repeated(u"a", 200)},
        WideSafeNameCase{"two-byte characters", Repeated(u"\u00E9", 150), Repeated(u"\u00E9", 100)},
        WideSafeNameCase{"no character cut", Repeated(u"a", 199) + u"\u00E9", Repeated(u"a", 199)},
        WideSafeNameCase{"three-byte characters", Repeated(u"\u6F22", 67), Repeated(u"\u6F22", 66)},
        WideSafeNameCase{"no pair cut", Repeated(u"\xD842\xDFB7", 49) + u"a\xD842\xDFB7",
                         Repeated(u"\xD842\xDFB7", 49) + u"a"},
        WideSafeNameCase{"no %25 cut", Repeated(u"a", 198) + u"%", Repeated(u"a", 198)},
        WideSafeNameCase{"trailing dot after the cut", Repeated(u"a", 199) + u"..", Repeated(u"a", 199) + u"_"}));

// Where the two forms meet: an ASCII name gets the same file name from both.
TEST(SafeWideFileName, AsciiNamesGetTheNamesOfTheAnsiForm)
{
    for (const std::string name : {"readme.txt", "q\"<>|*?.txt", "100%.txt", "trail. ", "CON", "aux.txt", "..",
                                   "one/two\\three", "NUL .txt", "tab\there\x7F.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Utf8FromUtf16(SafeWideFileName(std::u16string(name.begin(), name.end()), 7)),
                  SafeFileName(name, 7));
    }
}

TEST(TakeUniqueWideName, NamesEqualOnceUpperCasedGetNumbered)
{
    std::set<std::u16string> taken;
    EXPECT_EQ(TakeUniqueWideName(u"caf\u00E9.txt", &taken), u"caf\u00E9.txt");
    EXPECT_EQ(TakeUniqueWideName(u"CAF\u00C9.TXT", &taken), u"CAF\u00C9~2.TXT");
    EXPECT_EQ(TakeUniqueWideName(u"\uFF21.txt", &taken), u"\uFF21.txt");  // full-width A and a
    EXPECT_EQ(TakeUniqueWideName(u"\uFF41.txt", &taken), u"\uFF41~2.txt");
    EXPECT_EQ(TakeUniqueWideName(u"\u03A3", &taken), u"\u03A3");  // capital, small and final sigma
    EXPECT_EQ(TakeUniqueWideName(u"\u03C3", &taken), u"\u03C3~2");
    EXPECT_EQ(TakeUniqueWideName(u"\u03C2", &taken), u"\u03C2~3");
    // The Kelvin sign upper-cases to itself, as k does not to it: two names.
    EXPECT_EQ(TakeUniqueWideName(u"k.txt", &taken), u"k.txt");
    EXPECT_EQ(TakeUniqueWideName(u"\u212A.txt", &taken), u"\u212A.txt");
    EXPECT_EQ(TakeUniqueWideName(u".profile", &taken), u".profile");
    EXPECT_EQ(TakeUniqueWideName(u".PROFILE", &taken), u".PROFILE~2");
}

TEST(UpcaseUnit, MapsEachUnitByItsSimpleUpperCase)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},         {u'z', u'Z'},         {u'A', u'A'},         {u'{', u'{'},
        {0x00E9, 0x00C9},     {0x00FF, 0x0178},     {0x0101, 0x0100},     {0x0100, 0x0100},
        {0x0131, u'I'},       {0x017F, u'S'},       {0x00DF, 0x00DF},     {0x1FB3, 0x1FBC},
        {0x0430, 0x0410},     {0x0451, 0x0401},     {0xFF41, 0xFF21},     {0xFF5A, 0xFF3A},
        {0x212A, 0x212A},     {0x30C6, 0x30C6},     {0xD842, 0xD842},     {0xFFFF, 0xFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<unsigned>(UpcaseUnit(c.first)), static_cast<unsigned>(c.second))
            << std::hex << static_cast<unsigned>(c.first);
}

#if defined(_WIN32)
// RtlUpcaseUnicodeChar is the table the system's file-name comparison
// upper-cases with (Wine 8.0 named café.txt and CAFÉ.TXT one file, k.txt and
// the Kelvin sign's two). Every unit and its upper case by that table must
// be one unit to the host, or two entries could land in one file.
TEST(UpcaseUnit, FoldsTogetherEveryPairTheSystemFolds)
{
    using UpcaseFn = WCHAR(WINAPI *)(WCHAR);
    const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlUpcaseUnicodeChar");
    const auto upcase = reinterpret_cast<UpcaseFn>(reinterpret_cast<void (*)()>(found));
    ASSERT_NE(upcase, nullptr);
    int folded = 0;
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const char16_t system = static_cast<char16_t>(upcase(static_cast<WCHAR>(unit)));
        folded += system != unit;
        ASSERT_EQ(static_cast<unsigned>(UpcaseUnit(static_cast<char16_t>(unit))),
                  static_cast<unsigned>(UpcaseUnit(system)))
            << std::hex << "unit " << unit << ", the system's upper case " << static_cast<unsigned>(system);
    }
    EXPECT_GT(folded, 1000) << "the system's table folds hardly anything";
}
#endif

struct WideTextCase {
    const char *what;
    std::u16string name;
    std::string json;
    std::string printable;
};

void PrintTo(const WideTextCase &c, std::ostream *out) { *out << c.what; }

class WideNameTextTest : public testing::TestWithParam<WideTextCase> {};

TEST_P(WideNameTextTest, WritesUtf8AndEscapesWhatWouldDisturbTheOutput)
{
    const WideTextCase &c = GetParam();
    EXPECT_EQ(WideJsonString(c.name), c.json);
    EXPECT_EQ(PrintableWideName(c.name), c.printable);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WideNameTextTest,
    testing::Values(
        WideTextCase{"plain", u"plain.txt", "\"plain.txt\"", "plain.txt"},
        WideTextCase{"quote and backslash", u"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "say \"hi\"\\\\"},
        WideTextCase{"line feed and tab", u"a\nb\tc", "\"a\\nb\\tc\"", "a\\u000Ab\\u0009c"},
        WideTextCase{"C0, DEL and C1", u"\x01\x7F\x85", "\"\\u0001\\u007F\\u0085\"", "\\u0001\\u007F\\u0085"},
        WideTextCase{"letters beyond ASCII", u"caf\u00E9\u30C6", "\"caf\xC3\xA9\xE3\x83\x86\"", "caf\xC3\xA9\xE3\x83\x86"},
        WideTextCase{"a pair of surrogates", u"\xD842\xDFB7", "\"\xF0\xA0\xAE\xB7\"", "\xF0\xA0\xAE\xB7"},
        WideTextCase{"unpaired surrogates", u"\xDFB7\xD842", "\"\\uDFB7\\uD842\"", "\\uDFB7\\uD842"},
        WideTextCase{"order control", u"a\u202Eb", "\"a\xE2\x80\xAE" "b\"", "a\\u202Eb"}));

TEST(Utf8, ConvertsBothWaysAndRefusesWhatIsNotUtf8)
{
    std::u16string units;
    ASSERT_TRUE(Utf16FromUtf8("a\xC3\xA9\xE3\x83\x86\xF0\xA0\xAE\xB7", &units));
    EXPECT_EQ(units, u"a\u00E9\u30C6\xD842\xDFB7");
    EXPECT_EQ(Utf8FromUtf16(units), "a\xC3\xA9\xE3\x83\x86\xF0\xA0\xAE\xB7");
    EXPECT_TRUE(Utf16FromUtf8("", &units));
    EXPECT_EQ(units, u"");
    for (const std::string bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xF8\x88\x80\x80\x80", "a\xE3\x83", "\xFF"}) {
        SCOPED_TRACE(PrintableName(bad));
        EXPECT_FALSE(Utf16FromUtf8(bad, &units));
    }
    // No UTF-8 holds an unpaired surrogate: it becomes U+FFFD.
    EXPECT_EQ(Utf8FromUtf16(u"a\xD800" u"b\xDC00"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
