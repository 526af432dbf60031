// Stored names from the fuzzer: where the file-name part and the extension
// lie, and the filename the host sees, under a single-byte code page and
// under 932.

#include <cstring>
#include <string>

#include "archive/entry_name.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/reference_model.h"
#include "platform/emulation_control.h"
#include "platform/platform.h"
#include "plugin/zelpine.h"

namespace {

// A NUL within capacity bytes; the string before it.
std::string TerminatedWithin(const char *field, size_t capacity, const char *what)
{
    const void *nul = std::memchr(field, 0, capacity);
    Require(nul != nullptr, what);
    return std::string(field, static_cast<const char *>(nul));
}

// No separator outside a double-byte character, and no lead byte left alone at the end.
void CheckCharacters(const std::string &text, bool codePage932, const char *what)
{
    const std::vector<std::string> characters = ModelCharacters(text, codePage932);
    for (const std::string &character : characters)
        Require(character != "/" && character != "\\", what);
    if (!characters.empty() && characters.back().size() == 1)
        Require(!ModelIsLeadByte(static_cast<uint8_t>(characters.back()[0]), codePage932), what);
}

// Where the parts of the name lie: the file-name part a tail of the stored
// name without a separator, the extension empty or from its last dot.
void CheckParts(const std::string &storedName, const StoredNameParts &parts, bool codePage932)
{
    const char *begin = storedName.c_str();
    Require(parts.fileName >= begin && parts.fileName <= parts.baseEnd && parts.baseEnd <= parts.end &&
                parts.end == begin + storedName.size(),
            "the name's parts do not lie in order within it");
    const std::string fileName(parts.fileName, parts.end);
    const std::string extension(parts.baseEnd, parts.end);
    // (Uncut, it may still end with a lone lead byte, which the cut drops.)
    for (const std::string &character : ModelCharacters(fileName, codePage932))
        Require(character != "/" && character != "\\", "the file-name part holds a separator");
    Require(extension.empty() || extension[0] == '.', "the extension does not begin with a dot");
    for (const std::string &character : ModelCharacters(extension.empty() ? "" : extension.substr(1), codePage932))
        Require(character != ".", "the extension does not begin at the last dot");
    const ModelNameParts expected = ModelSplitName(storedName, codePage932);
    Require(expected.baseName == std::string(parts.fileName, parts.baseEnd).substr(0, expected.baseName.size()) &&
                expected.extension == extension.substr(0, expected.extension.size()),
            "the parts differ from the model's split");
}

void CheckName(const std::string &storedName, bool codePage932, uint32_t capacity)
{
    const LeadBytes lead = SystemLeadBytes();
    const StoredNameParts parts = FindNameParts(storedName.c_str(), static_cast<uint32_t>(storedName.size()), lead);
    CheckParts(storedName, parts, codePage932);
    for (bool isImage : {false, true}) {
        // Exactly capacity bytes on the heap, so that a write past them shows.
        std::vector<char> filename(capacity, static_cast<char>(0xA5));
        const uint32_t length = ComposeName(parts, isImage, filename.data(), capacity, lead);
        const std::string composed = TerminatedWithin(filename.data(), capacity, "filename has no NUL within its field");
        Require(length == composed.size(), "the composed length is not the filename's");
        CheckCharacters(composed, codePage932, "the filename holds a separator or ends with a lone lead byte");
        if (isImage && capacity > 4)
            Require(composed.size() >= 4 && composed.compare(composed.size() - 4, 4, ".BMP") == 0,
                    "an image's filename does not end in .BMP");
        Require(composed == ModelComposeName(storedName, isImage, codePage932, capacity),
                "the filename differs from the model's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A name field holds at most 259 bytes before its NUL.
    const size_t nameLength = strnlen(reinterpret_cast<const char *>(data), size < 259 ? size : 259);
    const std::string storedName(reinterpret_cast<const char *>(data), nameLength);
    // The record's field, and a smaller one from the input for the cuts.
    const uint32_t smallerCapacity = 1 + static_cast<uint32_t>(size % 199);
    for (bool codePage932 : {false, true}) {
        PlatformSetAnsiCodePage(codePage932 ? 932 : 1252);
        CheckName(storedName, codePage932, sizeof(fileInfo::filename));
        CheckName(storedName, codePage932, smallerCapacity);
    }
    PlatformSetAnsiCodePage(1252);
    return 0;
}
