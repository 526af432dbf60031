#include "roundtrip/manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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
    // Both code pages spell ASCII as itself (NUL aside), both ways.
    const auto ascii = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != 0 && byte < 0x80;
    };
    if (std::all_of(stored.begin(), stored.end(), ascii)) {
        *text = stored;
        return true;
    }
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

namespace {

// Appends the string as nlohmann::json writes it, with its quotes: the
// common string of printable ASCII directly (a quote or backslash, as in
// every stored path, after a backslash), any other through the library, so
// that the other escapes and replaced bytes stay the library's.
void AppendJsonString(const std::string &text, std::string *out)
{
    size_t escaped = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80) {
            *out += Dump(text);
            return;
        }
        escaped += c == '"' || c == '\\';
    }
    out->reserve(out->size() + text.size() + escaped + 2);
    *out += '"';
    if (escaped == 0) {
        *out += text;
    } else {
        for (const char c : text) {
            if (c == '"' || c == '\\')
                *out += '\\';
            *out += c;
        }
    }
    *out += '"';
}

// The members of an entry's line, a comma before all but the first.
class LineMembers {
public:
    explicit LineMembers(std::string *out) : out_(*out) {}
    void Text(const char *key, const std::string &value)
    {
        Key(key);
        AppendJsonString(value, &out_);
    }
    void Number(const char *key, uint64_t value)
    {
        Key(key);
        out_ += std::to_string(value);
    }

private:
    void Key(const char *key)
    {
        out_ += first_ ? "\"" : ",\"";
        first_ = false;
        out_ += key;
        out_ += "\":";
    }

    std::string &out_;
    bool first_ = true;
};

}  // namespace

// The line of one entry, written directly (no tree built for it, which made
// an unpack of 110,000 small files spend a tenth of its time on the
// manifest), its members in the library's order, by name.
std::string ManifestEntryJson(CodePage page, const ManifestEntry &entry, bool last)
{
    std::string out;
    AppendManifestEntryJson(page, entry, last, &out);
    return out;
}

void AppendManifestEntryJson(CodePage page, const ManifestEntry &entry, bool last, std::string *line)
{
    const std::string stored = entry.nameField.substr(0, entry.nameLength);
    std::string text;
    const bool readable = NameAsText(page, stored, &text);
    const bool picture = entry.written == Written::Picture;
    const bool written = entry.written != Written::Missing;
    std::string &out = *line;
    out += "  {";
    LineMembers member(&out);
    if (written)
        member.Text("file", entry.file);
    if (picture && !entry.fileSha256.empty())
        member.Text("fileSha256", entry.fileSha256);
    if (picture)
        member.Number("keptOffset", entry.keptOffset);
    member.Text("kind", entry.image ? "image" : "plain");
    if (readable)
        member.Text("name", text);
    // Anything after the name's NUL is kept in the field's bytes.
    const bool onlyNameAndNul = entry.nameField.size() == stored.size() + 1 && entry.nameField.back() == '\0';
    if (!readable || !onlyNameAndNul)
        member.Text("nameField", HexOfBytes(entry.nameField));
    if (!entry.note.empty())
        member.Text("note", entry.note);
    member.Number("offset", entry.offset);
    if (picture)
        member.Text("pictureSha256", entry.pictureSha256);
    if (written)
        member.Text("sha256", entry.sha256);
    member.Number("size", entry.size);
    member.Text("written", WrittenName(entry.written));
    out += last ? "}\n" : "},\n";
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
        AppendManifestEntryJson(manifest.codePage, manifest.entries[k], k + 1 == manifest.entries.size(), &out);
    return out + ManifestTailJson(manifest);
}

std::string UnfinishedManifestJson(uint64_t entryCount)
{
    return std::string("{\n \"format\": \"") + kManifestFormat + "\",\n \"unfinished\": true,\n \"entryCount\": " +
           std::to_string(entryCount) + "\n}\n";
}
