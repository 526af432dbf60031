// The two code pages, both ways: the names that come back exactly, the ones
// that cannot, and every unit's spelling. Under Wine also against the
// system's own MultiByteToWideChar and WideCharToMultiByte.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "base/code_pages.h"

namespace {

// One unit per byte is room enough, as a byte or a pair makes a single unit. The string is then
// cut to the count returned: the 8 bytes of the kanji case leave 6 units.
std::u16string Converted(CodePage page, const std::string &bytes)
{
    std::u16string units(bytes.size(), u'\0');
    units.resize(CodePageToUtf16(page, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &units[0],
                                 units.size()));
    return units;
}

struct NameCase {
    const char *what;
    CodePage page;
    std::string bytes;
    std::u16string units;  // what the bytes convert to
    bool exact;            // and whether they come back as they were
};

// Checks the plain conversion, which gives units even for broken input, against the exact one,
// which gives a result only if the bytes can be had back from it. The pair 87 90 shows the
// difference: it converts to ≒, but ≒ is spelled 81 E0, so the exact form refuses it.
TEST(CodePagesTest, NamesConvertAsWindowsConvertsThem)
{
    // Broken pairs become the middle dot, whose own spelling is 81 45, so they cannot come back.
    // The case with a NUL passes its length, because a plain literal would end at the NUL.
    const NameCase cases[] = {
        {"kanji", CodePage::Japanese, "\x89\xE6\x91\x9C.txt", u"画像.txt", true},
        {"a second byte 0x5C", CodePage::Japanese, "\x95\x5C\\a", u"表\\a", true},
        {"half-width kana", CodePage::Japanese, "\xB1\xB2", u"ｱｲ", true},
        {"the middle dot itself", CodePage::Japanese, "\x81\x45", u"・", true},
        {"a broken pair", CodePage::Japanese, "\x81\x20z", u"・z", false},
        {"a lead byte at the end", CodePage::Japanese, "a\x81", u"a・", false},
        {"a lead byte before a NUL", CodePage::Japanese, std::string("\x81\0", 2), std::u16string(u"・\0", 2), false},
        {"an NEC row that repeats a JIS character", CodePage::Japanese, "\x87\x90", u"≒", false},
        {"an NEC-selected IBM row", CodePage::Japanese, "\xED\x40", u"纊", false},
        {"the IBM row Windows writes", CodePage::Japanese, "\xFA\x5C", u"纊", true},
        {"western letters", CodePage::Western, "caf\xE9", u"café", true},
        {"a byte with no character", CodePage::Western, "\x81", u"\u0081", true},
        {"the euro sign", CodePage::Western, "\x80", u"€", true},
        {"a 932 lead byte in 1252", CodePage::Western, "\x89\xE6", u"\u2030æ", true},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Converted(c.page, c.bytes), c.units);
        // Must be empty for the inexact cases, though their plain conversion has just succeeded.
        const std::optional<std::u16string> exact = ExactUtf16OfCodePage(c.page, c.bytes);
        EXPECT_EQ(exact.has_value(), c.exact);
        if (exact) {
            EXPECT_EQ(*exact, c.units);
        }
    }
}

// The opposite direction: a character with several byte forms gets one fixed spelling, and text
// holding a character the page lacks gives no result at all, not a partial or substituted one.
TEST(CodePagesTest, TextWithoutASpellingIsRefused)
{
    EXPECT_EQ(ExactCodePageOfUtf16(CodePage::Japanese, u"画像.txt"), std::optional<std::string>("\x89\xE6\x91\x9C.txt"));
    // ED 40 converts to this character too, but FA 5C is the spelling chosen, which is why the
    // test above expects ED 40 to be inexact.
    EXPECT_EQ(ExactCodePageOfUtf16(CodePage::Japanese, u"纊"), std::optional<std::string>("\xFA\x5C"));
    EXPECT_EQ(ExactCodePageOfUtf16(CodePage::Japanese, u"≒"), std::optional<std::string>("\x81\xE0"));
    EXPECT_EQ(ExactCodePageOfUtf16(CodePage::Western, u"café"), std::optional<std::string>("caf\xE9"));
    // The first three letters have spellings; the é alone makes the whole text fail.
    EXPECT_FALSE(ExactCodePageOfUtf16(CodePage::Japanese, u"café"));
    EXPECT_FALSE(ExactCodePageOfUtf16(CodePage::Western, u"画像"));
    EXPECT_FALSE(ExactCodePageOfUtf16(CodePage::Japanese, u"\U0001F600"));  // beyond the BMP: a surrogate pair
    EXPECT_FALSE(ExactCodePageOfUtf16(CodePage::Western, u"\U0001F600"));
}

// Goes through all 65,536 units, surrogates included, and skips those without a spelling. For the
// rest the bytes must convert back to the same unit, so no two units can share a spelling.
TEST(CodePagesTest, EverySpellingConvertsBackToItsUnit)
{
    for (const CodePage page : {CodePage::Western, CodePage::Japanese}) {
        int spelled = 0;
        // The counter is wider than a unit, since a 16-bit one would wrap to 0 and never reach the
        // bound.
        for (uint32_t unit = 0; unit < 0x10000; ++unit) {
            uint8_t bytes[2];
            const size_t count = Utf16UnitToCodePage(page, static_cast<char16_t>(unit), bytes);
            if (count == 0)
                continue;
            ++spelled;
            // Room for two units, so that a spelling read as two characters shows up as a wrong
            // count.
            char16_t back[2];
            ASSERT_EQ(CodePageToUtf16(page, bytes, count, back, 2), 1u) << unit;
            ASSERT_EQ(back[0], unit);
            // Holds both ways: a two-byte spelling starts with a lead byte, and a one-byte
            // spelling is never a lead byte by itself.
            ASSERT_EQ(count == 2, IsLeadByte(page, bytes[0])) << unit;
        }
        // 1252 spells each of its 256 bytes' units; 932 its 7,000-odd characters.
        if (page == CodePage::Western)
            EXPECT_EQ(spelled, 256);
        else
            EXPECT_GT(spelled, 7000);
    }
}

#if defined(_WIN32)
// Wine 8.0 showed these; Windows itself was not tried.
UINT SystemCodePage(CodePage page) { return static_cast<UINT>(page); }

TEST(CodePagesTest, EveryByteAndPairConvertsAsTheSystemConverts)
{
    for (const CodePage page : {CodePage::Western, CodePage::Japanese}) {
        for (int first = 1; first < 256; ++first) {
            // The value 256 stands for no second byte. The western page starts there and so tries
            // single bytes only; the Japanese page tries all 256 second bytes, NUL included, and
            // then the first byte alone.
            for (int second = page == CodePage::Japanese ? 0 : 256; second < 256; ++second) {
                std::string bytes(1, static_cast<char>(first));
                if (second < 256)
                    bytes += static_cast<char>(second);
                wchar_t system[4] = {};
                // With no flags set, invalid bytes are converted to a substitute instead of
                // failing the call, which is the behaviour compared here. As the length is passed,
                // no terminating NUL is added to the count.
                const int made = MultiByteToWideChar(SystemCodePage(page), 0, bytes.data(),
                                                     static_cast<int>(bytes.size()), system, 4);
                const std::u16string ours = Converted(page, bytes);
                // wchar_t is 16 bits on Windows, so the units copy across one for one.
                ASSERT_EQ(std::u16string(system, system + made), ours) << first << " " << second;
            }
        }
    }
}

TEST(CodePagesTest, EveryUnitIsSpelledAsTheSystemSpellsIt)
{
    for (const CodePage page : {CodePage::Western, CodePage::Japanese}) {
        for (uint32_t unit = 1; unit < 0x10000; ++unit) {
            // Half of a surrogate pair is no character by itself, so the system's answer for one
            // is not compared.
            if (unit >= 0xD800 && unit <= 0xDFFF)
                continue;
            const wchar_t wide = static_cast<wchar_t>(unit);
            char system[4] = {};
            BOOL usedDefault = FALSE;
            // Without this flag the system may put a similar character in place of a missing one,
            // which would look like a spelling where ours reports none.
            const int made = WideCharToMultiByte(SystemCodePage(page), WC_NO_BEST_FIT_CHARS, &wide, 1, system, 4,
                                                 nullptr, &usedDefault);
            uint8_t ours[2];
            const size_t count = Utf16UnitToCodePage(page, static_cast<char16_t>(unit), ours);
            // A substituted default character also comes back as output, so the count alone cannot
            // tell it from a real spelling; usedDefault can.
            if (usedDefault || made <= 0)
                ASSERT_EQ(count, 0u) << std::hex << unit;
            else
                ASSERT_EQ(std::string(system, made), std::string(reinterpret_cast<char *>(ours), count))
                    << std::hex << unit;
        }
    }
}
#endif

}  // namespace
