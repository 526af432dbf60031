// MultiByteToWideChar(CP_ACP, 0, ...) and lstrlenW on cases worth naming.
// Natively they run against platform/emulation.cpp, each under the code page
// it names; under Wine against the kernel, each case under the code page the
// run's locale gave (the others are skipped). Every expected unit is what
// Wine 8.0 (Debian 8.0~repack-4) gave for the same bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/emulation_control.h"
#endif

using namespace std::string_literals;

namespace {

// Natively the emulated system takes the code page; under Windows the
// system has its own, and only its cases run.
bool UnderCodePage(unsigned codePage)
{
#if defined(_WIN32)
    return GetACP() == codePage;
#else
    PlatformSetAnsiCodePage(codePage);
    return true;
#endif
}

std::string Hex(const std::u16string &units)
{
    std::string text;
    for (char16_t unit : units) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%s%04x", text.empty() ? "" : " ", static_cast<unsigned>(unit));
        text += digits;
    }
    return text;
}

std::u16string UnitsOf(const WCHAR *units, int count)
{
    std::u16string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char16_t>(units[i]);
    return text;
}

constexpr DWORD kUntouchedError = 0x5A5A;
constexpr WCHAR kUnwritten = static_cast<WCHAR>(0xFFFF);

class AnsiTest : public testing::Test {
protected:
#if !defined(_WIN32)
    void TearDown() override { PlatformSetAnsiCodePage(1252); }
#endif
};

struct Conversion {
    const char *name;
    unsigned codePage;
    std::string bytes;
    int count;             // -1: up to and with the NUL
    std::u16string units;  // the NUL's unit included when count is -1
};

void PrintTo(const Conversion &c, std::ostream *out) { *out << c.name; }

class AnsiConversionTest : public AnsiTest, public testing::WithParamInterface<Conversion> {};

const Conversion kConversions[] = {
    {"Ascii1252", 1252, "Zel Pine.dat"s, -1, u"Zel Pine.dat\0"s},
    {"EAcute", 1252, "caf\xE9"s, -1, u"caf\u00E9\0"s},
    {"EuroSign", 1252, "\x80"s, -1, u"\u20AC\0"s},
    // Bytes with no character: the C1 control of the same value.
    {"Undefined1252Bytes", 1252, "\x81\x8D\x8F\x90\x9D"s, -1, u"\u0081\u008D\u008F\u0090\u009D\0"s},
    {"Code932PairIsTwoCharactersIn1252", 1252, "\x82\xA0"s, -1, u"\u201A\u00A0\0"s},
    {"CountStopsBeforeTheNul", 1252, "ab"s, 1, u"a"s},
    {"CountedNulIsConverted", 1252, "a\0b"s, 3, u"a\0b"s},

    // A backslash and a tilde stay themselves, not a yen sign and an overline.
    {"Ascii932", 932, "C:\\dir\\~.dat"s, -1, u"C:\\dir\\~.dat\0"s},
    {"Hiragana", 932, "\x82\xA0"s, -1, u"\u3042\0"s},
    {"Katakana", 932, "\x83\x41"s, -1, u"\u30A2\0"s},
    {"Kanji", 932, "\x8A\xBF\x8E\x9A"s, -1, u"\u6F22\u5B57\0"s},
    {"HalfWidthKatakana", 932, "\xB1"s, -1, u"\uFF71\0"s},
    {"UserDefinedArea", 932, "\xF0\x40"s, -1, u"\uE000\0"s},
    // Bytes that are neither characters nor lead bytes.
    {"Undefined932Bytes", 932, "\x80\xA0\xFD\xFE\xFF"s, -1, u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3\0"s},
    // Bytes of the trail range that stand alone: themselves, or half-width.
    {"TrailRangeBytesAlone", 932, "\x40\xA1\x7E"s, -1, u"\u0040\uFF61\u007E\0"s},
    {"LoneLeadByteBeforeTheNul", 932, "a\x82"s, -1, u"a\u30FB\0"s},
    {"LeadByteAtTheEndOfTheCount", 932, "\x82\xA0"s, 1, u"\u30FB"s},
    {"LeadByteBeforeACountedNul", 932, "\x82\0"s, 2, u"\u30FB\0"s},
    // A lead byte takes the byte after it even when that is no trail byte.
    {"BrokenPairWithASpace", 932, "\x82 A"s, -1, u"\u30FB" u"A\0"s},
    {"BrokenPairWith7F", 932, "\x81\x7F"s, -1, u"\u30FB\0"s},
    {"UndefinedPair", 932, "\x85\x40"s, -1, u"\u30FB\0"s},
    {"TwoLeadBytesMakeOnePair", 932, "\x81\x81"s, -1, u"\uFF1D\0"s},
    {"ThreeLeadBytes", 932, "\x81\x81\x81"s, -1, u"\uFF1D\u30FB\0"s},
};

TEST_P(AnsiConversionTest, GivesTheUnitsWineGives)
{
    const Conversion &c = GetParam();
    if (!UnderCodePage(c.codePage))
        GTEST_SKIP() << "the system's code page is not " << c.codePage;
    // A counted string is followed by a trail byte and a NUL that its
    // conversion must never reach.
    const std::string source = c.count < 0 ? c.bytes : c.bytes + "\x40";
    SetLastError(kUntouchedError);
    const int size = MultiByteToWideChar(CP_ACP, 0, source.c_str(), c.count, nullptr, 0);
    EXPECT_EQ(size, static_cast<int>(c.units.size()));
    std::vector<WCHAR> buffer(c.units.size() + 2, kUnwritten);
    const int converted = MultiByteToWideChar(CP_ACP, 0, source.c_str(), c.count, buffer.data(),
                                              static_cast<int>(buffer.size()));
    ASSERT_EQ(converted, static_cast<int>(c.units.size()));
    EXPECT_EQ(Hex(UnitsOf(buffer.data(), converted)), Hex(c.units));
    EXPECT_EQ(buffer[c.units.size()], kUnwritten) << "a unit written past the string's";
    EXPECT_EQ(GetLastError(), kUntouchedError) << "success changed the last error";
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiConversionTest, testing::ValuesIn(kConversions),
                         [](const testing::TestParamInfo<Conversion> &param) { return param.param.name; });

// The field a name goes into: 200 units, for names of at most 199 bytes.
// The most units such a name makes: a byte each (a lead byte left alone at
// the end included), and the NUL.
TEST_F(AnsiTest, ANameOf199BytesFillsAFieldOf200AndNoLess)
{
    const std::string name = std::string(198, 'n') + "\x82";
    for (unsigned codePage : {1252u, 932u}) {
        if (!UnderCodePage(codePage))
            continue;
        SCOPED_TRACE(codePage);
        std::vector<WCHAR> field(201, kUnwritten);
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, field.data(), 200), 200);
        EXPECT_EQ(field[197], static_cast<WCHAR>('n'));
        EXPECT_EQ(field[198], static_cast<WCHAR>(codePage == 932 ? 0x30FB : 0x201A));
        EXPECT_EQ(field[199], static_cast<WCHAR>(0));
        EXPECT_EQ(field[200], kUnwritten) << "a unit written past the field";

        std::vector<WCHAR> small(200, kUnwritten);
        SetLastError(kUntouchedError);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, small.data(), 199), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(small[199], kUnwritten) << "a unit written past the buffer";
    }
}

TEST_F(AnsiTest, TheSizeQueryWritesNothing)
{
    WCHAR buffer[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    SetLastError(kUntouchedError);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "name.dat", -1, nullptr, 0), 9);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "name.dat", -1, buffer, 0), 9);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "name.dat", 4, buffer, 0), 4);
    EXPECT_EQ(buffer[0], kUnwritten);
    EXPECT_EQ(GetLastError(), kUntouchedError);
}

TEST_F(AnsiTest, ABufferTooSmallFailsHoldingTheUnitsThatFit)
{
    if (!UnderCodePage(932))
        GTEST_SKIP() << "the system's code page is not 932";
    // Two pairs and the NUL: three units.
    const char *text = "\x82\xA0\x82\xA2";
    WCHAR buffer[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 3), 3);
    EXPECT_EQ(Hex(UnitsOf(buffer, 4)), Hex(u"\u3042\u3044\0\uFFFF"s));
    for (WCHAR &unit : buffer)
        unit = kUnwritten;
    SetLastError(kUntouchedError);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // What Wine 8.0 leaves in the buffer: the units that fit.
    EXPECT_EQ(Hex(UnitsOf(buffer, 4)), Hex(u"\u3042\u3044\uFFFF\uFFFF"s));
}

TEST_F(AnsiTest, BadArgumentsFailAndWriteNothing)
{
    struct Call {
        const char *what;
        const char *source;
        int count;
        bool buffer;
        int capacity;
    };
    const Call calls[] = {
        {"no bytes", "ab", 0, true, 4},
        {"no source", nullptr, -1, true, 4},
        {"no buffer for 4 units", "ab", -1, false, 4},
        {"a buffer of -1 units", "ab", -1, true, -1},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        WCHAR buffer[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
        SetLastError(kUntouchedError);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, call.source, call.count, call.buffer ? buffer : nullptr,
                                      call.capacity),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(buffer[0], kUnwritten);
    }
}

#if !defined(_WIN32)
// Where the emulation stops: Wine 8.0 converts "ab" with each of these, the
// emulation refuses them rather than convert under rules it does not have.
TEST_F(AnsiTest, EmulationRefusesOtherCodePagesAndFlags)
{
    const UINT MB_PRECOMPOSED = 1;
    const UINT CP_UTF8 = 65001;
    WCHAR buffer[4];
    for (UINT codePage : {CP_UTF8, 1252u, 932u}) {
        SetLastError(kUntouchedError);
        EXPECT_EQ(MultiByteToWideChar(codePage, 0, "ab", -1, buffer, 4), 0) << codePage;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(kUntouchedError);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "ab", -1, buffer, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
#endif

TEST(WideStringTest, LstrlenWCountsUnitsToTheNul)
{
    const WCHAR empty[] = {0};
    const WCHAR name[] = {'a', 0x30A2, 'b', 0, 'c', 0};
    // U+20BB7 as its surrogate pair: two units.
    const WCHAR beyond[] = {0xD842, 0xDFB7, 0};
    EXPECT_EQ(lstrlenW(empty), 0);
    EXPECT_EQ(lstrlenW(name), 3);
    EXPECT_EQ(lstrlenW(beyond), 2);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
