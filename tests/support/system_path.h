// Paths that ctest passes in the build machine's form, as the program's own
// system names them: under Wine, an absolute Linux path is reached through
// drive Z:.
#pragma once

#include <string>

std::string SystemPath(const std::string &path);
