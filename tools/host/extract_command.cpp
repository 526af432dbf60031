// extract: every entry, or the named ones, fetched into memory with GetFile
// and written into the output folder, each file whole or not at all.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/host/commands.h"
#include "tools/host/console.h"
#include "tools/host/entries.h"
#include "tools/host/host_text.h"
#include "roundtrip/text/file_names.h"

namespace {

// Compared with "greater than": progress starts at 21 entries.
constexpr size_t kProgressThreshold = 20;  // entries; fewer go by too fast to need it

std::string Counted(size_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Fetches one entry and writes it as fileName in the folder. Returns an exit status, having
// said what went wrong.
template <typename Form>
int ExtractOne(const HostContext &host, const Argument &archive, const EntryRecord<Form> &entry,
               const OutputFolder &folder, const std::u16string &fileName, const std::string &shown)
{
    // The position is given along with the name because an archive may hold the same name twice.
    const std::string what = "entry \"" + Form::Printable(entry.name) + "\" at " + std::to_string(entry.position);
    std::string error;
    if (entry.deliveredSize == 0) {
        // Nothing to fetch: the directory says what the file holds (and a
        // block of no bytes cannot be locked, so plug-ins refuse it).
        if (!WriteWholeFile(folder, fileName, shown, nullptr, 0, &error)) {
            Complain(error);
            return kExitOutputFailure;
        }
        Complain("note: " + what + " is empty; empty entries are written as empty files");
        return kExitSuccess;
    }
    // From here on the block belongs to this function, and each way out after a successful Get has
    // to free it.
    SpiHandle block = nullptr;
    const int32_t result = Form::Get(host, archive, entry.position, &block);
    if (result != SPI_SUCCESS) {
        Complain(what + ": " + DescribeResult(result));
        return kExitArchiveFailure;
    }
    if (block == nullptr) {
        Complain(what + ": the plug-in reported success but handed out no block");
        return kExitArchiveFailure;
    }
    const size_t size = host.module.BlockSize(block);
    // A short block is refused before it is locked, since the write below reads deliveredSize
    // bytes from it. A larger one is accepted and its extra bytes are left out of the file.
    if (size < entry.deliveredSize) {
        host.module.FreeBlock(block);
        Complain(what + ": the plug-in delivered " + std::to_string(size) + " bytes where the directory lists " +
                 std::to_string(entry.deliveredSize));
        return kExitArchiveFailure;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(host.module.LockBlock(block));
    if (bytes == nullptr) {
        host.module.FreeBlock(block);
        Complain(what + ": the plug-in's block cannot be locked");
        return kExitArchiveFailure;
    }
    // The file is written straight from the locked block, so unlocking and freeing wait until the
    // write is over. The result is looked at afterwards, which lets success and failure share the
    // same release.
    const bool written = WriteWholeFile(folder, fileName, shown, bytes, entry.deliveredSize, &error);
    host.module.UnlockBlock(block);
    host.module.FreeBlock(block);
    if (!written) {
        Complain(error);
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

// What one extraction did, for its summary.
struct Tally {
    size_t written = 0;
    size_t replaced = 0;    // of those written, over files already there
    size_t kept = 0;        // left alone for --keep
    size_t notTried = 0;    // after the failure to write that stopped it
};

// The first line is printed even when nothing was written; the others appear when their count is
// not zero.
void ReportSummary(const Tally &tally, size_t entries, const std::string &folder)
{
    Report(std::to_string(tally.written) + " of " + Counted(entries, "entry", "entries") + " written to " + folder);
    if (tally.replaced > 0)
        Report(std::to_string(tally.replaced) + " of them replaced " +
               (tally.replaced == 1 ? "a file that was there" : "files that were there"));
    if (tally.kept > 0)
        Report(Counted(tally.kept, "file", "files") + " already there kept as " +
               (tally.kept == 1 ? "it was" : "they were") + " (--keep)");
    if (tally.notTried > 0)
        Report("stopped at the first failure to write: " + Counted(tally.notTried, "entry", "entries") +
               " not tried");
}

}  // namespace

// Collects the entries, prepares the folder, then writes one file after another. An entry that
// cannot be read is skipped, while a failure to write ends the loop. The status returned is that
// of the first read failure, unless a write failure replaces it.
template <typename Form>
int RunExtract(const HostContext &host)
{
    using Path = typename Form::Path;
    const CommandLine &line = host.line;
    if (line.operands.empty())
        return UsageError("extract takes an archive and, if wanted, entry names");
    const Argument &archive = line.operands[0];
    const std::vector<Argument> names(line.operands.begin() + 1, line.operands.end());

    std::vector<EntryRecord<Form>> entries;
    int status = kExitSuccess;
    if (names.empty()) {
        status = ReadDirectory(host, archive, &entries);
    } else {
        LookedUp<Form> looked = LookUpEntries<Form>(host, archive, names);
        entries = std::move(looked.entries);
        // Names that were not found leave a failure status here, yet the entries that were found
        // are still extracted.
        status = looked.status;
        // A lookup that stopped at the archive has 0 found and 0 missing, which cannot equal the
        // number of names, so no misleading count is printed.
        if (looked.found + looked.missing.size() == names.size())  // the lookups were made
            Report(Counted(names.size(), "name", "names") + " asked: " + std::to_string(looked.found) +
                   " found, " + std::to_string(looked.missing.size()) + " not found");
    }
    // Leaves before the folder is made, so a failed read or an empty archive creates nothing on
    // disk.
    if (entries.empty())
        return status;

    if (line.hasOutputDirectory && !Form::Spelled(line.outputDirectory)) {
        Complain("cannot create the folder \"" + line.outputDirectory.utf8 +
                 "\": the ANSI code page cannot spell its name; --wide writes it");
        return kExitOutputFailure;
    }
    const Path folder =
        line.hasOutputDirectory ? Form::PathOf(line.outputDirectory) : FolderNamedAfter(Form::PathOf(archive));
    OutputFolder output;
    std::string error;
    if (!MakeOutputFolder(folder, &output, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    // Adds a separator unless the folder ends in one, so that "out" and "out/" give the same
    // paths.
    const Path prefix = IsSeparator(folder.back()) ? folder : folder + Path(1, kSeparator);
    // Set up before the first write, so that an interruption during it finds the clean-up in
    // place.
    RemoveTemporaryFileOnInterruption();

    const bool showProgress = entries.size() > kProgressThreshold;
    // Names given out so far in this run; it has to outlive the loop's passes for duplicates to be
    // noticed.
    UniqueFileNames taken;
    Tally tally;
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord<Form> &entry = entries[i];
        const NameCharacters characters = Form::Characters(host, entry.name);
        // The name is claimed before the --keep test, so a kept entry uses up its name too.
        // Without that, a later entry of the same name would get a different number depending on
        // what is already in the folder.
        const std::u16string fileName = TakeUniqueFileName(SafeFileName(characters, entry.position), &taken);
        const Path path = Form::Inside(host, prefix, fileName);
        // Asked before the write, as afterwards the file exists in either case and a replacement
        // could not be counted.
        const bool there = PathExists(path);
        if (there && line.keep) {
            ++tally.kept;
            continue;
        }
        if (showProgress)
            ShowProgress(i + 1, entries.size());
        const int outcome = ExtractOne(host, archive, entry, output, fileName, Shown(path));
        if (outcome == kExitOutputFailure) {
            // The next file would fail the same way (no space, no permission).
            status = kExitOutputFailure;
            // The failed entry itself is not counted: with 10 entries and a failure at i = 3, 10 -
            // 3 - 1 = 6 were not tried.
            tally.notTried = entries.size() - i - 1;
            break;
        }
        if (outcome != kExitSuccess) {
            // Keeps the first failure, including one left by the name lookup.
            status = status == kExitSuccess ? outcome : status;
            continue;
        }
        ++tally.written;
        tally.replaced += there ? 1 : 0;
        std::string report = Form::ShownFileName(host, fileName);
        // The entry's own name is added when the file had to be called something else, through
        // replaced characters or a number for a duplicate.
        if (Utf16OfCharacters(characters) != fileName)
            report += "  (entry \"" + Form::Printable(entry.name) + "\")";
        Report(report);
    }
    ClearProgress();
    ReportSummary(tally, entries.size(), Shown(folder));
    // A lost report turns success into an output failure, but does not hide an earlier failure's
    // status. FinishOutput stands first so that the flush happens in both cases.
    if (!FinishOutput() && status == kExitSuccess)
        status = kExitOutputFailure;
    return status;
}

// Makes the two forms available to callers that see just the declaration in commands.h.
template int RunExtract<AnsiForm>(const HostContext &);
template int RunExtract<WideForm>(const HostContext &);
