// An archive's entries as the host reads them from the plug-in: the whole
// directory through GetArchiveInfo, or the entries asked for by name
// through GetFileInfo. Defined for AnsiForm and WideForm.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/host/forms.h"

template <typename Form>
struct EntryRecord {
    typename Form::Name name;
    uint32_t position = 0;
    uint32_t storedSize = 0;     // compsize
    uint32_t deliveredSize = 0;  // filesize
};

// Whether the archive opens, through the form's file functions; *error
// says why not. On Windows the ANSI form has only the ANSI code page's
// spelling of the path, which may not name the file.
template <typename Form>
bool CanPassArchive(const Argument &archive, std::string *error);

// The archive's records, read up to the all-zero record or the end of the
// block, whichever comes first. Returns an exit status, having said what
// went wrong.
template <typename Form>
int ReadDirectory(const HostContext &host, const Argument &archive, std::vector<EntryRecord<Form>> *entries);

// What the lookup of the names asked for found.
template <typename Form>
struct LookedUp {
    std::vector<EntryRecord<Form>> entries;  // each entry once, in the order first asked for
    size_t found = 0;                        // names that named an entry
    std::vector<Argument> missing;           // names that named none
    int status = kExitSuccess;
};

// The entries of the names, looked up one by one with GetFileInfo, folding
// ASCII case with --ignore-case. Names not found are said and counted; a
// name found twice, or two names of one entry, give the entry once.
template <typename Form>
LookedUp<Form> LookUpEntries(const HostContext &host, const Argument &archive, const std::vector<Argument> &names);

// An entry the plug-in converts on the way out: its name ends in .BMP (any
// case) and its two sizes differ.
template <typename Form>
bool IsBitmap(const EntryRecord<Form> &entry);
