#include "tools/host/host_text.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "plugin/zelpine.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/hex.h"
#include "roundtrip/text/utf_strings.h"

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
    return "\\u" + UpperHexByte(static_cast<uint8_t>(character >> 8)) + UpperHexByte(static_cast<uint8_t>(character));
}

}  // namespace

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
