// Where zelpine-host finds the plug-in when --module names none: beside
// the program first (the release package's layout), then where the build
// puts it (../plugin/ from bin/), and on Linux where the install puts it.
#pragma once

#include <string>

#include "tools/host/command_line.h"
#include "tools/loader/plugin_loader.h"

// Loads the module --module names, or the first of the places above that
// holds one. On failure says why in *error, naming the places looked in.
bool LoadHostModule(const CommandLine &line, PluginModule *module, std::string *error);
