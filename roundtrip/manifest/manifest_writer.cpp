#include "roundtrip/manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "roundtrip/text/hex.h"
#include "roundtrip/text/utf_strings.h"

using nlohmann::json;

namespace {

const char *WrittenName(Written written)
{
    switch (written) {
    case Written::Picture:
        return "picture";
    case Written::Missing:
        return "missing";
    case Written::Bytes:
        break;
    }
    return "bytes";
}

// The stored name as UTF-8 when the code page spells it exactly.
bool NameAsText(CodePage page, const std::string &stored, std::string *text)
{
    const std::optional<std::u16string> units = ExactUtf16OfCodePage(page, stored);
    if (!units)
        return false;
    *text = Utf8FromUtf16(*units);
    return true;
}

// Names are converted, so no invalid UTF-8 can occur; never throw on it.
std::string Dump(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Written a member at a time, one entry a line: no tree of the whole
// document is held, and the file reads well with a pager or grep.
std::string ManifestHeadJson(const Manifest &manifest)
{
    std::string out = "{\n";
    auto member = [&](const char *key, const json &value) {
        out += " \"";
        out += key;
        out += "\": " + Dump(value) + ",\n";
    };
    member("format", kManifestFormat);
    if (manifest.unfinished)
        member("unfinished", true);
    member("archive", manifest.archiveName);
    member("codePage", static_cast<int>(manifest.codePage));
    member("pictures", manifest.bmpPictures ? "bmp" : "png");
    member("fileSize", manifest.fileSize);
    member("directoryEnd", manifest.directoryEnd);
    member("sha256", manifest.archiveSha256);
    member("directorySha256", manifest.directorySha256);
    member("kept", json{{"file", kKeptName}, {"size", manifest.keptSize}, {"sha256", manifest.keptSha256}});
    out += " \"entries\": [\n";
    return out;
}

std::string ManifestEntryJson(CodePage page, const ManifestEntry &entry, bool last)
{
    json item;
    const std::string stored = entry.nameField.substr(0, entry.nameLength);
    std::string text;
    const bool readable = NameAsText(page, stored, &text);
    if (readable)
        item["name"] = text;
    if (!readable || entry.nameField != stored + std::string(1, '\0'))
        item["nameField"] = HexOfBytes(entry.nameField);
    item["kind"] = entry.image ? "image" : "plain";
    item["written"] = WrittenName(entry.written);
    if (entry.written != Written::Missing) {
        item["file"] = entry.file;
        item["sha256"] = entry.sha256;
    }
    item["offset"] = entry.offset;
    item["size"] = entry.size;
    if (entry.written == Written::Picture) {
        item["pictureSha256"] = entry.pictureSha256;
        item["keptOffset"] = entry.keptOffset;
        if (!entry.fileSha256.empty())
            item["fileSha256"] = entry.fileSha256;
    }
    if (!entry.note.empty())
        item["note"] = entry.note;
    return "  " + Dump(item) + (last ? "\n" : ",\n");
}

std::string ManifestTailJson(const Manifest &manifest)
{
    std::string out = " ],\n \"gaps\": [\n";
    for (size_t g = 0; g < manifest.gaps.size(); ++g) {
        const ManifestGap &gap = manifest.gaps[g];
        out += "  " + Dump(json{{"offset", gap.offset}, {"size", gap.size}, {"keptOffset", gap.keptOffset}}) +
               (g + 1 < manifest.gaps.size() ? ",\n" : "\n");
    }
    out += " ]\n}\n";
    return out;
}

std::string ManifestToJson(const Manifest &manifest)
{
    std::string out = ManifestHeadJson(manifest);
    for (size_t k = 0; k < manifest.entries.size(); ++k)
        out += ManifestEntryJson(manifest.codePage, manifest.entries[k], k + 1 == manifest.entries.size());
    return out + ManifestTailJson(manifest);
}

std::string UnfinishedManifestJson(uint64_t entryCount)
{
    return std::string("{\n \"format\": \"") + kManifestFormat + "\",\n \"unfinished\": true,\n \"entryCount\": " +
           std::to_string(entryCount) + "\n}\n";
}
