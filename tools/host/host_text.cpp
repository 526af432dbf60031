#include "tools/host/host_text.h"

#include <cstring>

#include "plugin/zelpine.h"

namespace {

constexpr size_t kLongestSafeName = 200;
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexByte(uint8_t byte)
{
    return std::string{kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

bool IsReservedCharacter(uint8_t byte)
{
    return byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", byte) != nullptr;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpper(const std::string &text)
{
    std::string upper = text;
    for (char &c : upper)
        c = AsciiUpper(c);
    return upper;
}

// stem: what comes before the first dot, upper-cased. Spaces after a device
// name still name the device: Wine 8.0 opened "NUL .txt" and "PRN .x" as
// devices.
bool IsDeviceStem(std::string stem)
{
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
}

bool IsDeviceName(const std::string &name) { return IsDeviceStem(AsciiUpper(name.substr(0, name.find('.')))); }

bool OnlyDotsAndSpaces(const std::string &name)
{
    return name.find_first_not_of(". ") == std::string::npos;
}

}  // namespace

std::string JsonString(const std::string &bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F)
                out += "\\u00" + HexByte(byte);
            else
                out += c;
        }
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
            out += "\\x" + HexByte(byte);
        else
            out += c;
    }
    return out;
}

std::string SafeFileName(const std::string &entryName, uint32_t position)
{
    if (OnlyDotsAndSpaces(entryName))
        return "entry-" + std::to_string(position);

    std::string safe;
    for (const char c : entryName) {
        const uint8_t byte = static_cast<uint8_t>(c);
        std::string piece;
        if (c == '%' || byte >= 0x80)
            piece = "%" + HexByte(byte);
        else if (IsReservedCharacter(byte))
            piece = "_";
        else
            piece = std::string(1, c);
        if (safe.size() + piece.size() > kLongestSafeName)
            break;
        safe += piece;
    }
    for (size_t end = safe.size(); end-- > 0 && (safe[end] == '.' || safe[end] == ' ');)
        safe[end] = '_';
    if (IsDeviceName(safe))
        safe.insert(0, "_");
    return safe;
}

std::string TakeUniqueName(const std::string &name, std::set<std::string> *taken)
{
    std::string candidate = name;
    const size_t dot = name.rfind('.');
    const size_t stemEnd = dot == std::string::npos || dot == 0 ? name.size() : dot;
    for (unsigned suffix = 2; taken->count(AsciiUpper(candidate)) != 0; ++suffix)
        candidate = name.substr(0, stemEnd) + "~" + std::to_string(suffix) + name.substr(stemEnd);
    taken->insert(AsciiUpper(candidate));
    return candidate;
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
