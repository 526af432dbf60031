/*
 * Turns entry names and plug-in result codes into text. The byte functions escape one byte at a
 * time and produce plain ASCII, while the wide ones step through UTF-16 a character at a time and
 * write UTF-8. Both JSON writers share the same short escapes and fall back to hex digits where
 * there is none. Nothing here prints or keeps state.
 */
#include "tools/host/host_text.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "plugin/zelpine.h"
#include "tools/text/file_names.h"
#include "tools/text/utf_strings.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexByte(uint8_t byte)
{
    // The braces build a string from the two characters, high digit first: 0x8A gives "8A".
    return std::string{kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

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
            out += "\\u00" + HexByte(byte);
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
        // Doubling the backslash keeps the output unambiguous: a name that really contains \x41 is
        // shown as \\x41 and cannot be taken for an escaped byte.
        if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte >= 0x7F)
            out += "\\x" + HexByte(byte);
        else
            out += c;
    }
    return out;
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
    // An unknown code keeps its number, so the message still tells what the plug-in answered.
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
    return "\\u" + HexByte(static_cast<uint8_t>(character >> 8)) + HexByte(static_cast<uint8_t>(character));
}

}  // namespace

std::string WideJsonString(const std::u16string &name)
{
    std::string out = "\"";
    // The loop has no increment because NextCharacter moves i itself.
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
