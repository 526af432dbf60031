// A host program's side of the module for the hostile tests that load it at
// run time: the module named on the command line, and the call mix
// (tests/support/call_mix.h) with the files it opens.
#pragma once

#include <string>

#include "tests/support/call_mix.h"
#include "tests/support/system_path.h"
#include "tools/loader/plugin_loader.h"

// The value of --NAME=VALUE among the arguments, or fallback.
std::string ArgumentValue(int argc, char **argv, const char *name, const std::string &fallback);

// Loads the module or exits with a message.
PluginModule LoadModuleOrExit(const std::string &path);
