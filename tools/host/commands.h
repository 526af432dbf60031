// zelpine-host's three commands, on either form of the interface (AnsiForm,
// WideForm). Each returns the host's exit status, having said what went
// wrong.
#pragma once

#include "tools/host/forms.h"

// list ARCHIVE [--json]: the directory as a table or as JSON.
template <typename Form>
int RunList(const HostContext &host);

// extract ARCHIVE [-o DIR] [-k] [--ignore-case] [NAME...]: every entry, or
// the named ones, into files.
template <typename Form>
int RunExtract(const HostContext &host);

// info [ARCHIVE]: the module's path, information strings and forms, and
// whether it takes the archive.
template <typename Form>
int RunInfo(const HostContext &host);
