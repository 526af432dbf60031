/*
 * Turns the record of an unpacked archive into JSON text and back, and works out which bytes of
 * the archive no entry covers. Writing converts names from the archive's code page to UTF-8 where
 * that is exact and keeps raw bytes in hex where it is not enough, so that a name field can be
 * rebuilt to the byte. Reading uses one small checker per JSON object, which gives 0 or empty text
 * after a failure, so that several fields are read before its error is looked at. The top level
 * comes first because entry names need its code page. The caller's manifest changes only on
 * success.
 */
#include "tools/pack/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "tools/host/host_text.h"

using nlohmann::json;

namespace {

// ManifestFromJson compares against these same words, so a changed or added one must change there
// too.
const char *WrittenName(Written written)
{
    // There is no default case, so a compiler that checks switches over enums can point out a
    // value left unhandled.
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

std::string HexOfBytes(const std::string &bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        // The cast comes first because char may be signed: byte 0x83 would be negative and index
        // before the table. As uint8_t it gives 8 and 3, the text "83".
        text += kHex[static_cast<uint8_t>(byte) >> 4];
        text += kHex[static_cast<uint8_t>(byte) & 15];
    }
    return text;
}

// Takes only the form HexOfBytes writes: an even count of digits, with a to f in lower case. After
// a failure *bytes may hold the part already converted, so the caller must drop it.
bool BytesOfHex(const std::string &text, std::string *bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return false;
            // The first digit is the high one: "1f" gives 1, then 1 * 16 + 15 = 31.
            value = value * 16 + digit;
        }
        *bytes += static_cast<char>(value);
    }
    return true;
}

// The stored name as UTF-8 when the code page spells it exactly.
bool NameAsText(CodePage page, const std::string &stored, std::string *text)
{
    // On failure *text stays as it was, and ManifestToJson writes the name as hex alone.
    const std::optional<std::u16string> units = ExactUtf16OfCodePage(page, stored);
    if (!units)
        return false;
    *text = Utf8FromUtf16(*units);
    return true;
}

// Reads fields of one object, remembering the first thing wrong.
class Fields {
public:
    // Only a reference to the object is kept, so the parsed JSON must outlive this reader. The
    // text in where opens each message, as in: entry 3 of the manifest has no "kind".
    Fields(const json &object, std::string where) : object_(object), where_(std::move(where)) {}

    // A null result leaves no error behind when an optional key is absent; a value that is not an
    // object is an error even then.
    const json *Find(const char *key, bool required)
    {
        if (!object_.is_object()) {
            Fail("is not an object");
            return nullptr;
        }
        const auto found = object_.find(key);
        if (found == object_.end()) {
            if (required)
                Fail(std::string("has no \"") + key + "\"");
            return nullptr;
        }
        return &*found;
    }
    // Negative numbers, fractions and quoted digits are refused, since the parser marks only whole
    // numbers from 0 up as unsigned. A limit of 0xFFFFFFFF is what makes the callers' casts to
    // uint32_t lossless.
    uint64_t Number(const char *key, uint64_t limit, bool required = true)
    {
        const json *value = Find(key, required);
        if (value == nullptr)
            return 0;
        if (!value->is_number_unsigned() || value->get<uint64_t>() > limit) {
            Fail(std::string("\"") + key + "\" is not a number from 0 to " + std::to_string(limit));
            return 0;
        }
        return value->get<uint64_t>();
    }
    // An absent optional value and a failed one both come back empty; only Error() tells them
    // apart.
    std::string Text(const char *key, bool required = true)
    {
        const json *value = Find(key, required);
        if (value == nullptr)
            return "";
        if (!value->is_string()) {
            Fail(std::string("\"") + key + "\" is not a string");
            return "";
        }
        return value->get<std::string>();
    }
    std::string Digest(const char *key, bool required = true)
    {
        const std::string text = Text(key, required);
        // 32 bytes take 64 hex digits. Empty text is passed over because Text returns it for an
        // absent optional key and after filing an error of its own.
        if (!text.empty() && (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string::npos))
            Fail(std::string("\"") + key + "\" is not a SHA-256 digest in hex");
        return text;
    }
    void Fail(const std::string &problem)
    {
        // Later failures are often consequences of the first, so the first is the one kept.
        if (error_.empty())
            error_ = where_ + " " + problem;
    }
    const std::string &Error() const { return error_; }

private:
    const json &object_;
    std::string where_;
    std::string error_;
};

}  // namespace

std::vector<ManifestGap> FindGaps(const Manifest &manifest)
{
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (const ManifestEntry &entry : manifest.entries) {
        // Widened before adding: offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010, where 32
        // bits would wrap to 0x10 and pass the test below.
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        // An entry that is empty or runs past the end of the file covers nothing, so its bytes
        // within the file still count as a gap unless another entry holds them.
        if (entry.size != 0 && end <= manifest.fileSize)
            covered.emplace_back(entry.offset, end);
    }
    std::sort(covered.begin(), covered.end());
    std::vector<ManifestGap> gaps;
    // Everything before at is accounted for. With directoryEnd 100, ranges 100-200, 150-180 and
    // 220-300 and a file of 310 bytes, the sweep gives a gap at 200 of 20 bytes and one at 300 of
    // 10.
    uint64_t at = manifest.directoryEnd;
    auto gapUpTo = [&](uint64_t end) {
        if (end > at)
            gaps.push_back(ManifestGap{static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), 0});
    };
    for (const auto &range : covered) {
        gapUpTo(range.first);
        // A range lying inside an earlier one must not move at backwards, or bytes already covered
        // would be reported as a gap.
        at = std::max(at, range.second);
    }
    // The tail after the last range has no following range to close it, so the file's end does.
    gapUpTo(manifest.fileSize);
    return gaps;
}

std::string ManifestToJson(const Manifest &manifest)
{
    json entries = json::array();
    for (const ManifestEntry &entry : manifest.entries) {
        json item;
        const std::string stored = entry.nameField.substr(0, entry.nameLength);
        std::string text;
        const bool readable = NameAsText(manifest.codePage, stored, &text);
        if (readable)
            item["name"] = text;
        // The reader rebuilds a field from "name" as the name and one NUL. Anything else needs the
        // raw bytes as well: "A.TXT" with two NULs after it also gets "412e5458540000".
        if (!readable || entry.nameField != stored + std::string(1, '\0'))
            item["nameField"] = HexOfBytes(entry.nameField);
        item["kind"] = entry.image ? "image" : "plain";
        item["written"] = WrittenName(entry.written);
        // The reader demands both keys under this same condition, so the two must change together.
        if (entry.written != Written::Missing) {
            item["file"] = entry.file;
            item["sha256"] = entry.sha256;
        }
        item["offset"] = entry.offset;
        item["size"] = entry.size;
        if (entry.written == Written::Picture) {
            item["pictureSha256"] = entry.pictureSha256;
            item["keptOffset"] = entry.keptOffset;
        }
        if (!entry.note.empty())
            item["note"] = entry.note;
        entries.push_back(std::move(item));
    }
    json gaps = json::array();
    for (const ManifestGap &gap : manifest.gaps)
        gaps.push_back(json{{"offset", gap.offset}, {"size", gap.size}, {"keptOffset", gap.keptOffset}});
    // The JSON library keeps an object's keys sorted, so the order of these assignments does not
    // show in the text.
    json top;
    top["format"] = kManifestFormat;
    top["archive"] = manifest.archiveName;
    top["codePage"] = static_cast<int>(manifest.codePage);
    top["pictures"] = manifest.bmpPictures ? "bmp" : "png";
    top["fileSize"] = manifest.fileSize;
    top["directoryEnd"] = manifest.directoryEnd;
    top["sha256"] = manifest.archiveSha256;
    top["directorySha256"] = manifest.directorySha256;
    top["kept"] = json{{"file", kKeptName}, {"size", manifest.keptSize}, {"sha256", manifest.keptSha256}};
    top["entries"] = std::move(entries);
    top["gaps"] = std::move(gaps);
    // Invalid UTF-8 cannot occur (names are converted), but never throw on it.
    return top.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool ManifestFromJson(const std::string &text, Manifest *manifest, std::string *error)
{
    json top;
    try {
        top = json::parse(text);
    } catch (const json::parse_error &failure) {
        *error = std::string("not valid JSON: ") + failure.what();
        return false;
    }
    Manifest result;
    Fields fields(top, "the manifest");
    // Text has already filed a more exact error when the key is absent or not a string.
    if (fields.Text("format") != kManifestFormat && fields.Error().empty())
        fields.Fail(std::string("is not a \"") + kManifestFormat + "\"");
    result.archiveName = fields.Text("archive", false);
    const uint64_t page = fields.Number("codePage", 0xFFFF);
    if (fields.Error().empty() && page != 932 && page != 1252)
        fields.Fail("\"codePage\" is neither 932 nor 1252");
    // Any value other than 932 and 1252 also lands on Japanese here, but an error is then on
    // record and the function returns before the code page is used.
    result.codePage = page == 1252 ? CodePage::Western : CodePage::Japanese;
    const std::string pictures = fields.Text("pictures");
    if (fields.Error().empty() && pictures != "png" && pictures != "bmp")
        fields.Fail("\"pictures\" is neither \"png\" nor \"bmp\"");
    result.bmpPictures = pictures == "bmp";
    result.fileSize = fields.Number("fileSize", 0xFFFFFFFFu);
    result.directoryEnd = static_cast<uint32_t>(fields.Number("directoryEnd", 0xFFFFFFFFu));
    result.archiveSha256 = fields.Digest("sha256");
    result.directorySha256 = fields.Digest("directorySha256");
    if (!fields.Error().empty()) {
        *error = fields.Error();
        return false;
    }
    const json *kept = fields.Find("kept", true);
    const json *entries = fields.Find("entries", true);
    const json *gaps = fields.Find("gaps", true);
    // The error test must stand first: only without an error are all three pointers known not to
    // be null.
    if (!fields.Error().empty() || !entries->is_array() || !gaps->is_array()) {
        *error = fields.Error().empty() ? "the manifest's \"entries\" or \"gaps\" is not a list" : fields.Error();
        return false;
    }
    Fields keptFields(*kept, "the manifest's \"kept\"");
    // Sizes and offsets in the kept file are 64-bit and bounded by 2^40, unlike the archive's own,
    // which must fit 32 bits.
    result.keptSize = keptFields.Number("size", uint64_t{1} << 40);
    result.keptSha256 = keptFields.Digest("sha256");
    if (!keptFields.Error().empty()) {
        *error = keptFields.Error();
        return false;
    }
    for (size_t k = 0; k < entries->size(); ++k) {
        // Messages count from 1, so index 0 is "entry 1 of the manifest".
        Fields item((*entries)[k], "entry " + std::to_string(k + 1) + " of the manifest");
        ManifestEntry entry;
        const std::string name = item.Text("name", false);
        const std::string hex = item.Text("nameField", false);
        // When both keys are there the hex wins, since it also holds what follows the name.
        if (!hex.empty()) {
            if (!BytesOfHex(hex, &entry.nameField))
                item.Fail("has a \"nameField\" that is not bytes in lower-case hex");
        } else if (item.Find("name", true) != nullptr) {
            std::u16string units;
            std::optional<std::string> bytes;
            if (Utf16FromUtf8(name, &units))
                bytes = ExactCodePageOfUtf16(result.codePage, units);
            // bytes is still unset if either conversion failed, so one test covers bad UTF-8 and
            // characters outside the code page.
            if (!bytes)
                item.Fail("has a \"name\" that code page " + std::to_string(page) + " cannot spell");
            else
                entry.nameField = *bytes + std::string(1, '\0');
        }
        // The NUL is searched for, not taken to be last, because a field given in hex may go on
        // after it. The 260 bytes include it, which leaves at most 259 for the name.
        const size_t nul = entry.nameField.find('\0');
        if (item.Error().empty() && (nul == std::string::npos || entry.nameField.size() > 260))
            item.Fail("has a name field without a NUL or longer than 260 bytes");
        // Without a NUL this value means nothing, but an error is then on record and the entry is
        // dropped below.
        entry.nameLength = static_cast<uint32_t>(nul);
        const std::string kind = item.Text("kind");
        if (item.Error().empty() && kind != "image" && kind != "plain")
            item.Fail("has a \"kind\" that is neither \"image\" nor \"plain\"");
        entry.image = kind == "image";
        const std::string written = item.Text("written");
        // An unknown word passes as Bytes for the moment; the next test refuses it.
        entry.written = written == "picture" ? Written::Picture : written == "missing" ? Written::Missing : Written::Bytes;
        if (item.Error().empty() && written != "picture" && written != "missing" && written != "bytes")
            item.Fail("has a \"written\" that is not \"bytes\", \"picture\" or \"missing\"");
        if (entry.written == Written::Picture && !entry.image)
            item.Fail("is a plain entry written as a picture");
        entry.offset = static_cast<uint32_t>(item.Number("offset", 0xFFFFFFFFu));
        entry.size = static_cast<uint32_t>(item.Number("size", 0xFFFFFFFFu));
        if (entry.written != Written::Missing) {
            entry.file = item.Text("file");
            entry.sha256 = item.Digest("sha256");
        }
        if (entry.written == Written::Picture) {
            entry.pictureSha256 = item.Digest("pictureSha256");
            entry.keptOffset = item.Number("keptOffset", uint64_t{1} << 40);
        }
        entry.note = item.Text("note", false);
        if (!item.Error().empty()) {
            *error = item.Error();
            return false;
        }
        result.entries.push_back(std::move(entry));
    }
    for (size_t g = 0; g < gaps->size(); ++g) {
        Fields item((*gaps)[g], "gap " + std::to_string(g + 1) + " of the manifest");
        ManifestGap gap;
        gap.offset = static_cast<uint32_t>(item.Number("offset", 0xFFFFFFFFu));
        gap.size = static_cast<uint32_t>(item.Number("size", 0xFFFFFFFFu));
        gap.keptOffset = item.Number("keptOffset", uint64_t{1} << 40);
        if (!item.Error().empty()) {
            *error = item.Error();
            return false;
        }
        result.gaps.push_back(gap);
    }
    // An empty list has the right JSON type and passes every check above, so it needs a refusal of
    // its own.
    if (result.entries.empty()) {
        *error = "the manifest lists no entries";
        return false;
    }
    *manifest = std::move(result);
    return true;
}
