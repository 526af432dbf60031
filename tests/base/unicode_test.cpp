// UTF-8 and UTF-16, a character at a time.

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace {

std::string Utf8Of(uint32_t character)
{
    char bytes[4];
    return std::string(bytes, EncodeUtf8(character, bytes));
}

TEST(UnicodeTest, EveryCharacterComesBackThroughBothForms)
{
    for (uint32_t character = 0; character <= kLargestCharacter; ++character) {
        if (IsSurrogate(character))
            continue;
        const std::string bytes = Utf8Of(character);
        ASSERT_EQ(bytes.size(), Utf8Length(character));
        size_t at = 0;
        uint32_t decoded = 0;
        ASSERT_TRUE(NextUtf8Character(bytes.data(), bytes.size(), &at, &decoded)) << character;
        ASSERT_EQ(decoded, character);
        ASSERT_EQ(at, bytes.size());

        char16_t units[2] = {};
        const size_t count = EncodeUtf16(character, units);
        ASSERT_EQ(count, character < 0x10000 ? 1u : 2u);
        size_t i = 0;
        ASSERT_EQ(NextUtf16Character(units, count, &i), character);
        ASSERT_EQ(i, count);
    }
}

TEST(UnicodeTest, IllFormedUtf8IsRefusedWithoutMoving)
{
    const char *const cases[] = {
        "\x80",              // a continuation byte alone
        "\xC0\xAF",          // an overlong '/'
        "\xC1\xBF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xF0\x80\x80\xAF",  // overlong
        "\xED\xA0\x80",      // a surrogate, U+D800
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF5\x80\x80\x80",  // no such lead byte
        "\xE3\x81",          // cut short
        "\xE3\x41\x81",      // a continuation missing
    };
    for (const char *text : cases) {
        const std::string bytes = text;
        size_t at = 0;
        uint32_t character = 0;
        EXPECT_FALSE(NextUtf8Character(bytes.data(), bytes.size(), &at, &character)) << bytes;
        EXPECT_EQ(at, 0u) << bytes;
    }
}

TEST(UnicodeTest, AnUnpairedSurrogateStandsForItself)
{
    const char16_t lone[] = {0xD83D, u'a', 0xDE00};
    size_t i = 0;
    EXPECT_EQ(NextUtf16Character(lone, 3, &i), 0xD83Du);
    EXPECT_EQ(NextUtf16Character(lone, 3, &i), uint32_t{'a'});
    EXPECT_EQ(NextUtf16Character(lone, 3, &i), 0xDE00u);
    // A high surrogate at the end of the count is not paired with what lies beyond.
    const char16_t pair[] = {0xD83D, 0xDE00};
    i = 0;
    EXPECT_EQ(NextUtf16Character(pair, 1, &i), 0xD83Du);
    i = 0;
    EXPECT_EQ(NextUtf16Character(pair, 2, &i), 0x1F600u);
}

}  // namespace
