#include "tools/host/host_text.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "plugin/zelpine.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/hex.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// JSON's two-character escapes, or null for a character that has none.
const char *JsonShortEscape(uint32_t character)
{
    switch (character) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

}  // namespace

std::string JsonString(const std::string &bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (const char *escape = JsonShortEscape(byte))
            out += escape;
        else if (byte < 0x20 || byte >= 0x7F)
            out += "\\u00" + UpperHexByte(byte);
        else
            out += c;
    }
    return out + "\"";
}

std::string PrintableName(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte >= 0x7F)
            out += "\\x" + UpperHexByte(byte);
        else
            out += c;
    }
    return out;
}

namespace {

// The bytes that spell a decoded character in the code page (one for
// ASCII): the name's own bytes, since it converted both ways.
std::string SpelledBytes(const std::optional<CodePage> &page, uint32_t character)
{
    if (character < 0x80 || !page)
        return std::string(1, static_cast<char>(character));
    uint8_t spelled[2];
    const size_t count = Utf16UnitToCodePage(*page, static_cast<char16_t>(character), spelled);
    return std::string(reinterpret_cast<const char *>(spelled), count);
}

}  // namespace

std::string ListedAnsiName(const std::optional<CodePage> &page, const std::string &bytes, bool inCodePage)
{
    std::string out;
    for (const NameCharacter &character : CharactersOfCodePage(page, bytes)) {
        if (character.undecoded) {
            out += "\\x" + UpperHexByte(static_cast<uint8_t>(character.value));
        } else if (character.value == '\\') {
            out += "\\\\";
        } else if (IsEscapedCharacter(character.value)) {
            for (const char byte : SpelledBytes(page, character.value))
                out += "\\x" + UpperHexByte(static_cast<uint8_t>(byte));
        } else if (inCodePage) {
            out += SpelledBytes(page, character.value);
        } else {
            AppendUtf8(character.value, &out);
        }
    }
    return out;
}

std::string DecodedJsonString(const std::optional<CodePage> &page, const std::string &bytes)
{
    std::string out = "\"";
    for (const NameCharacter &character : CharactersOfCodePage(page, bytes)) {
        const uint32_t value = character.undecoded ? 0xFFFD : character.value;
        if (const char *escape = JsonShortEscape(value))
            out += escape;
        else if (value < 0x20 || value >= 0x7F)
            out += "\\u" + UpperHexByte(static_cast<uint8_t>(value >> 8)) + UpperHexByte(static_cast<uint8_t>(value));
        else
            out += static_cast<char>(value);
    }
    return out + "\"";
}


std::string DescribeResult(int32_t code)
{
    switch (code) {
    case SPI_SUCCESS:
        return "SPI_SUCCESS (0): success";
    case SPI_NO_FUNCTION:
        return "SPI_NO_FUNCTION (-1): not supported by the plug-in";
    case SPI_UNKNOWN_FORMAT:
        return "SPI_UNKNOWN_FORMAT (2): not an archive of this kind";
    case SPI_NO_MEMORY:
        return "SPI_NO_MEMORY (4): out of memory";
    case SPI_FILE_READ_ERROR:
        return "SPI_FILE_READ_ERROR (6): cannot read the archive file";
    default:
        return "result code " + std::to_string(code) + ", which the interface does not define";
    }
}

// ---- the wide form -----------------------------------------------------------

namespace {

uint32_t NextCharacter(const std::u16string &units, size_t *i)
{
    return NextUtf16Character(units.data(), units.size(), i);
}

std::string EscapedUnit(uint32_t character)
{
    return "\\u" + UpperHexByte(static_cast<uint8_t>(character >> 8)) + UpperHexByte(static_cast<uint8_t>(character));
}

}  // namespace

std::string WideJsonString(const std::u16string &name)
{
    std::string out = "\"";
    for (size_t i = 0; i < name.size();) {
        const uint32_t character = NextCharacter(name, &i);
        if (const char *escape = JsonShortEscape(character))
            out += escape;
        else if (character < 0x20 || (character >= 0x7F && character <= 0x9F) ||
                 (character >= 0xD800 && character <= 0xDFFF))
            out += EscapedUnit(character);
        else
            AppendUtf8(character, &out);
    }
    return out + "\"";
}

std::string PrintableWideName(const std::u16string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const uint32_t character = NextCharacter(name, &i);
        if (character == '\\')
            out += "\\\\";
        else if (IsEscapedCharacter(character))
            out += EscapedUnit(character);
        else
            AppendUtf8(character, &out);
    }
    return out;
}
