// What repack did, or with --dry-run would do: a line for each entry that
// changed, was added or dropped, and a summary.
#include <cstdio>
#include <string>
#include <vector>

#include "roundtrip/text/entry_paths.h"
#include "roundtrip/run_console.h"
#include "roundtrip/repack/repack_plan.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 entries".
std::string Counted(uint64_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The file the user edited, then in brackets the entry's stored name where
// it differs and what changed where there is more to say.
std::string Named(const RepackInput &input, const PlannedEntry &entry)
{
    // An entry with no file in the listing, a dropped one for example, leaves this empty and is
    // named from the manifest below.
    const std::string file =
        entry.fileIndex != kNone ? Utf8FromUtf16(input.listing.files[entry.fileIndex].path) : std::string();
    std::string shown = file;
    std::vector<std::string> notes;
    if (entry.manifestIndex != kNone) {
        const ManifestEntry &listed = input.manifest.entries[entry.manifestIndex];
        // The name field can run on past the name, so only its first nameLength bytes are turned
        // into text.
        const std::string stored =
            StoredNameForMessages(input.manifest.codePage, listed.nameField.substr(0, listed.nameLength));
        if (shown.empty())
            shown = listed.file.empty() ? stored : listed.file;
        // Compared after the fallback above, so an entry already shown by its stored name does not
        // get it again in brackets.
        if (shown != stored)
            notes.push_back("entry " + stored);
    }
    if (entry.extra && !entry.extra->detail.empty())
        notes.push_back(entry.extra->detail);
    // The first note opens the bracket and the last closes it: two notes give "file (entry NAME;
    // detail)", one gives "file (entry NAME)", none leaves the name bare.
    for (size_t i = 0; i < notes.size(); ++i)
        shown += (i == 0 ? " (" : "; ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
    return shown;
}

// Returns null for an unchanged entry, which Report takes as "no line for this one".
const char *Verb(Fate fate, bool dryRun)
{
    switch (fate) {
    case Fate::Changed:
        return dryRun ? "would change" : "changed";
    case Fate::Added:
        return dryRun ? "would add" : "added";
    case Fate::Dropped:
        return dryRun ? "would drop" : "dropped";
    case Fate::Missing:
        return dryRun ? "would keep outside the file" : "kept outside the file";
    case Fate::Unchanged:
        break;
    }
    return nullptr;
}

std::string HowLaidOut(const std::vector<PlannedEntry> &entries, const ArchivePlan &plan, uint64_t changed)
{
    if (plan.inPlace)
        return changed == 0 ? "the same bytes as the original" : "every entry where it was";
    uint64_t moved = 0;
    // Added entries have no old place, and a dropped one is never given a new offset, so neither
    // can count as moved. A missing entry keeps its old offset and adds 0.
    for (const PlannedEntry &entry : entries)
        moved += entry.manifestIndex != kNone && entry.fate != Fate::Dropped && entry.offset != entry.oldOffset;
    return "the data laid out again in its original order (" + Counted(moved, "entry moves", "entries move") + ")";
}

}  // namespace

// After a real run this has to follow WriteArchive, since a plain file checked as written becomes
// Changed only there.
void Report(const RepackInput &input, const std::vector<PlannedEntry> &entries, const ArchivePlan &plan,
            const std::string &outputShown)
{
    if (Quiet())
        return;
    // Indexed by the value of Fate, from Unchanged at 0 to Added at 4; another fate would need a
    // larger array.
    uint64_t counts[5] = {};
    for (const PlannedEntry &entry : entries) {
        ++counts[static_cast<int>(entry.fate)];
        if (const char *verb = Verb(entry.fate, input.dryRun))
            Say(std::string(verb) + ": " + Named(input, entry));
    }
    const uint64_t changed = counts[static_cast<int>(Fate::Changed)];
    const uint64_t added = counts[static_cast<int>(Fate::Added)];
    const uint64_t dropped = counts[static_cast<int>(Fate::Dropped)];
    // Added entries are in the list already and only dropped ones leave it: 12 planned with 1
    // dropped makes "11 entries". Missing ones count, as the directory still lists them.
    const std::string summary = Counted(entries.size() - dropped, "entry", "entries") + " (" +
                                std::to_string(changed) + " changed, " + std::to_string(added) + " added, " +
                                std::to_string(dropped) + " dropped) into " + outputShown + ", " +
                                Counted(plan.size, "byte", "bytes") + ", " + HowLaidOut(entries, plan, changed);
    Say(input.dryRun ? "would repack " + summary + "; nothing was written (--dry-run)" : "repacked " + summary);
}
