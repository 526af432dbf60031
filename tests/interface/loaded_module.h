// The module under test, loaded at run time as a viewer loads it: the
// shared library natively, ZELPINE.SPI or ZELPINE.SPH under Wine.
#pragma once

#include <string>

#include "tools/loader/plugin_loader.h"

// The module, loaded on first use.
const PluginModule &Module();

// Unloads and loads the module again: a fresh attach, an empty cache.
const PluginModule &ReloadModule();

// Reloads the module and makes its emulated code page codePage, as a module
// loaded on such a system. False where the code page is the real system's
// (Windows).
bool ReloadModuleWithCodePage(unsigned codePage);

// The ANSI code page the module runs under: the system's on Windows, the
// one it was last loaded with natively (1252 unless ReloadModuleWithCodePage).
unsigned ModuleCodePage();

// Set from the command line: --module=PATH.
void SetModulePath(const std::string &path);
