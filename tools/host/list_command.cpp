// list and info: what the plug-in says about itself and about an archive.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host/commands.h"
#include "tools/host/console.h"
#include "tools/host/entries.h"
#include "roundtrip/listing.h"

namespace {

constexpr int32_t kInfoRowLimit = 64;  // a broken plug-in may never answer 0

std::string PadLeft(const std::string &text, size_t width)
{
    // Text as wide as the column or wider is returned whole; the test also keeps the unsigned
    // subtraction from wrapping round.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string &text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

template <typename Form>
void PrintTable(const HostContext &host, const std::vector<EntryRecord<Form>> &entries)
{
    size_t positionWidth = std::strlen("position");
    size_t storedWidth = std::strlen("stored");
    size_t sizeWidth = std::strlen("size");
    uint64_t storedTotal = 0;
    uint64_t deliveredTotal = 0;
    for (const EntryRecord<Form> &entry : entries) {
        positionWidth = std::max(positionWidth, std::to_string(entry.position).size());
        storedWidth = std::max(storedWidth, std::to_string(entry.storedSize).size());
        sizeWidth = std::max(sizeWidth, std::to_string(entry.deliveredSize).size());
        storedTotal += entry.storedSize;
        deliveredTotal += entry.deliveredSize;
    }
    std::string out = PadLeft("position", positionWidth) + "  " + PadLeft("stored", storedWidth) + "  " +
                      PadLeft("size", sizeWidth) + "  " + PadRight("kind", 6) + "  name\n";
    for (const EntryRecord<Form> &entry : entries) {
        out += PadLeft(std::to_string(entry.position), positionWidth) + "  " +
               PadLeft(std::to_string(entry.storedSize), storedWidth) + "  " +
               PadLeft(std::to_string(entry.deliveredSize), sizeWidth) + "  " +
               PadRight(IsBitmap(entry) ? "bitmap" : "file", 6) + "  " + Form::Listed(host, entry.name) + "\n";
    }
    out += std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
           std::to_string(storedTotal) + " bytes stored, " + std::to_string(deliveredTotal) + " bytes delivered\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

template <typename Form>
void PrintJson(const HostContext &host, const Argument &archive, const std::vector<EntryRecord<Form>> &entries)
{
    std::string out = ListingJsonHead(Form::JsonPath(archive));
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord<Form> &entry = entries[i];
        AppendListingJsonEntry(i, Form::JsonNameFields(host, entry.name), entry.position, entry.storedSize,
                               entry.deliveredSize, IsBitmap(entry), &out);
    }
    out += ListingJsonTail(entries.size());
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Which forms of the interface the module exports.
std::string FormsLine(const PluginModule &module)
{
    // A module that exports only some of the wide functions counts as having no wide form, and the
    // line names what it lacks.
    const std::string missing = MissingWideExports(module);
    if (missing.empty())
        return "forms: ANSI, wide\n";
    return "forms: ANSI (no wide form: " + missing + " not exported)\n";
}

}  // namespace

template <typename Form>
int RunList(const HostContext &host)
{
    if (host.line.operands.size() != 1)
        return UsageError("list takes one archive");
    const Argument &archive = host.line.operands[0];
    std::vector<EntryRecord<Form>> entries;
    const int status = ReadDirectory(host, archive, &entries);
    if (status != kExitSuccess)
        return status;
    if (host.line.json)
        PrintJson(host, archive, entries);
    else
        PrintTable(host, entries);
    return FinishOutput() ? kExitSuccess : kExitOutputFailure;
}

template <typename Form>
int RunInfo(const HostContext &host)
{
    if (host.line.operands.size() > 1)
        return UsageError("info takes at most one archive");
    std::string out = "module: " + Form::ModulePath(host.module) + "\n";
    for (int32_t row = 0; row < kInfoRowLimit; ++row) {
        std::string text;
        if (!Form::InfoRow(host, row, &text))
            break;
        out += std::to_string(row) + ": " + text + "\n";
    }
    int status = kExitSuccess;
    if (host.line.operands.size() == 1) {
        const Argument &archive = host.line.operands[0];
        std::string error;
        if (!CanPassArchive<Form>(archive, &error)) {
            Complain(error);
            status = kExitArchiveFailure;
        } else {
            // A viewer passes the file's first bytes along; this module does not read them.
            char head[2048] = {};
            ReadHead(Form::PathOf(archive), head, sizeof head);
            const int32_t answer = Form::Supported(host, archive, head);
            out += "supported: " + std::string(answer != 0 ? "yes" : "no") + " (" + Form::kIsSupported + " " +
                   std::to_string(answer) + ")\n";
        }
    }
    out += FormsLine(host.module);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!FinishOutput() && status == kExitSuccess)
        status = kExitOutputFailure;
    return status;
}

// The template bodies are visible only in this source file, so both forms are instantiated here
// for callers elsewhere. A further form would need its own pair of lines, or linking would fail.
template int RunList<AnsiForm>(const HostContext &);
template int RunList<WideForm>(const HostContext &);
template int RunInfo<AnsiForm>(const HostContext &);
template int RunInfo<WideForm>(const HostContext &);
