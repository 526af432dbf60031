#include "roundtrip/text/json_strings.h"

#include <cstdint>

#include "base/unicode.h"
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

std::string WideJsonString(const std::u16string &name)
{
    std::string out = "\"";
    for (size_t i = 0; i < name.size();) {
        const uint32_t character = NextUtf16Character(name.data(), name.size(), &i);
        // Valid surrogate pairs arrive joined as one character and go out as UTF-8; a value still
        // in the surrogate range is unpaired and has no UTF-8 form.
        if (const char *escape = JsonShortEscape(character))
            out += escape;
        else if (character < 0x20 || (character >= 0x7F && character <= 0x9F) ||
                 (character >= 0xD800 && character <= 0xDFFF))
            out += "\\u" + UpperHexByte(static_cast<uint8_t>(character >> 8)) + UpperHexByte(static_cast<uint8_t>(character));
        else
            AppendUtf8(character, &out);
    }
    return out + "\"";
}
