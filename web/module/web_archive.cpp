/*
 * Answers the page's questions about one archive (its listing, entry bytes, pictures and digests),
 * unpacks it into the page's sink, and keeps an edit session whose files can be changed and packed
 * again. OpenDirectory fills stored_; TellKinds then settles the kinds and, once its end reaches
 * the last entry, builds delivering_, which EntryBytes needs; Open does both in one call.
 * MakePaths names the entries once for the paths shown and for a selected unpack. Methods that run
 * the library's console work make a RunCapture first, and RunAnswer turns what it gathered into
 * the page's answer.
 */
#include "web/module/web_archive.h"

#include <algorithm>
#include <exception>
#include <new>
#include <unordered_map>

#include "roundtrip/exit_statuses.h"
#include "roundtrip/listing.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/memory_folder.h"
#include "roundtrip/pictures/bmp_file.h"
#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/repack/repack.h"
#include "roundtrip/run_console.h"
#include "roundtrip/sha256.h"
#include "roundtrip/text/entry_paths.h"
#include "roundtrip/text/json_strings.h"
#include "roundtrip/text/relative_paths.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/unpack/unpack.h"
#include "web/module/js_byte_source.h"
#include "web/module/js_calls.h"
#include "web/module/run_capture.h"
#include "web/module/zip_maker.h"

using emscripten::val;

namespace {

// No exception reaches the page: the library's own end in an answer with
// their reason (memory, above all).
std::string Failure(const std::exception &failure)
{
    // Told apart by type, since what() of a failed allocation is the standard library's own
    // wording; classes derived from bad_alloc match as well.
    if (dynamic_cast<const std::bad_alloc *>(&failure) != nullptr)
        return "out of memory";
    return std::string("the engine failed: ") + failure.what();
}

// The page tests ok first; message holds the reason when ok is false. BytesAnswer and Picture add
// their own fields to the same object, so a caller can handle failures alike.
val Answer(bool ok, const std::string &message)
{
    val answer = val::object();
    answer.set("ok", ok);
    answer.set("message", message);
    return answer;
}

val BytesAnswer(const std::vector<uint8_t> &bytes)
{
    val answer = Answer(true, "");
    answer.set("bytes", JsBytes(bytes.data(), bytes.size()));
    return answer;
}

// The fallback serves three cases alike: options that are no object, a name that is not set, and a
// value that is not a string. A number is not turned into text.
std::string StringOption(const val &options, const char *name, const std::string &fallback)
{
    if (!JsIsObject(options))
        return fallback;
    const val value = options[name];
    return value.isString() ? value.as<std::string>() : fallback;
}

bool BoolOption(const val &options, const char *name)
{
    // Only the boolean true counts: 1 or "true" reads as false, and so does a missing option.
    return JsIsObject(options) && options[name].isTrue();
}

// Names the page shows as text: the names' extensions it opens as text.
bool LooksLikeText(const std::string &name)
{
    static const char *const kTextExtensions[] = {".TXT", ".CSV", ".TSV", ".INI", ".CFG", ".XML", ".JSON",
                                                  ".HTM", ".HTML", ".LOG", ".LST", ".MD", ".INF"};
    // Folds ASCII letters only, so the answer does not depend on a locale and bytes past 0x7F stay
    // as they are.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (const char *extension : kTextExtensions) {
        const size_t length = std::char_traits<char>::length(extension);
        // The name must be longer than the extension, which also keeps the step back from
        // name.end() inside the string: "a.txt" matches .TXT, a name that is just ".txt" does not.
        if (name.size() > length &&
            std::equal(extension, extension + length, name.end() - static_cast<std::ptrdiff_t>(length),
                       [&upper](char wanted, char c) { return upper(c) == wanted; }))
            return true;
    }
    return false;
}

// inFile tells the two failures apart: false means the entry's span does not lie in the file, true
// that the span is good but reading it failed.
std::string FailureOfRead(const TreeEntry &entry)
{
    return entry.inFile ? "its stored bytes cannot be read" : "its stored bytes lie outside the file";
}

// Nearest neighbour, no side over maxSide (and none under 1).
IndexedPicture Shrunk(const IndexedPicture &picture, uint32_t maxSide)
{
    const uint32_t longest = std::max(picture.width, picture.height);
    // A maxSide of 0 means no limit. A picture that already fits is returned unchanged, so this
    // never enlarges.
    if (maxSide == 0 || longest <= maxSide)
        return picture;
    IndexedPicture small;
    small.palette = picture.palette;
    // Both sides shrink by maxSide / longest, rounded down: 640 x 480 with maxSide 100 gives 100 x
    // 75. A thin picture would round to nothing (1000 x 2 gives a height of 200 / 1000 = 0), so 1
    // is the least. The product is taken in 64 bits so that a large maxSide cannot overflow it.
    small.width = static_cast<uint16_t>(std::max<uint64_t>(1, uint64_t{picture.width} * maxSide / longest));
    small.height = static_cast<uint16_t>(std::max<uint64_t>(1, uint64_t{picture.height} * maxSide / longest));
    small.pixels.resize(size_t{small.width} * small.height);
    for (uint32_t y = 0; y < small.height; ++y) {
        // Since y < small.height, the quotient stays below picture.height, and likewise for x. In
        // the 640 x 480 example row 10 comes from 10 * 480 / 75 = 64. Pixels are palette indices,
        // so one is picked and none are blended: an average of two indices would be an unrelated
        // colour.
        const size_t fromY = uint64_t{y} * picture.height / small.height;
        for (uint32_t x = 0; x < small.width; ++x) {
            const size_t fromX = uint64_t{x} * picture.width / small.width;
            small.pixels[size_t{y} * small.width + x] = picture.pixels[fromY * picture.width + fromX];
        }
    }
    return small;
}

}  // namespace

val WebArchive::Open(val source, val options)
{
    // The kinds are told only when the directory was read; otherwise the directory's own failure
    // is the answer. A caller that takes the two steps itself asks KindsPlan for a run, then calls
    // TellKinds up to its end, until end reaches Count().
    const val opened = OpenDirectory(std::move(source), std::move(options));
    return opened["ok"].isTrue() ? TellKinds(0, Count()) : opened;
}

val WebArchive::OpenDirectory(val source, val options)
{
    try {
        // What an earlier open left in these two goes first, so that an early return below does
        // not leave the former archive's entries to be read.
        stored_ = StoredEntries();
        delivering_.clear();
        // A missing code page, or one that is not a number, means 932; a number other than the two
        // known ones is refused.
        const double codePage = JsIsObject(options) && options["codePage"].isNumber() ? options["codePage"].as<double>() : 932;
        if (codePage != 932 && codePage != 1252)
            return Answer(false, "the code page must be 932 or 1252");
        page_ = codePage == 932 ? CodePage::Japanese : CodePage::Western;
        name_ = StringOption(options, "name", "archive.dat");
        const double size = JsSourceSize(source);
        // Checked before the cast below, as a negative double has no uint64_t value.
        if (size < 0)
            return Answer(false, name_ + ": the source has no size in bytes");
        std::string error;
        auto reader = std::make_unique<JsByteSource>(std::move(source), static_cast<uint64_t>(size));
        if (!ReadStoredDirectory(std::move(reader), &stored_, &error))
            return Answer(false, name_ + ": " + error);
        return Answer(true, "");
    } catch (const std::exception &failure) {
        // The exception may have come with the directory half read, so the entries are dropped
        // rather than left partly filled.
        stored_ = StoredEntries();
        return Answer(false, name_ + ": " + Failure(failure));
    }
}

val WebArchive::KindsPlan(uint32_t first, double mostBytes) const
{
    // The spans of the entries from first on, while together they fit in
    // mostBytes (the first one whatever its size); an entry with none joins
    // any run.
    uint64_t start = 0;
    // start and stop bound the smallest range that covers the spans taken so far, gaps included.
    // Both mean nothing until spanned is set.
    uint64_t stop = 0;
    uint32_t end = first;
    bool spanned = false;
    for (; end < Count(); ++end) {
        const FileSpan span = KindSpan(stored_.entries[end]);
        // Skipped before the range is touched, so an entry without a span neither widens it nor
        // ends the run.
        if (span.size == 0)
            continue;
        // Spans need not come in file order, so the range may grow at either end. With 100..200
        // taken, a span 50..80 makes it 50..200, and 150 bytes are held against mostBytes.
        const uint64_t from = spanned ? std::min(start, span.offset) : span.offset;
        const uint64_t to = spanned ? std::max(stop, span.offset + span.size) : span.offset + span.size;
        // Tested only once a span was taken: a first span over mostBytes is still accepted, so end
        // moves past first and a caller going from end to end always gets on. The range is stored
        // after the test, so the entry that did not fit is left out of it.
        if (spanned && static_cast<double>(to - from) > mostBytes)
            break;
        start = from;
        stop = to;
        spanned = true;
    }
    // The source's reads are served from a window read ahead of them.
    if (spanned)
        stop = std::min(stored_.fileSize, stop + JsByteSource::kReadAhead);
    // stop was cut to the file's size, so a span beginning past the end of the file would leave
    // start behind it. This turns such a range into an empty one instead of a negative one.
    start = std::min(start, stop);
    val plan = val::object();
    plan.set("end", end);
    // Doubles, since that is what a JavaScript number is; whole numbers up to 2^53 stay exact.
    plan.set("start", static_cast<double>(start));
    plan.set("stop", static_cast<double>(stop));
    return plan;
}

val WebArchive::TellKinds(uint32_t first, uint32_t end)
{
    try {
        std::string error;
        if (!TellEntryKinds(&stored_, first, end, &error)) {
            // A failure ends the whole archive, not just this run: the entries are dropped, and
            // the page has to open it again.
            stored_ = StoredEntries();
            return Answer(false, name_ + ": " + error);
        }
        // Only the run that reaches the last entry builds delivering_. Until then it is empty, and
        // EntryBytes must not be asked for an entry.
        if (end >= Count()) {
            std::unordered_map<uint32_t, uint32_t> firstAt;
            delivering_.resize(stored_.entries.size());
            // emplace keeps what is there already, so each entry gets the index of the first one
            // at its position: positions 100, 200, 100 give 0, 1, 0. The hash map makes this one
            // pass instead of a search per entry.
            for (uint32_t k = 0; k < stored_.entries.size(); ++k)
                delivering_[k] = firstAt.emplace(stored_.entries[k].position, k).first->second;
        }
        return Answer(true, "");
    } catch (const std::exception &failure) {
        stored_ = StoredEntries();
        return Answer(false, name_ + ": " + Failure(failure));
    }
}

val WebArchive::ListingJson() const
{
    // In pieces joined by the page: the whole text is never in the engine's memory.
    constexpr size_t kPiece = 1 << 20;
    val pieces = val::array();
    try {
        WriteListingJson(JsonString(name_), stored_, page_, kPiece,
                         [&pieces](const std::string &piece) { pieces.call<void>("push", val(piece)); });
    } catch (const std::exception &) {
        // The return value is text, not an answer object, so a failure has no way to carry its
        // reason; pieces gathered so far are dropped rather than joined into a cut listing.
        return val("");
    }
    return pieces.call<val>("join", std::string());
}

// Reads the stored bytes and decodes them afresh at each call; nothing is kept. An entry that is
// not an image gives false with reason untouched, so a caller that shows the reason, as Picture
// does, must check the kind first.
bool WebArchive::PictureDecodes(const TreeEntry &entry, IndexedPicture *picture, std::string *reason) const
{
    if (entry.kind != EntryKind::Image)
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadStoredBytes(stored_, entry, &bytes)) {
        *reason = FailureOfRead(entry);
        return false;
    }
    if (!DecodeImageEntry(bytes, picture, reason))
        return false;
    // Refused here so that Shrunk never divides by a longest side of 0, and so that such an entry
    // is unpacked as its stored bytes.
    if (picture->width == 0 || picture->height == 0) {
        *reason = "its picture has no pixels, which no picture file holds";
        return false;
    }
    return true;
}

void WebArchive::MakePaths()
{
    // The walk below decodes pictures and is costly, so its result is kept; one path for each
    // entry is the sign that it was completed.
    if (pngPaths_.size() == stored_.entries.size())
        return;
    const std::vector<std::u16string> reserved = {Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)};
    // One namer sees all entries in archive order, with the manifest's and the kept file's names
    // reserved. A path is therefore found by walking the whole archive, never for one entry alone.
    EntryNamer namer(page_, reserved);
    std::vector<bool> decodes(stored_.entries.size(), false);
    std::vector<std::string> paths;
    paths.reserve(stored_.entries.size());
    for (size_t k = 0; k < stored_.entries.size(); ++k) {
        const TreeEntry &entry = stored_.entries[k];
        // As the unpack decides it: a picture it holds whole that decodes.
        const bool held = UnpackHoldsWhole(entry, kDefaultMaxPixels);
        IndexedPicture picture;
        std::string reason;
        // The cheap tests come first, so that only an image lying in the file and small enough to
        // be held whole is read and decoded. The reason is not used: an entry that fails just
        // keeps its name without .png.
        decodes[k] = entry.kind == EntryKind::Image && entry.inFile && held && PictureDecodes(entry, &picture, &reason);
        paths.push_back(Utf8FromUtf16(namer.Next(entry, decodes[k] ? u".png" : u"").path));
    }
    // Kept only whole: a walk that ran out of memory half way is made again.
    decodes_ = std::move(decodes);
    // Moved last, as its size is what the check at the top looks at; decodes_ must be in place by
    // then.
    pngPaths_ = std::move(paths);
}

std::string WebArchive::EntryPath(uint32_t index)
{
    if (index >= Count())
        return "";
    try {
        MakePaths();
        return pngPaths_[index];
    } catch (const std::exception &) {
        return "";
    }
}

// Needs decodes_, so MakePaths must have run before. The extension is given to the namer with each
// entry, so the .bmp paths come from a walk of their own, in the same order and with the same
// reserved names, and not from swapping the ending of the .png ones.
std::vector<std::string> WebArchive::BmpPaths() const
{
    EntryNamer namer(page_, {Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)});
    std::vector<std::string> paths;
    for (size_t k = 0; k < stored_.entries.size(); ++k)
        paths.push_back(Utf8FromUtf16(namer.Next(stored_.entries[k], decodes_[k] ? u".bmp" : u"").path));
    return paths;
}

val WebArchive::Entries(uint32_t first, uint32_t count)
{
    val list = val::array();
    try {
        MakePaths();
        // Compares count with what is left instead of adding it to first, which could wrap round:
        // with 10 entries, first 8 and count 4294967295 the end is 10. A first past the end gives
        // an empty list.
        const uint32_t end = first >= Count() ? first : first + std::min(count, Count() - first);
        for (uint32_t k = first; k < end; ++k) {
            const TreeEntry &entry = stored_.entries[k];
            const ListedEntry listed = ListEntry(entry, page_);
            val item = val::object();
            item.set("index", k);
            item.set("name", ListedAnsiName(page_, listed.name, false));
            item.set("path", pngPaths_[k]);
            // The size GetFile would deliver, as the listing gives it; storedSize beside it is the
            // size in the archive.
            item.set("size", listed.deliveredSize);
            item.set("storedSize", entry.storedSize);
            item.set("offset", entry.position);
            item.set("kind", entry.kind == EntryKind::Image ? "picture"
                             : LooksLikeText(entry.StoredName()) ? "text"
                                                                  : "data");
            list.call<void>("push", item);
        }
    } catch (const std::exception &) {
        // What was listed before memory ran out.
    }
    return list;
}

namespace {

// UTF-16 units of UTF-8 text: one a character, two past U+FFFF.
uint32_t Utf16Length(const std::string &text)
{
    uint32_t units = 0;
    // Counts lead bytes and skips continuation bytes (10xxxxxx); a lead byte from 0xF0 on begins a
    // four-byte character, which takes a surrogate pair. C3 A9 gives 1, F0 9F 98 80 gives 2. The
    // page cuts its strings by these units, so a count of bytes would cut in the wrong places.
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

// An entry's folders (ListedFolders), each followed by '\n', which none
// holds: the decoded text escapes every control character.
std::string FoldersText(CodePage page, const std::string &storedName)
{
    std::string text;
    for (const std::string &folder : ListedFolders(page, storedName))
        text += folder + '\n';
    return text;
}

// The stored name up to its last '/' or '\\' byte: names that agree in it
// have the same folders (the module's file name begins after its last
// separator, which lies at or before that byte, and how the bytes before
// it split depends on them alone).
std::string FoldersKey(const std::string &storedName)
{
    // "A\B.TXT" gives "A\", and a name without a separator gives the empty key. In code page 932
    // the byte 0x5C can also be the second half of a character; that does no harm, as the key is
    // only compared and never shown.
    const size_t last = storedName.find_last_of("/\\");
    return last == std::string::npos ? std::string() : storedName.substr(0, last + 1);
}

// The view looks straight into the engine's memory and dies with the vector or when that memory
// grows; building a new typed array from it copies the values into the page's own. T must be the
// element type that `type` names, or the values are converted.
template <typename T>
val TypedArrayOf(const char *type, const std::vector<T> &values)
{
    return val::global(type).new_(emscripten::typed_memory_view(values.size(), values.data()));
}

} // namespace

// Gives much the same facts as Entries, but in a few long columns instead of an object for each
// entry, which saves several calls into the page per entry. Names are joined without separators
// and cut apart by nameLengths; folderOf gives each entry's place in folderLengths. Paths are not
// among them, so no picture is decoded here.
val WebArchive::EntryColumns(uint32_t first, uint32_t count)
{
    std::string names;
    std::string folders;
    std::vector<uint32_t> nameLengths;
    std::vector<uint32_t> folderLengths;
    std::vector<uint32_t> folderOf;
    std::vector<double> sizes;
    std::vector<double> storedSizes;
    std::vector<double> offsets;
    std::vector<uint8_t> kinds;
    try {
        // Each distinct folder once, by its key, and once more by its text:
        // keys that differ can give the same folders.
        std::unordered_map<std::string, uint32_t> indexOfKey;
        std::unordered_map<std::string, uint32_t> indexOfText;
        const uint32_t end = first >= Count() ? first : first + std::min(count, Count() - first);
        // Reserved up front, so the push_backs below do not allocate and memory cannot run out
        // among them; only the strings, the maps and folderLengths still grow.
        for (auto *column : {&nameLengths, &folderOf})
            column->reserve(end - first);
        for (auto *column : {&sizes, &storedSizes, &offsets})
            column->reserve(end - first);
        kinds.reserve(end - first);
        for (uint32_t k = first; k < end; ++k) {
            const TreeEntry &entry = stored_.entries[k];
            const std::string storedName = entry.StoredName();
            const ListedEntry listed = ListEntry(entry, page_);
            const std::string name = ListedAnsiName(page_, listed.name, false);
            const std::string key = FoldersKey(storedName);
            auto known = indexOfKey.find(key);
            if (known == indexOfKey.end()) {
                const std::string text = FoldersText(page_, storedName);
                // The index offered is the next free place in folderLengths; if the text is known,
                // emplace ignores it and hands back the earlier one. If the keys "A\" and "A/"
                // both list the folder A, its text is added once and both keys lead to index 0.
                const auto found = indexOfText.emplace(text, static_cast<uint32_t>(folderLengths.size()));
                if (found.second) {
                    folders += text;
                    folderLengths.push_back(Utf16Length(text));
                }
                // Remembered also when the text was known, so that later entries with this key
                // skip the decoding of their folders.
                known = indexOfKey.emplace(key, found.first->second).first;
            }
            names += name;
            nameLengths.push_back(Utf16Length(name));
            folderOf.push_back(known->second);
            sizes.push_back(static_cast<double>(listed.deliveredSize));
            storedSizes.push_back(static_cast<double>(entry.storedSize));
            offsets.push_back(static_cast<double>(entry.position));
            kinds.push_back(entry.kind == EntryKind::Image ? 1 : LooksLikeText(storedName) ? 2 : 0);
        }
    } catch (const std::exception &) {
        // What was listed before memory ran out: the columns cut to one length.
        const size_t listed = std::min({nameLengths.size(), folderOf.size(), sizes.size(), storedSizes.size(),
                                        offsets.size(), kinds.size()});
        // Shrinking does not allocate, so it cannot fail again here. The texts may be longer than
        // the lengths left account for; the page goes by the lengths, so the surplus at the end is
        // not read.
        nameLengths.resize(listed);
        folderOf.resize(listed);
        sizes.resize(listed);
        storedSizes.resize(listed);
        offsets.resize(listed);
        kinds.resize(listed);
    }
    val columns = val::object();
    columns.set("first", first);
    columns.set("names", names);
    columns.set("nameLengths", TypedArrayOf("Uint32Array", nameLengths));
    columns.set("folders", folders);
    columns.set("folderLengths", TypedArrayOf("Uint32Array", folderLengths));
    columns.set("folderOf", TypedArrayOf("Uint32Array", folderOf));
    columns.set("sizes", TypedArrayOf("Float64Array", sizes));
    columns.set("storedSizes", TypedArrayOf("Float64Array", storedSizes));
    columns.set("offsets", TypedArrayOf("Float64Array", offsets));
    columns.set("kinds", TypedArrayOf("Uint8Array", kinds));
    return columns;
}

val WebArchive::EntryBytes(uint32_t index) const
{
    if (index >= Count())
        return Answer(false, "no entry " + std::to_string(index));
    try {
        // GetFile delivers the first entry at the position the listing gives;
        // an empty one delivers nothing for a larger one behind it.
        const TreeEntry &entry = stored_.entries[delivering_[index]];
        const TreeEntry &listed = stored_.entries[index];
        // With an empty entry 3 and one of 500 bytes as entry 4, both at the same position, asking
        // for 4 finds 3 as the delivering one and ends here, instead of answering with an empty
        // file as if that were entry 4.
        if (entry.storedSize == 0 && listed.storedSize != 0)
            return Answer(false, "GetFile delivers nothing for it: the first entry at its position is empty");
        // The kind is the delivering entry's, not the listed one's: what lies first at the
        // position decides whether the bytes go out as stored or as a picture.
        if (entry.kind != EntryKind::Image) {
            std::vector<uint8_t> bytes;
            if (!ReadStoredBytes(stored_, entry, &bytes))
                return Answer(false, FailureOfRead(entry));
            return BytesAnswer(bytes);
        }
        IndexedPicture picture;
        std::string reason;
        std::vector<uint8_t> bytes;
        if (!ReadStoredBytes(stored_, entry, &bytes))
            return Answer(false, FailureOfRead(entry));
        if (!DecodeImageEntry(bytes, &picture, &reason))
            return Answer(false, "its picture does not decode: " + reason);
        // A picture is delivered as a BMP file made from its decoded pixels, so these bytes differ
        // from what StoredBytes gives for the same entry.
        return BytesAnswer(WriteIndexedBmp(picture));
    } catch (const std::exception &failure) {
        return Answer(false, Failure(failure));
    }
}

val WebArchive::StoredBytes(uint32_t index) const
{
    if (index >= Count())
        return Answer(false, "no entry " + std::to_string(index));
    try {
        std::vector<uint8_t> bytes;
        // Reads the entry asked for itself, without delivering_ and without decoding, so it needs
        // no kinds and also serves entries that GetFile cannot reach.
        if (!ReadStoredBytes(stored_, stored_.entries[index], &bytes))
            return Answer(false, FailureOfRead(stored_.entries[index]));
        return BytesAnswer(bytes);
    } catch (const std::exception &failure) {
        return Answer(false, Failure(failure));
    }
}

val WebArchive::Picture(uint32_t index, uint32_t maxSide) const
{
    if (index >= Count())
        return Answer(false, "no entry " + std::to_string(index));
    const TreeEntry &entry = stored_.entries[index];
    if (entry.kind != EntryKind::Image)
        return Answer(false, "not a picture");
    try {
        IndexedPicture picture;
        std::string reason;
        if (!PictureDecodes(entry, &picture, &reason))
            return Answer(false, reason);
        // Shrunk before anything goes to the page, so a thumbnail costs only its own pixels there.
        // The decoding still needs the whole picture in memory.
        const IndexedPicture shown = Shrunk(picture, maxSide);
        std::vector<uint8_t> palette(256 * 4);
        for (size_t i = 0; i < 256; ++i) {
            // Red, green, blue, alpha, the order a canvas takes, with alpha 255 for opaque. The
            // page looks up each byte of indices here: index 5 has its colour at bytes 20 to 23.
            palette[i * 4] = shown.palette[i].red;
            palette[i * 4 + 1] = shown.palette[i].green;
            palette[i * 4 + 2] = shown.palette[i].blue;
            palette[i * 4 + 3] = 255;
        }
        val answer = Answer(true, "");
        answer.set("width", shown.width);
        answer.set("height", shown.height);
        answer.set("indices", JsBytes(shown.pixels.data(), shown.pixels.size()));
        answer.set("palette", JsBytes(palette.data(), palette.size()));
        return answer;
    } catch (const std::exception &failure) {
        return Answer(false, Failure(failure));
    }
}

// The digest of the bytes as stored, the same ones StoredBytes gives. A bad index, unreadable
// bytes and an exception share one return value, so the caller cannot tell them apart.
std::string WebArchive::Sha256(uint32_t index) const
{
    if (index >= Count())
        return "";
    try {
        std::vector<uint8_t> bytes;
        if (!ReadStoredBytes(stored_, stored_.entries[index], &bytes))
            return "";
        return Sha256Hex(bytes.data(), bytes.size());
    } catch (const std::exception &) {
        return "";
    }
}

namespace {

// Takes the messages as they stand at the call, so it must come after the last Complain and while
// the capture lives. ok is true for full success only: a run that skipped unreadable entries has
// ok false although its other files were handed over.
val RunAnswer(int status, const RunCapture &capture)
{
    val answer = val::object();
    answer.set("ok", status == kExitSuccess);
    answer.set("status", status);
    answer.set("messages", capture.ComplaintsArray());
    answer.set("report", capture.ReportArray());
    return answer;
}

}  // namespace

val WebArchive::Unpack(val options, val sink)
{
    const bool bmp = BoolOption(options, "bmp");
    std::vector<uint32_t> selected;
    // An array, even an empty one, means just these entries: an empty one unpacks nothing, not the
    // whole archive.
    const bool some = JsIsObject(options) && options["selected"].isArray();
    if (some) {
        const val chosen = options["selected"];
        const uint32_t length = chosen["length"].as<uint32_t>();
        for (uint32_t i = 0; i < length; ++i) {
            const val index = chosen[i];
            // The whole selection is checked before anything is unpacked, so one bad index means
            // that no file reaches the sink. UnpackSelected relies on this and indexes without a
            // check.
            if (!index.isNumber() || index.as<double>() < 0 || index.as<double>() >= Count()) {
                // Made before Complain, since the capture's console is what gathers the message.
                // It ends with this block, so it never overlaps the one UnpackSelected makes; the
                // end of any capture resets the console for the whole process.
                RunCapture capture(val::undefined());
                Complain("no entry " + (index.isNumber() ? std::to_string(index.as<double>()) : std::string("given")));
                return RunAnswer(kExitUsage, capture);
            }
            selected.push_back(index.as<uint32_t>());
        }
        return UnpackSelected(selected, bmp, sink);
    }
    RunCapture capture(sink);
    // Set to failure from the start, so that an exception before UnpackArchive returns cannot be
    // taken for success.
    int status = kExitOutputFailure;
    try {
        SinkFolder folder(sink, StringOption(options, "folderName", "unpacked"), Utf16OfAscii(kManifestName),
                          ZipFileTaker(sink));
        UnpackOptions unpack;
        unpack.codePage = page_;
        unpack.bmp = bmp;
        unpack.force = true;
        unpack.jobs = 1;
        unpack.oneThread = true;
        status = UnpackArchive(stored_, &folder, name_, unpack);
        std::string error;
        // Asked whatever the status: an unpack that stopped early has still left the unfinished
        // manifest in the folder object, and only this call hands it over.
        if (!folder.Finish(&error)) {
            Complain("cannot write the manifest in " + folder.Shown(u"") + ": " + error);
            status = kExitOutputFailure;
        }
    } catch (const std::exception &failure) {
        Complain(Failure(failure));
        status = kExitOutputFailure;
    }
    // Asks the sink once more, which works only while the capture holds the console. It adds the
    // message and leaves the status as the unpack gave it.
    if (Interrupted())
        Complain("cancelled");
    return RunAnswer(status, capture);
}

// Goes entry by entry and writes no manifest. Paths come from the walk over the whole archive, so
// an entry has the same path whichever others are chosen with it.
val WebArchive::UnpackSelected(const std::vector<uint32_t> &selected, bool bmp, val sink)
{
    RunCapture capture(sink);
    int status = kExitSuccess;
    const WholeFileTaker zip = ZipFileTaker(sink);
    try {
        MakePaths();
        const std::vector<std::string> bmpPaths = bmp ? BmpPaths() : std::vector<std::string>();
        const std::unique_ptr<RunProgress> progress = StartProgress("unpacking", selected.size());
        for (const uint32_t k : selected) {
            // Asked before each entry, so a cancel takes effect between files; those already
            // handed over stay with the page.
            if (Interrupted()) {
                Complain("cancelled");
                return RunAnswer(kExitOutputFailure, capture);
            }
            const TreeEntry &entry = stored_.entries[k];
            const std::string &path = bmp ? bmpPaths[k] : pngPaths_[k];
            const std::string shown = StoredNameForMessages(page_, entry.StoredName());
            std::vector<uint8_t> file;
            IndexedPicture picture;
            std::string reason;
            // decodes_ is tested first, so an image that did not decode, or was too large to be
            // held whole, is not decoded again but goes out as its stored bytes, under the path
            // without a picture's extension that MakePaths gave it.
            if (decodes_[k] && PictureDecodes(entry, &picture, &reason)) {
                if (!EncodePictureFile(bmp ? PictureFormat::Bmp : PictureFormat::Png, picture, &file, &reason)) {
                    Complain(shown + ": " + reason);
                    status = kExitOutputFailure;
                    continue;
                }
            } else if (!ReadStoredBytes(stored_, entry, &file)) {
                Complain("entry " + std::to_string(k + 1) + " (" + shown + "): " + FailureOfRead(entry) +
                         "; not unpacked");
                // Incomplete is the milder outcome and replaces success only: after a file the
                // page refused, an unreadable entry leaves the status at output failure.
                status = status == kExitSuccess ? kExitIncomplete : status;
                continue;
            }
            // JsSinkFile gives only yes or no, so the message is set beforehand; zip may put its
            // own reason in its place. A refusal does not end the loop: the remaining entries are
            // still offered.
            std::string refused = "the page did not take the file";
            if (zip ? !zip(path, file.data(), file.size(), &refused) : !JsSinkFile(sink, path, file.data(), file.size())) {
                Complain(shown + ": " + refused);
                status = kExitOutputFailure;
            }
            progress->Advance();
        }
    } catch (const std::exception &failure) {
        Complain(Failure(failure));
        status = kExitOutputFailure;
    }
    return RunAnswer(status, capture);
}

// ---- the edit session --------------------------------------------------------

namespace {

// The rebuilt archive handed to sink.write a piece at a time, in order, so
// that no copy of a large archive is held: the page gathers the pieces (a
// Blob of them, a file it writes). A sink with archiveRun({start, end}) is
// handed what repack takes unread from the session's archive as runs of it
// (a slice of the page's File), neighbours joined.
class SinkWriter final : public FileWriter {
public:
    explicit SinkWriter(val sink) : sink_(std::move(sink)), runs_(JsSinkHas(sink_, "archiveRun")) {}
    bool TakesArchiveRuns() const override { return runs_; }
    bool WriteArchiveRun(uint64_t offset, uint64_t size, std::string *error) override
    {
        // Without archiveRun on the sink, the base class deals with the run.
        if (!runs_)
            return FileWriter::WriteArchiveRun(offset, size, error);
        // Equal start and end mean that no run is pending. Runs of 50 bytes at 100 and 30 at 150
        // become one from 100 to 180; a next one at 300 does not touch it, so the first is handed
        // over before the new one is kept.
        if (runStart_ != runEnd_ && offset == runEnd_) {
            runEnd_ += size;
            return true;
        }
        if (!EndRun(error))
            return false;
        runStart_ = offset;
        runEnd_ = offset + size;
        return true;
    }
    bool Write(const uint8_t *data, size_t size, std::string *error) override
    {
        // Bytes that follow a run in the archive must reach the page after it, so the pending run
        // goes first. An empty write changes nothing and must not part two runs that could still
        // join.
        if (size > 0 && !EndRun(error))
            return false;
        while (size > 0) {
            // At most 4 MiB at a time: 9 MiB go as 4, 4 and 1. A refusal part way leaves the
            // earlier pieces with the page, which must drop them when the answer is not ok.
            const size_t piece = std::min(size, kPiece);
            if (!JsSinkWrite(sink_, data, piece)) {
                *error = "the page did not take the archive's bytes";
                return false;
            }
            data += piece;
            size -= piece;
        }
        return true;
    }
    // The last run has nothing after it to push it out, so it is handed over here; without this,
    // an archive ending in untouched entries would lose its tail.
    bool Commit(std::string *error) override { return EndRun(error); }

private:
    bool EndRun(std::string *error)
    {
        if (runStart_ == runEnd_)
            return true;
        val run = val::object();
        run.set("start", static_cast<double>(runStart_));
        // One past the last byte, as Blob.slice counts, so the page can pass both numbers on as
        // they are.
        run.set("end", static_cast<double>(runEnd_));
        // Cleared before the call, so a refused run is not offered a second time by a later Write
        // or Commit.
        runStart_ = runEnd_ = 0;
        if (JsSinkCall(sink_, "archiveRun", run))
            return true;
        *error = "the page did not take the archive's bytes";
        return false;
    }

    static constexpr size_t kPiece = 4 << 20;
    // Must stay declared before runs_: members are set in the order of declaration, and the value
    // of runs_ is found by asking sink_.
    val sink_;
    bool runs_;
    uint64_t runStart_ = 0;  // the run not yet handed over
    uint64_t runEnd_ = 0;
};

// Turns the page's UTF-8 path into the folder's UTF-16 form, and is the gate for the paths Put,
// Remove and Rename get. "art/a.png" passes, "../a.png" and "art\a.png" do not. Backslash and NUL
// are refused here on top of the library's own check.
bool PlainPath(const std::string &path, std::u16string *relative, std::string *error)
{
    if (!Utf16FromUtf8(path, relative) || !IsPlainRelativePath(*relative) ||
        relative->find(u'\\') != std::u16string::npos || relative->find(u'\0') != std::u16string::npos) {
        *error = "\"" + path + "\" is not a path inside the folder ('/' between its parts, no empty, . or .. part)";
        return false;
    }
    return true;
}

}  // namespace

val EditSession::Begin(const WebArchive &archive, val options)
{
    archiveName_ = archive.Name();
    // A new folder replaces the one of an earlier Begin, and its changes with it. The options'
    // folderName only shapes the paths in messages.
    folder_ = std::make_unique<ArchiveFolder>(archive.Stored(), StringOption(options, "folderName", "unpacked"));
    // With no sink there is no progress and no cancelling while the folder is filled; only the
    // messages and the report are gathered.
    RunCapture capture(val::undefined());
    int status = kExitOutputFailure;
    try {
        UnpackOptions unpack;
        unpack.codePage = archive.Page();
        unpack.bmp = BoolOption(options, "bmp");
        unpack.jobs = 1;
        unpack.oneThread = true;
        status = folder_->Fill(archive.Name(), unpack);
    } catch (const std::exception &failure) {
        Complain(Failure(failure));
    }
    return RunAnswer(status, capture);
}

val EditSession::Put(const std::string &path, val bytes)
{
    std::u16string relative;
    std::string error;
    if (folder_ == nullptr)
        return Answer(false, "the session is closed");
    if (!PlainPath(path, &relative, &error))
        return Answer(false, error);
    if (!bytes.instanceof(val::global("Uint8Array")))
        return Answer(false, "the file's bytes must be a Uint8Array");
    try {
        // The type was checked above, so length is there and is a count of bytes, not of wider
        // elements.
        std::vector<uint8_t> copy(bytes["length"].as<size_t>());
        // A view of the vector's memory, into which the page's set() copies its bytes in one call.
        // It is made after the allocation and used at once, because growing the engine's memory
        // detaches views made before.
        val(emscripten::typed_memory_view(copy.size(), copy.data())).call<void>("set", bytes);
        folder_->Put(relative, std::move(copy));
        return Answer(true, "");
    } catch (const std::exception &failure) {
        return Answer(false, Failure(failure));
    }
}

val EditSession::Remove(const std::string &path)
{
    std::u16string relative;
    std::string error;
    if (folder_ == nullptr)
        return Answer(false, "the session is closed");
    if (!PlainPath(path, &relative, &error))
        return Answer(false, error);
    if (!folder_->Holds(relative))
        return Answer(false, "no file " + path + " in the folder");
    // The null pointer says that the removed bytes are not wanted; Rename passes a vector there to
    // get them.
    if (!folder_->Remove(relative, nullptr, &error))
        return Answer(false, path + ": " + error);
    return Answer(true, "");
}

val EditSession::Rename(const std::string &from, const std::string &to)
{
    std::u16string source;
    std::u16string target;
    std::string error;
    if (folder_ == nullptr)
        return Answer(false, "the session is closed");
    if (!PlainPath(from, &source, &error) || !PlainPath(to, &target, &error))
        return Answer(false, error);
    // The target is looked at first and never overwritten; renaming a file to its own name is
    // refused here too.
    if (folder_->Holds(target))
        return Answer(false, "a file " + to + " is in the folder already");
    if (!folder_->Holds(source))
        return Answer(false, "no file " + from + " in the folder");
    try {
        std::vector<uint8_t> bytes;
        // A rename is a removal that hands out the bytes, followed by a Put under the new name.
        // The vector is moved on, so a large file is not copied here.
        if (!folder_->Remove(source, &bytes, &error))
            return Answer(false, from + ": " + error);
        folder_->Put(target, std::move(bytes));
        return Answer(true, "");
    } catch (const std::exception &failure) {
        return Answer(false, Failure(failure));
    }
}

val EditSession::Rebuild(val options, val sink)
{
    // Made before the check for a closed session, so that its message too is gathered and the page
    // gets the same kind of answer as from a real run.
    RunCapture capture(sink);
    std::vector<uint8_t> bytes;
    int status = kExitOutputFailure;
    if (folder_ == nullptr) {
        Complain("the session is closed");
    } else {
        try {
            RepackOptions repack;
            repack.jobs = 1;
            repack.oneThread = true;
            repack.dryRun = BoolOption(options, "dryRun");
            repack.manifest = folder_->ManifestForRepack();
            const bool streamed = JsSinkHas(sink, "write");
            // Holds bytes and sink by reference, which is sound because RepackFolder uses it
            // before these locals end. With sink.write the archive goes out in pieces; otherwise
            // it is gathered in bytes.
            const OutputMaker output = [&bytes, &sink, streamed](std::string *) -> std::unique_ptr<FileWriter> {
                if (streamed)
                    return std::make_unique<SinkWriter>(sink);
                return MemoryFileInto(&bytes);
            };
            status = RepackFolder(*folder_, output, StringOption(options, "outputName", archiveName_), repack);
        } catch (const std::exception &failure) {
            Complain(Failure(failure));
            status = kExitOutputFailure;
        }
    }
    val answer = RunAnswer(status, capture);
    // Always set, so the page need not test for it; it stays empty when the archive went through
    // sink.write or the session is closed.
    answer.set("bytes", JsBytes(bytes.data(), bytes.size()));
    return answer;
}

val EditSession::Files() const
{
    std::vector<std::string> paths;
    // A closed session gives an empty list, not an error, unlike Put, Remove and Rename.
    if (folder_ != nullptr)
        for (const std::u16string &path : folder_->Paths())
            paths.push_back(Utf8FromUtf16(path));
    return StringArray(paths);
}
