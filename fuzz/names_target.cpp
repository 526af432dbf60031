// Stored names from the fuzzer: the split into base name and extension and
// the filename the host sees, under a single-byte code page and under 932.

#include <cstring>
#include <string>

#include "archive/directory_loader.h"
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

void CheckName(const std::string &storedName, bool codePage932, uint32_t capacity)
{
    EntryNameParts parts;
    std::memset(&parts, 0xA5, sizeof parts);
    SplitEntryName(storedName.c_str(), &parts);
    const ModelNameParts expected = ModelSplitName(storedName, codePage932);
    const std::string baseName = TerminatedWithin(parts.baseName, sizeof parts.baseName, "base name has no NUL");
    const std::string extension = TerminatedWithin(parts.extension, sizeof parts.extension, "extension has no NUL");
    Require(baseName.size() <= 255 && extension.size() <= 255, "a name part is longer than 255 bytes");
    Require(extension.empty() || extension[0] == '.', "the extension does not begin with a dot");
    CheckCharacters(baseName, codePage932, "the base name holds a separator or ends with a lone lead byte");
    CheckCharacters(extension, codePage932, "the extension holds a separator or ends with a lone lead byte");
    Require(baseName == expected.baseName, "the base name differs from the model's");
    Require(extension == expected.extension, "the extension differs from the model's");

    for (bool isImage : {false, true}) {
        // Exactly capacity bytes on the heap, so that a write past them shows.
        std::vector<char> filename(capacity, static_cast<char>(0xA5));
        ComposeEntryFileName(storedName.c_str(), isImage, filename.data(), capacity);
        const std::string composed = TerminatedWithin(filename.data(), capacity, "filename has no NUL within its field");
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
