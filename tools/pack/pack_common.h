// What the modes of zelpine-pack share: exit statuses and messages.
#pragma once

#include <cstdint>
#include <string>

#include "base/code_pages.h"
#include "tools/exit_statuses.h"

// "zelpine-pack: MESSAGE" on the standard error, quiet or not: errors and
// warnings are always said.
void Complain(const std::string &message);
// -q: no report on the standard output, no notes, no progress line.
void SetQuiet(bool quiet);
bool Quiet();

