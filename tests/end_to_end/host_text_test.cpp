// The host's naming rules: what reaches the disk, the terminal and JSON.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "plugin/zelpine.h"
#include "tools/host/host_text.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// An entry name's bytes and the file name each code page gives it, in UTF-8
// (empty: the same as for 1252); "none" is a system whose code page is
// neither, where every byte beyond ASCII is written %HH.
struct SafeNameCase {
    // Raw bytes as an archive holds them, in no particular encoding.
    std::string entryName;
    std::string western;
    // An empty string is free to mean "as western", because no entry name in the table maps to an
    // empty file name: even an empty one becomes entry-4660.
    std::string japanese;
    std::string none;
};

// The names hold control characters and stray bytes, which would garble the test output if printed
// as they are.
void PrintTo(const SafeNameCase &c, std::ostream *out) { *out << PrintableName(c.entryName); }

class SafeFileNameTest : public testing::TestWithParam<SafeNameCase> {};

// Runs the whole path: bytes to characters by the code page, characters to a file name by the
// rules, and then UTF-8 for comparison. The number 4660 is what the fallback name is made from
// when nothing usable is left.
std::string SafeNameIn(const std::optional<CodePage> &page, const std::string &name)
{
    return Utf8FromUtf16(SafeFileName(CharactersOfCodePage(page, name), 4660));
}

TEST_P(SafeFileNameTest, MapsEachEntryNameToOneSafeNamePerCodePage)
{
    const SafeNameCase &c = GetParam();
    EXPECT_EQ(SafeNameIn(CodePage::Western, c.entryName), c.western);
    EXPECT_EQ(SafeNameIn(CodePage::Japanese, c.entryName), c.japanese.empty() ? c.western : c.japanese);
    EXPECT_EQ(SafeNameIn(std::nullopt, c.entryName), c.none.empty() ? c.western : c.none);
}

// Repeats whole pieces, so a multi-byte character or an escape is not split before the code under
// test sees it.
std::string Times(const std::string &piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// In page 932 each pair is one character of three bytes in UTF-8: 67 of them make 201 bytes, one
// more than the limit of 200.
const std::string kLongKanji = Times("\x8A\xBF", 67);  // 漢 in code page 932
// 66 characters make 198 bytes; the next would end at 201 and is dropped whole.
const std::string kKanjiCut = Times("\xE6\xBC\xA2", 66);
// In 1252 the same two bytes are two characters of two UTF-8 bytes each, so 50 pairs fill the 200
// bytes exactly.
const std::string kLatinCut = Times("\xC5\xA0\xC2\xBF", 50);  // Š¿ in 1252
// Without a known code page each byte becomes three characters: 33 pairs make 198, and one more
// escape would end at 201.
const std::string kEscapedCut = Times("%8A%BF", 33);
// One byte below the limit, so a two-byte character behind it has to go, while a single dot still
// fits.
const std::string kLongA = std::string(199, 'a');

// Rules apply to characters, not bytes: 0x95 0x5C is one letter in 932, but in 1252 a bullet and a
// backslash, and that backslash becomes an underscore. Each dot or space in a trailing run is
// replaced, so "name . " ends in three underscores; a run cut at the limit is treated after the
// cut. Device names get a leading underscore whatever their case or extension, but COM10 and a
// name with a space in front are left alone. Expected strings are split after some hex escapes
// because a following letter such as e would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    testing::Values(
        SafeNameCase{"readme.txt", "readme.txt", "", ""},
        SafeNameCase{"", "entry-4660", "", ""},
        SafeNameCase{".", "entry-4660", "", ""},
        SafeNameCase{"..", "entry-4660", "", ""},
        SafeNameCase{" . ", "entry-4660", "", ""},
        SafeNameCase{"../../etc/passwd", ".._.._etc_passwd", "", ""},
        SafeNameCase{"/abs", "_abs", "", ""},
        SafeNameCase{"C:x", "C_x", "", ""},
        SafeNameCase{"a\\b", "a_b", "", ""},
        SafeNameCase{"q\"<>|*?.txt", "q______.txt", "", ""},
        SafeNameCase{std::string("tab\tnul\x01\x7F", 9), "tab_nul__", "", ""},
        SafeNameCase{"name.", "name_", "", ""},
        SafeNameCase{"name . ", "name___", "", ""},
        SafeNameCase{"CON", "_CON", "", ""},
        SafeNameCase{"con.txt", "_con.txt", "", ""},
        SafeNameCase{"Lpt9.tar.gz", "_Lpt9.tar.gz", "", ""},
        SafeNameCase{"COM10.txt", "COM10.txt", "", ""},
        SafeNameCase{"CONSOLE", "CONSOLE", "", ""},
        // Spaces after a device name before the extension: Wine 8.0 opened
        // "NUL .txt" and "PRN .x" as devices.
        SafeNameCase{"NUL .txt", "_NUL .txt", "", ""},
        SafeNameCase{"prn   .x.y", "_prn   .x.y", "", ""},
        SafeNameCase{" NUL.txt", " NUL.txt", "", ""},
        SafeNameCase{"100%.txt", "100%25.txt", "", ""},
        // Shift-JIS: テスト, and 表, whose second byte is a backslash's.
        SafeNameCase{"\x83\x65\x83\x58\x83\x67.bmp", "\xC6\x92" "e\xC6\x92X\xC6\x92g.bmp",
                     "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.bmp", "%83e%83X%83g.bmp"},
        SafeNameCase{"\x95\x5C.txt", "\xE2\x80\xA2_.txt", "\xE8\xA1\xA8.txt", "%95_.txt"},
        SafeNameCase{"\xB1\xDD", "\xC2\xB1\xC3\x9D", "\xEF\xBD\xB1\xEF\xBE\x9D", "%B1%DD"},  // ｱﾝ, half-width
        // A lead byte at the end, and before a byte it makes no character
        // with: undecoded in 932, where the space after it stays itself;
        // 0x81 is a C1 control in 1252.
        SafeNameCase{"x\x81", "x_", "x%81", "x%81"},
        SafeNameCase{"\x81 x", "_ x", "%81 x", "%81 x"},
        SafeNameCase{"caf\xE9.txt", "caf\xC3\xA9.txt", "caf%E9.txt", "caf%E9.txt"},
        SafeNameCase{"COM\xB9.txt", "_COM\xC2\xB9.txt", "COM\xEF\xBD\xB9.txt", "COM%B9.txt"},  // ¹ or ｹ
        SafeNameCase{std::string(250, 'a'), std::string(200, 'a'), "", ""},
        // Cut at 200 bytes of UTF-8, never inside a character or a %HH.
        SafeNameCase{kLongA + "\xE9", kLongA, "", ""},
        SafeNameCase{kLongA + "..", (kLongA + "_"), "", ""},
        SafeNameCase{kLongKanji, kLatinCut, kKanjiCut, kEscapedCut}));

// Where the two forms meet: a name that converts in the code page gets the
// file name in the ANSI form that the wide form gives its conversion.
TEST(SafeFileName, BothFormsGiveOneNameToANameThatConverts)
{
    for (const CodePage page : {CodePage::Western, CodePage::Japanese}) {
        for (const std::string name : {"readme.txt", "q\"<>|*?.txt", "100%.txt", "trail. ", "CON", "aux.txt", "..",
                                       "one/two\\three", "NUL .txt", "tab\there\x7F.txt", "\x83\x65\x83\x58.txt",
                                       "\x95\x5C", "COM\xB9", "\xB1\xDD\x80", "caf\xE9"}) {
            const std::optional<std::u16string> wide = ExactUtf16OfCodePage(page, name);
            // Without an exact wide form there is nothing to compare; such names are covered by
            // the table above.
            if (!wide)
                continue;
            SCOPED_TRACE(PrintableName(name) + " in " + std::to_string(static_cast<int>(page)));
            // Both sides get the same number, so names that fall back to it, such as "..", must
            // agree too.
            EXPECT_EQ(SafeFileName(CharactersOfUtf16(*wide), 7), SafeFileName(CharactersOfCodePage(page, name), 7));
        }
    }
}

TEST(CharactersOfCodePage, DecodesWhatConvertsBothWaysAndKeepsTheOtherBytes)
{
    // Two bytes become a single character here, so the length checked next shows that the pair was
    // joined.
    const NameCharacters pair = CharactersOfCodePage(CodePage::Japanese, "\x81\x40");
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(pair[0].value, 0x3000u);  // the ideographic space
    EXPECT_FALSE(pair[0].undecoded);
    EXPECT_EQ(Utf16OfCharacters(pair), std::u16string(u"\u3000"));
    // A pair that converts to U+30FB but comes back as 0x81 0x45.
    const NameCharacters broken = CharactersOfCodePage(CodePage::Japanese, "\x81\x20");
    // Indexing below relies on this length, so a mismatch has to end the test.
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_TRUE(broken[0].undecoded);
    EXPECT_EQ(broken[0].value, 0x81u);
    EXPECT_EQ(broken[1].value, static_cast<uint32_t>(' '));
    // A single undecoded byte is enough to leave the whole name without a wide form.
    EXPECT_EQ(Utf16OfCharacters(broken), std::nullopt);
}

// Names taken one after another from one set: each gets the file name
// beside it.
using TakenName = std::pair<const char16_t *, const char16_t *>;

void ExpectNamesTaken(UniqueFileNames *taken, const std::vector<TakenName> &steps)
{
    for (const TakenName &step : steps)
        EXPECT_EQ(Utf8FromUtf16(TakeUniqueFileName(step.first, taken)), Utf8FromUtf16(step.second))
            << Utf8FromUtf16(step.first);
}

TEST(TakeUniqueFileName, SameNamesInAnyCaseGetNumberedBeforeTheExtension)
{
    UniqueFileNames taken;
    ExpectNamesTaken(&taken, {
        {u"x.txt", u"x.txt"},
        {u"x.txt", u"x~2.txt"},
        {u"X.TXT", u"X~3.TXT"},
        {u"x~2.txt", u"x~2~2.txt"},  // a real name that looks numbered
        {u"archive.tar.gz", u"archive.tar.gz"},
        {u"archive.tar.gz", u"archive.tar~2.gz"},
        {u".profile", u".profile"},
        {u".profile", u".profile~2"},
        {u"noext", u"noext"},
        {u"NOEXT", u"NOEXT~2"},
    });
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

// A quote needs escaping in JSON alone. The backslash is doubled in both forms, or a name holding
// the text \x0A would look the same as one holding a line feed.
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

// A name as the listing shows it: in the table (UTF-8, and in the code
// page's own bytes for a system that prints in it) and in JSON.
struct ListedCase {
    std::optional<CodePage> page;
    std::string bytes;
    std::string table;
    std::string tableInCodePage;  // empty: the name's bytes as they are
    std::string json;
};

TEST(ListedAnsiName, DecodesInTheCodePageAndEscapesOnlyWhatDoesNotShow)
{
    const ListedCase cases[] = {
        {CodePage::Japanese, "\x90\xE0\x96\xBE.txt", "\xE8\xAA\xAC\xE6\x98\x8E.txt", "", "\"\\u8AAC\\u660E.txt\""},
        // 0x83 0x5C is one character: its second byte is no backslash.
        {CodePage::Japanese, "\x83\x5C", "\xE3\x82\xBD", "", "\"\\u30BD\""},
        // A broken pair: its lead byte escaped, the space after it kept.
        {CodePage::Japanese, "x\x81 y", "x\\x81 y", "x\\x81 y", "\"x\\uFFFD y\""},
        {CodePage::Japanese, "end\x81", "end\\x81", "end\\x81", "\"end\\uFFFD\""},
        {CodePage::Japanese, "a\\b\tc\"", "a\\\\b\\x09c\"", "a\\\\b\\x09c\"", "\"a\\\\b\\tc\\\"\""},
        // A C1 control in 1252 is shown as its byte; the euro sign as itself.
        {CodePage::Western, "\x81\x80\xE9", "\\x81\xE2\x82\xAC\xC3\xA9", "\\x81\x80\xE9", "\"\\u0081\\u20AC\\u00E9\""},
        {CodePage::Western, "%41", "%41", "", "\"%41\""},
        // Without a code page nothing beyond ASCII converts.
        {std::nullopt, "\x90\xE0.txt", "\\x90\\xE0.txt", "\\x90\\xE0.txt", "\"\\uFFFD\\uFFFD.txt\""},
    };
    for (const ListedCase &c : cases) {
        SCOPED_TRACE(PrintableName(c.bytes));
        EXPECT_EQ(ListedAnsiName(c.page, c.bytes, false), c.table);
        EXPECT_EQ(ListedAnsiName(c.page, c.bytes, true), c.tableInCodePage.empty() ? c.bytes : c.tableInCodePage);
        EXPECT_EQ(DecodedJsonString(c.page, c.bytes), c.json);
    }
}

TEST(ListedFolders, SplitsWhereTheModuleSplitsAndDecodesEachFolderAsNamesAre)
{
    struct Case {
        CodePage page;
        std::string stored;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {CodePage::Western, "top.txt", {}},
        {CodePage::Western, "bg/sub\\a.txt", {"bg", "sub"}},
        // A drive, leading, doubled and trailing separators add no folder.
        {CodePage::Western, "C:\\data\\c.txt", {"data"}},
        {CodePage::Western, "D:d.txt", {}},
        {CodePage::Western, "//abs//e.txt", {"abs"}},
        {CodePage::Western, "bg/", {"bg"}},
        {CodePage::Western, "a/../b.txt", {"a", ".."}},
        // Shown as the names are: what does not show escaped.
        {CodePage::Western, "a\tb\x81/c", {"a\\x09b\\x81"}},
        // 0x5C as a character's second byte splits nothing; after one it does.
        {CodePage::Japanese, "\x83\x5C.txt", {}},
        {CodePage::Japanese, "\x95\x5C\\\x83\x5C.txt", {"\xE8\xA1\xA8"}},
        // In 1252 the same bytes are three characters and a separator.
        {CodePage::Western, "\x95\x5C\x83\x5C.txt", {"\xE2\x80\xA2", "\xC6\x92"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(PrintableName(c.stored));
        EXPECT_EQ(ListedFolders(c.page, c.stored), c.folders);
    }
}

TEST(HexOfBytes, SpellsEveryByteInLowerCase)
{
    EXPECT_EQ(HexOfBytes(std::string("\x00\x0F\x83\x5C\xFF" "a", 6)), "000f835cff61");
    EXPECT_EQ(HexOfBytes(""), "");
}

TEST(DescribeResult, NamesEachCodeOfTheInterfaceInWords)
{
    EXPECT_EQ(DescribeResult(SPI_UNKNOWN_FORMAT), "SPI_UNKNOWN_FORMAT (2): not an archive of this kind");
    EXPECT_EQ(DescribeResult(SPI_FILE_READ_ERROR), "SPI_FILE_READ_ERROR (6): cannot read the archive file");
    EXPECT_EQ(DescribeResult(SPI_NO_MEMORY), "SPI_NO_MEMORY (4): out of memory");
    EXPECT_EQ(DescribeResult(SPI_NO_FUNCTION), "SPI_NO_FUNCTION (-1): not supported by the plug-in");
    // A code outside the interface still gets a text that carries its number.
    EXPECT_EQ(DescribeResult(3), "result code 3, which the interface does not define");
}

// ---- the wide form ------------------------------------------------------------

std::u16string Repeated(const std::u16string &piece, size_t times)
{
    // Pieces are added whole, so a surrogate pair of two units stays together.
    std::u16string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The label identifies a case in failure output, where a UTF-16 string would be hard to read.
struct WideSafeNameCase {
    const char *what;
    std::u16string entryName;
    std::u16string safeName;
};

void PrintTo(const WideSafeNameCase &c, std::ostream *out) { *out << c.what; }

class SafeWideFileNameTest : public testing::TestWithParam<WideSafeNameCase> {};

TEST_P(SafeWideFileNameTest, AppliesTheRulesToCharactersAndKeepsEveryOtherCharacter)
{
    const WideSafeNameCase &c = GetParam();
    const std::u16string safe = SafeFileName(CharactersOfUtf16(c.entryName), 4660);
    // The UTF-8 comparison gives a readable message. It cannot stand alone: Utf8FromUtf16 turns
    // every unpaired surrogate into U+FFFD, so different names could look equal, and the units
    // themselves are compared next.
    EXPECT_EQ(Utf8FromUtf16(safe), Utf8FromUtf16(c.safeName));
    EXPECT_EQ(safe, c.safeName);
}

// The limit of 200 counts UTF-8 bytes although the names are UTF-16. So 150 two-byte letters are
// cut to 100; 49 surrogate pairs and one letter make 196 + 1 = 197, and another pair would end at
// 201. A percent sign counts as the three bytes of %25, so it does not fit behind 198 letters.
// Superscript digits make a device name after COM and LPT, not after CON, and full-width letters
// make none.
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

TEST(TakeUniqueFileName, NamesEqualOnceUpperCasedGetNumbered)
{
    UniqueFileNames taken;
    ExpectNamesTaken(&taken, {
        {u"caf\u00E9.txt", u"caf\u00E9.txt"},
        {u"CAF\u00C9.TXT", u"CAF\u00C9~2.TXT"},
        {u"\uFF21.txt", u"\uFF21.txt"},  // full-width A and a
        {u"\uFF41.txt", u"\uFF41~2.txt"},
        {u"\u03A3", u"\u03A3"},  // capital, small and final sigma
        {u"\u03C3", u"\u03C3~2"},
        {u"\u03C2", u"\u03C2~3"},
        // The Kelvin sign upper-cases to itself, as k does not to it: two names.
        {u"k.txt", u"k.txt"},
        {u"\u212A.txt", u"\u212A.txt"},
        {u".profile", u".profile"},
        {u".PROFILE", u".PROFILE~2"},
    });
}

TEST(TakeUniqueFileName, SkipsNumbersRealNamesTookBeforeAndAfterNumberingBegan)
{
    UniqueFileNames taken;
    EXPECT_TRUE(taken.Reserve(u"a~3.txt"));     // a stored name that looks numbered, before any collision
    EXPECT_FALSE(taken.Reserve(u"A~3.TXT"));
    ExpectNamesTaken(&taken, {
        {u"a.txt", u"a.txt"},
        {u"a.txt", u"a~2.txt"},
        {u"A.TXT", u"A~4.TXT"},      // ~3 is taken, in any case
        {u"a~5.txt", u"a~5.txt"},     // a real name after numbering began
        {u"a.txt", u"a~6.txt"},
        {u"a~6.txt", u"a~6~2.txt"},   // a real name a number took first
        {u"a", u"a"},                 // another extension is another name
        {u"a", u"a~2"},
        {u"a.txt.", u"a.txt."},       // the extension is "."
        {u"a.txt.", u"a.txt~2."},
        {u"a.txt", u"a~7.txt"},
    });
}

// The plain rule, one number after another from 2, as the oracle for the
// remembered numbers: the same names for a long mix of colliding names,
// numbered-looking real names and other letter cases.
std::u16string ProbedUniqueName(const std::u16string &name, std::set<std::u16string> *taken)
{
    const auto folded = [](std::u16string text) {
        for (char16_t &unit : text)
            unit = UpcaseUnit(unit);
        return text;
    };
    std::u16string candidate = name;
    const size_t dot = name.rfind(u'.');
    const size_t stemEnd = dot == std::u16string::npos || dot == 0 ? name.size() : dot;
    for (unsigned suffix = 2; taken->count(folded(candidate)) != 0; ++suffix) {
        const std::string number = "~" + std::to_string(suffix);
        candidate = name.substr(0, stemEnd) + std::u16string(number.begin(), number.end()) + name.substr(stemEnd);
    }
    taken->insert(folded(candidate));
    return candidate;
}

TEST(TakeUniqueFileName, GivesWhatProbingEveryNumberGives)
{
    const std::u16string stems[] = {u"x", u"X", u"x~2", u"x~3", u"x~12", u"x~2~2", u"", u".x", u"x~"};
    const std::u16string extensions[] = {u".bin", u".BIN", u"", u"."};
    UniqueFileNames fast;
    std::set<std::u16string> probed;
    uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1103515245u + 12345u;
        const std::u16string name = stems[(state >> 8) % 9] + extensions[(state >> 20) % 4];
        ASSERT_EQ(Utf8FromUtf16(TakeUniqueFileName(name, &fast)), Utf8FromUtf16(ProbedUniqueName(name, &probed)))
            << "name " << i << ": " << Utf8FromUtf16(name);
    }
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
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading,
    // and nothing has to be released.
    const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlUpcaseUnicodeChar");
    // The step through void (*)() is the form that compilers which warn about casts between unlike
    // function types accept.
    const auto upcase = reinterpret_cast<UpcaseFn>(reinterpret_cast<void (*)()>(found));
    ASSERT_NE(upcase, nullptr);
    int folded = 0;
    // The counter is wider than a unit: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const char16_t system = static_cast<char16_t>(upcase(static_cast<WCHAR>(unit)));
        // Adds one for each unit that the system's table changes.
        folded += system != unit;
        // Both sides go through UpcaseUnit, so the host may fold more than the system does, which
        // merely costs a number in a name. Folding less fails here. Where the system leaves a unit
        // unchanged, the two sides are equal by themselves.
        ASSERT_EQ(static_cast<unsigned>(UpcaseUnit(static_cast<char16_t>(unit))),
                  static_cast<unsigned>(UpcaseUnit(system)))
            << std::hex << "unit " << unit << ", the system's upper case " << static_cast<unsigned>(system);
    }
    // A table that changed nothing would pass the loop without testing anything.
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

// The two outputs differ in what they let through: JSON keeps U+202E as UTF-8, while the printable
// form escapes it, because it would reverse the order of the text shown on a terminal.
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
    // The units of the previous conversion are still in the variable, so the check that follows
    // shows that an empty input clears it.
    EXPECT_TRUE(Utf16FromUtf8("", &units));
    EXPECT_EQ(units, u"");
    // In order: a continuation byte alone, a lead byte alone, overlong forms of NUL and of the
    // slash, an encoded surrogate, 0x110000 just above the last code point, a five-byte form, a
    // sequence cut short after a good letter, and a byte that UTF-8 does not use.
    for (const std::string bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xF8\x88\x80\x80\x80", "a\xE3\x83", "\xFF"}) {
        SCOPED_TRACE(PrintableName(bad));
        EXPECT_FALSE(Utf16FromUtf8(bad, &units));
    }
    // No UTF-8 holds an unpaired surrogate: it becomes U+FFFD.
    EXPECT_EQ(Utf8FromUtf16(u"a\xD800" u"b\xDC00"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
