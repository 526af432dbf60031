#include "roundtrip/manifest/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "roundtrip/parallel_for.h"
#include "roundtrip/text/utf_strings.h"

using nlohmann::json;

namespace {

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
            value = value * 16 + digit;
        }
        *bytes += static_cast<char>(value);
    }
    return true;
}

// A JSON object of the manifest as read: its members of plain values. A
// member that is an object or an array counts as neither a string nor a
// number.
struct RawValue {
    enum class Type : uint8_t { String, Unsigned, True, Other } type;
    std::string text;
    uint64_t number;
};

struct RawObject {
    bool isObject = true;
    std::vector<std::pair<std::string, RawValue>> members;
};

// Entries waiting as raw objects at most, before they are taken.
constexpr size_t kRawEntriesAtOnce = 8192;

// Reads the manifest in one pass, event by event, into raw objects: the
// top, "kept", each of "entries" and of "gaps". Faster than a tree of the
// whole document for manifests of many entries. Whenever kRawEntriesAtOnce
// entries wait, takeEntries may take them, so that a raw object (several
// times the size of its entry) is not held for every entry at once.
class ManifestReader : public json::json_sax_t {
public:
    RawObject top;
    RawObject kept;
    std::vector<RawObject> entries;  // those not taken yet
    std::function<void()> takeEntries;
    std::vector<RawObject> gaps;
    bool sawKept = false;
    bool entriesIsArray = false;
    bool gapsIsArray = false;
    std::string parseError;

    bool null() override { return Value(RawValue{RawValue::Type::Other, {}, 0}); }
    bool boolean(bool value) override
    {
        return Value(RawValue{value ? RawValue::Type::True : RawValue::Type::Other, {}, 0});
    }
    bool number_integer(number_integer_t) override { return Value(RawValue{RawValue::Type::Other, {}, 0}); }
    bool number_unsigned(number_unsigned_t value) override
    {
        return Value(RawValue{RawValue::Type::Unsigned, {}, value});
    }
    bool number_float(number_float_t, const string_t &) override
    {
        return Value(RawValue{RawValue::Type::Other, {}, 0});
    }
    bool string(string_t &value) override { return Value(RawValue{RawValue::Type::String, std::move(value), 0}); }
    bool binary(binary_t &) override { return Value(RawValue{RawValue::Type::Other, {}, 0}); }
    bool key(string_t &value) override
    {
        key_ = std::move(value);
        return true;
    }
    bool start_object(std::size_t) override
    {
        if (stack_.empty())
            return Push(Where::Top);
        switch (stack_.back()) {
        case Where::Top:
            if (key_ == "kept") {
                sawKept = true;
                return Push(Where::Kept);
            }
            break;
        case Where::Entries:
            entries.emplace_back();
            return Push(Where::Entry);
        case Where::Gaps:
            gaps.emplace_back();
            return Push(Where::Gap);
        default:
            break;
        }
        Value(RawValue{RawValue::Type::Other, {}, 0});
        return Push(Where::Skip);
    }
    bool end_object() override
    {
        const bool entryEnds = stack_.back() == Where::Entry;
        Pop();
        if (entryEnds && entries.size() >= kRawEntriesAtOnce && takeEntries)
            takeEntries();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (stack_.empty()) {
            top.isObject = false;
            return Push(Where::Skip);
        }
        if (stack_.back() == Where::Top && key_ == "entries") {
            entriesIsArray = true;
            return Push(Where::Entries);
        }
        if (stack_.back() == Where::Top && key_ == "gaps") {
            gapsIsArray = true;
            return Push(Where::Gaps);
        }
        Value(RawValue{RawValue::Type::Other, {}, 0});
        return Push(Where::Skip);
    }
    bool end_array() override { return Pop(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &failure) override
    {
        parseError = failure.what();
        return false;
    }

private:
    enum class Where : uint8_t { Top, Kept, Entries, Entry, Gaps, Gap, Skip };

    bool Push(Where where)
    {
        stack_.push_back(where);
        return true;
    }
    bool Pop()
    {
        stack_.pop_back();
        return true;
    }
    bool Value(RawValue value)
    {
        if (stack_.empty()) {
            top.isObject = false;
            return true;
        }
        switch (stack_.back()) {
        case Where::Top:
            if (key_ == "kept" || key_ == "entries" || key_ == "gaps")
                break;  // not of their kind: the check says so
            top.members.emplace_back(key_, std::move(value));
            break;
        case Where::Kept:
            kept.members.emplace_back(key_, std::move(value));
            break;
        case Where::Entry:
            entries.back().members.emplace_back(key_, std::move(value));
            break;
        case Where::Gap:
            gaps.back().members.emplace_back(key_, std::move(value));
            break;
        case Where::Entries:
            entries.emplace_back();
            entries.back().isObject = false;
            break;
        case Where::Gaps:
            gaps.emplace_back();
            gaps.back().isObject = false;
            break;
        case Where::Skip:
            break;
        }
        return true;
    }

    std::vector<Where> stack_;
    std::string key_;
};

// Reads fields of one object, remembering the first thing wrong.
class Fields {
public:
    Fields(const RawObject &object, std::string where) : object_(object), where_(std::move(where)) {}

    const RawValue *Find(const char *key, bool required)
    {
        if (!object_.isObject) {
            Fail("is not an object");
            return nullptr;
        }
        for (const auto &member : object_.members)
            if (member.first == key)
                return &member.second;
        if (required)
            Fail(std::string("has no \"") + key + "\"");
        return nullptr;
    }
    uint64_t Number(const char *key, uint64_t limit, bool required = true)
    {
        const RawValue *value = Find(key, required);
        if (value == nullptr)
            return 0;
        if (value->type != RawValue::Type::Unsigned || value->number > limit) {
            Fail(std::string("\"") + key + "\" is not a number from 0 to " + std::to_string(limit));
            return 0;
        }
        return value->number;
    }
    std::string Text(const char *key, bool required = true)
    {
        const RawValue *value = Find(key, required);
        if (value == nullptr)
            return "";
        if (value->type != RawValue::Type::String) {
            Fail(std::string("\"") + key + "\" is not a string");
            return "";
        }
        return value->text;
    }
    std::string Digest(const char *key, bool required = true)
    {
        const std::string text = Text(key, required);
        if (!text.empty() && (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string::npos))
            Fail(std::string("\"") + key + "\" is not a SHA-256 digest in hex");
        return text;
    }
    void Fail(const std::string &problem)
    {
        if (error_.empty())
            error_ = where_ + " " + problem;
    }
    const std::string &Error() const { return error_; }

private:
    const RawObject &object_;
    std::string where_;
    std::string error_;
};

// Whether the object has the member key with the value true.
bool FindTrue(const RawObject &object, const char *key)
{
    for (const auto &member : object.members)
        if (member.first == key)
            return member.second.type == RawValue::Type::True;
    return false;
}

// One entry of the manifest, checked.
bool ReadEntry(const RawObject &object, size_t k, CodePage page, ManifestEntry *entry, std::string *error)
{
    Fields item(object, "entry " + std::to_string(k + 1) + " of the manifest");
    const std::string name = item.Text("name", false);
    const std::string hex = item.Text("nameField", false);
    if (!hex.empty()) {
        if (!BytesOfHex(hex, &entry->nameField))
            item.Fail("has a \"nameField\" that is not bytes in lower-case hex");
    } else if (item.Find("name", true) != nullptr) {
        std::u16string units;
        std::optional<std::string> bytes;
        if (Utf16FromUtf8(name, &units))
            bytes = ExactCodePageOfUtf16(page, units);
        if (!bytes)
            item.Fail("has a \"name\" that code page " + std::to_string(static_cast<int>(page)) + " cannot spell");
        else
            entry->nameField = *bytes + std::string(1, '\0');
    }
    const size_t nul = entry->nameField.find('\0');
    if (item.Error().empty() && (nul == std::string::npos || entry->nameField.size() > 260))
        item.Fail("has a name field without a NUL or longer than 260 bytes");
    entry->nameLength = static_cast<uint32_t>(nul);
    const std::string kind = item.Text("kind");
    if (item.Error().empty() && kind != "image" && kind != "plain")
        item.Fail("has a \"kind\" that is neither \"image\" nor \"plain\"");
    entry->image = kind == "image";
    const std::string written = item.Text("written");
    entry->written = written == "picture" ? Written::Picture : written == "missing" ? Written::Missing : Written::Bytes;
    if (item.Error().empty() && written != "picture" && written != "missing" && written != "bytes")
        item.Fail("has a \"written\" that is not \"bytes\", \"picture\" or \"missing\"");
    if (entry->written == Written::Picture && !entry->image)
        item.Fail("is a plain entry written as a picture");
    entry->offset = static_cast<uint32_t>(item.Number("offset", 0xFFFFFFFFu));
    entry->size = static_cast<uint32_t>(item.Number("size", 0xFFFFFFFFu));
    if (entry->written != Written::Missing) {
        entry->file = item.Text("file");
        entry->sha256 = item.Digest("sha256");
    }
    if (entry->written == Written::Picture) {
        entry->pictureSha256 = item.Digest("pictureSha256");
        entry->keptOffset = item.Number("keptOffset", uint64_t{1} << 40);
        entry->fileSha256 = item.Digest("fileSha256", false);
    }
    entry->note = item.Text("note", false);
    *error = item.Error();
    return error->empty();
}

// What the top of a finished manifest says of the archive: its code page,
// pictures, sizes and digests, and that its lists are there.
void ReadArchiveFields(const ManifestReader &reader, Fields *fields, Manifest *result)
{
    const uint64_t page = fields->Number("codePage", 0xFFFF);
    if (fields->Error().empty() && page != 932 && page != 1252)
        fields->Fail("\"codePage\" is neither 932 nor 1252");
    result->codePage = page == 1252 ? CodePage::Western : CodePage::Japanese;
    const std::string pictures = fields->Text("pictures");
    if (fields->Error().empty() && pictures != "png" && pictures != "bmp")
        fields->Fail("\"pictures\" is neither \"png\" nor \"bmp\"");
    result->bmpPictures = pictures == "bmp";
    result->fileSize = fields->Number("fileSize", 0xFFFFFFFFu);
    result->directoryEnd = static_cast<uint32_t>(fields->Number("directoryEnd", 0xFFFFFFFFu));
    result->archiveSha256 = fields->Digest("sha256");
    result->directorySha256 = fields->Digest("directorySha256");
    if (fields->Error().empty() && (!reader.sawKept || !reader.entriesIsArray || !reader.gapsIsArray))
        fields->Fail("has no \"kept\" object, \"entries\" list or \"gaps\" list");
}

bool ReadKept(const RawObject &kept, Manifest *result, std::string *error)
{
    Fields keptFields(kept, "the manifest's \"kept\"");
    result->keptSize = keptFields.Number("size", uint64_t{1} << 40);
    result->keptSha256 = keptFields.Digest("sha256");
    if (!keptFields.Error().empty()) {
        *error = keptFields.Error();
        return false;
    }
    return true;
}

// The code page of the top's first "codePage" once it is read and valid.
std::optional<CodePage> CodePageRead(const RawObject &top)
{
    for (const auto &member : top.members) {
        if (member.first != "codePage")
            continue;
        if (member.second.type != RawValue::Type::Unsigned)
            return std::nullopt;
        if (member.second.number == 932)
            return CodePage::Japanese;
        if (member.second.number == 1252)
            return CodePage::Western;
        return std::nullopt;
    }
    return std::nullopt;
}

// Entries checked on several threads, a run at a time in order; the first
// wrong one is kept to be told. A run handed over while the rest is read
// is checked beside the reading (one run checked, one filling, at most).
// The reading thread frees each run once it is checked: it made the run's
// strings, and frees of them on another thread would wait on its heap's
// lock while it makes more.
class CheckedEntries {
public:
    explicit CheckedEntries(unsigned jobs) : jobs_(jobs) {}
    CheckedEntries(const CheckedEntries &) = delete;
    CheckedEntries &operator=(const CheckedEntries &) = delete;
    ~CheckedEntries() { Wait(); }

    std::vector<ManifestEntry> entries;
    std::string firstProblem;

    // Takes the run away from raw and checks it beside the caller (on the
    // caller's thread when one job is asked for); the run checked before
    // is freed meanwhile.
    void Hand(std::vector<RawObject> *raw, CodePage page)
    {
        if (jobs_ == 1) {
            Take(*raw, page);
            raw->clear();
            return;
        }
        WaitAndRethrow();
        handed_.swap(*raw);
        checker_ = std::thread([this, page] {
            try {
                Take(handed_, page);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
        raw->clear();
    }

    // The run handed over checked and freed; its exception, if any, thrown
    // here.
    void Finish()
    {
        WaitAndRethrow();
        handed_.clear();
    }

    void Take(const std::vector<RawObject> &raw, CodePage page)
    {
        const size_t first = entries.size();
        entries.resize(first + raw.size());
        std::vector<std::string> problems(raw.size());
        ParallelFor(raw.size(), jobs_ != 0 ? jobs_ : DefaultJobs(), [&](size_t i) {
            ReadEntry(raw[i], first + i, page, &entries[first + i], &problems[i]);
        });
        for (const std::string &problem : problems)
            if (firstProblem.empty() && !problem.empty())
                firstProblem = problem;
    }

private:
    void Wait()
    {
        if (checker_.joinable())
            checker_.join();
    }

    void WaitAndRethrow()
    {
        Wait();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    const unsigned jobs_;
    std::vector<RawObject> handed_;
    std::thread checker_;
    std::exception_ptr failure_;
};

bool ReadGaps(const std::vector<RawObject> &gaps, Manifest *result, std::string *error)
{
    for (size_t g = 0; g < gaps.size(); ++g) {
        Fields item(gaps[g], "gap " + std::to_string(g + 1) + " of the manifest");
        ManifestGap gap;
        gap.offset = static_cast<uint32_t>(item.Number("offset", 0xFFFFFFFFu));
        gap.size = static_cast<uint32_t>(item.Number("size", 0xFFFFFFFFu));
        gap.keptOffset = item.Number("keptOffset", uint64_t{1} << 40);
        if (!item.Error().empty()) {
            *error = item.Error();
            return false;
        }
        result->gaps.push_back(gap);
    }
    return true;
}

}  // namespace

bool ManifestFromJson(const std::string &text, Manifest *manifest, std::string *error, unsigned jobs)
{
    ManifestReader reader;
    CheckedEntries checked(jobs);
    // Entries are taken while the rest is read once the code page they are
    // read in is known (the manifest gives it before them); the top's and
    // the kept file's problems are still told before any entry's.
    reader.takeEntries = [&] {
        if (const std::optional<CodePage> page = CodePageRead(reader.top))
            checked.Hand(&reader.entries, *page);
    };
    const bool parsed = json::sax_parse(text, &reader);
    checked.Finish();
    if (!parsed) {
        *error = "not valid JSON: " + reader.parseError;
        return false;
    }
    Manifest result;
    Fields fields(reader.top, "the manifest");
    if (fields.Text("format") != kManifestFormat && fields.Error().empty())
        fields.Fail(std::string("is not a \"") + kManifestFormat + "\"");
    result.archiveName = fields.Text("archive", false);
    result.unfinished = FindTrue(reader.top, "unfinished");
    result.entryCount = checked.entries.size() + reader.entries.size();
    if (result.unfinished && !reader.entriesIsArray) {
        // The stub of an unpack that never got as far as its manifest.
        result.entryCount = fields.Number("entryCount", 0xFFFFFFFFu);
        if (!fields.Error().empty()) {
            *error = fields.Error();
            return false;
        }
        *manifest = std::move(result);
        return true;
    }
    ReadArchiveFields(reader, &fields, &result);
    if (!fields.Error().empty()) {
        *error = fields.Error();
        return false;
    }
    if (!ReadKept(reader.kept, &result, error))
        return false;
    checked.Take(reader.entries, result.codePage);
    if (!checked.firstProblem.empty()) {
        *error = checked.firstProblem;
        return false;
    }
    result.entries = std::move(checked.entries);
    if (!ReadGaps(reader.gaps, &result, error))
        return false;
    if (result.entries.empty()) {
        *error = "the manifest lists no entries";
        return false;
    }
    *manifest = std::move(result);
    return true;
}
