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

// For a program's --code-page=N: under Windows, whether the system's ANSI
// code page is N (the run's locale gives it to Wine), so that a run meant for
// one code page cannot pass by skipping the cases of another; when it is
// not, a message says so. Natively the tests switch the emulated code page
// themselves, and any N is taken.
bool SystemCodePageIs(const char *number);
