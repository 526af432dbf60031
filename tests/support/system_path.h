// Paths that ctest passes in the build machine's form, as the program's own
// system names them: under Wine, an absolute Linux path is reached through
// drive Z:.
#pragma once

#include <string>

#include "plugin/zelpine.h"

std::string SystemPath(const std::string &path);

// A path of the ANSI form (one ScratchDirectory gives) in UTF-16, as the
// system spells it: from the ANSI code page on Windows, from UTF-8 natively.
std::basic_string<SpiWideChar> WidePathOf(const std::string &path);
