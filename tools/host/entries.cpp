/*
 * Reads archive entries out of the plug-in and turns its raw records into EntryRecords, written
 * once as templates over the form. ReadDirectory walks the block that Form::List hands out, while
 * LookUpEntries asks for one name at a time; both check the archive with CanPassArchive first and
 * convert through RecordFrom. Failures are reported here with Complain, and the caller gets an
 * exit status. A block obtained from the plug-in is freed before returning.
 */
#include "tools/host/entries.h"

#include <cstring>
#include <set>

#include "tools/host/console.h"
#include "tools/host/host_text.h"
#include "roundtrip/listing.h"

namespace {

// The caller guarantees a full record's worth of bytes. They are copied into a local record
// because an address inside the block need not be aligned for the structure.
template <typename Form>
EntryRecord<Form> RecordFrom(const uint8_t *bytes)
{
    typename Form::Record info;
    std::memcpy(&info, bytes, sizeof info);
    EntryRecord<Form> record;
    record.name = Form::RecordName(info);
    record.position = static_cast<uint32_t>(info.position);
    record.storedSize = static_cast<uint32_t>(info.compsize);
    record.deliveredSize = static_cast<uint32_t>(info.filesize);
    return record;
}

}  // namespace

// The spelling is checked first, because an inexact ANSI path could fail to open, or open a
// different file, and the message would not give the real reason.
template <typename Form>
bool CanPassArchive(const Argument &archive, std::string *error)
{
    if (Form::Spelled(archive))
        return CanOpenArchive(Form::PathOf(archive), error);
    *error = "cannot open the archive file \"" + archive.utf8 +
             "\": the ANSI code page cannot spell its name; --wide opens it";
    return false;
}

// Appends to *entries without clearing it. Entries are added after the block has been locked, so a
// failure return leaves the vector as it was.
template <typename Form>
int ReadDirectory(const HostContext &host, const Argument &archive, std::vector<EntryRecord<Form>> *entries)
{
    constexpr size_t kRecordSize = sizeof(typename Form::Record);
    const std::string shown = Shown(Form::PathOf(archive));
    std::string error;
    if (!CanPassArchive<Form>(archive, &error)) {
        Complain(error);
        return kExitArchiveFailure;
    }
    SpiHandle block = nullptr;
    const int32_t result = Form::List(host, archive, &block);
    if (result != SPI_SUCCESS) {
        Complain("\"" + shown + "\": " + DescribeResult(result));
        return kExitArchiveFailure;
    }
    if (block == nullptr) {
        Complain("\"" + shown + "\": the plug-in reported success but handed out no block");
        return kExitArchiveFailure;
    }
    // The size is the bound for the walk below, which does not rely on an end record being there.
    const size_t size = host.module.BlockSize(block);
    const uint8_t *bytes = static_cast<const uint8_t *>(host.module.LockBlock(block));
    if (bytes == nullptr) {
        host.module.FreeBlock(block);
        Complain("\"" + shown + "\": the plug-in's archive-info block cannot be locked");
        return kExitArchiveFailure;
    }
    // The bound is tested before the byte is read, so a block without an end record is safe to
    // walk and a partial record at its end is ignored: two records and a few bytes more give two
    // entries. A zero first byte is taken as the end record.
    for (size_t offset = 0; offset + kRecordSize <= size && bytes[offset] != 0; offset += kRecordSize)
        entries->push_back(RecordFrom<Form>(bytes + offset));
    host.module.UnlockBlock(block);
    host.module.FreeBlock(block);
    return kExitSuccess;
}

// A name that fails does not stop the others: the status turns to failure and the loop goes on, so
// the caller can still use the entries found. When the archive itself cannot be passed, found and
// missing both stay empty.
template <typename Form>
LookedUp<Form> LookUpEntries(const HostContext &host, const Argument &archive, const std::vector<Argument> &names)
{
    LookedUp<Form> looked;
    const std::string shown = Shown(Form::PathOf(archive));
    std::string error;
    if (!CanPassArchive<Form>(archive, &error)) {
        Complain(error);
        looked.status = kExitArchiveFailure;
        return looked;
    }
    const uint32_t flag = host.line.ignoreCase ? SPI_FLAG_IGNORE_CASE : 0;
    std::set<uint32_t> positions;
    for (const Argument &argument : names) {
        const typename Form::Name name = Form::NameOf(host, argument);
        typename Form::Record info;
        // Cleared so that fields the plug-in leaves unset read as zero.
        std::memset(&info, 0, sizeof info);
        const int32_t result = Form::Look(host, archive, name, flag, &info);
        if (result == SPI_SUCCESS) {
            ++looked.found;
            const EntryRecord<Form> entry = RecordFrom<Form>(reinterpret_cast<const uint8_t *>(&info));
            // The position identifies an entry. Two names that lead to the same one raise found to
            // 2 but add one entry.
            if (positions.insert(entry.position).second)
                looked.entries.push_back(entry);
            continue;
        }
        looked.status = kExitArchiveFailure;
        // SPI_UNKNOWN_FORMAT is what a missing name gives as well, so it gets the "no entry named"
        // wording below; other codes are reported as failed lookups.
        if (result != SPI_UNKNOWN_FORMAT) {
            Complain("\"" + shown + "\": looking up \"" + Form::Printable(name) + "\": " + DescribeResult(result));
            looked.missing.push_back(argument);
            continue;
        }
        std::string why = DescribeResult(result) + ", or no such entry";
        if (!Form::Spelled(argument))
            why = "the ANSI code page cannot spell it; --wide looks it up";
        Complain("\"" + shown + "\": no entry named \"" + Form::Printable(name) + "\" (" + why + ")");
        looked.missing.push_back(argument);
    }
    return looked;
}

template <typename Form>
bool IsBitmap(const EntryRecord<Form> &entry)
{
    return ListedAsBitmap(entry.name, entry.storedSize, entry.deliveredSize);
}

// The template bodies are in this .cpp, so other sources can link to them just for the forms
// instantiated here. A new form needs its own set of lines.
template int ReadDirectory<AnsiForm>(const HostContext &, const Argument &, std::vector<EntryRecord<AnsiForm>> *);
template int ReadDirectory<WideForm>(const HostContext &, const Argument &, std::vector<EntryRecord<WideForm>> *);
template LookedUp<AnsiForm> LookUpEntries<AnsiForm>(const HostContext &, const Argument &,
                                                    const std::vector<Argument> &);
template LookedUp<WideForm> LookUpEntries<WideForm>(const HostContext &, const Argument &,
                                                    const std::vector<Argument> &);
template bool CanPassArchive<AnsiForm>(const Argument &, std::string *);
template bool CanPassArchive<WideForm>(const Argument &, std::string *);
template bool IsBitmap<AnsiForm>(const EntryRecord<AnsiForm> &);
template bool IsBitmap<WideForm>(const EntryRecord<WideForm> &);
