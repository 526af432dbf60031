// zelpine-host's command line: each argument in the forms it may be wanted
// in, the options, the exit statuses, and the help.
#pragma once

#include <string>
#include <vector>

#include "base/code_pages.h"
#include "roundtrip/exit_statuses.h"

// A path as the wide form hands it to the system's file functions: UTF-16
// on Windows, UTF-8 on Linux.
#if defined(_WIN32)
using WideSystemPath = std::wstring;
#else
using WideSystemPath = std::string;
#endif

// One command-line argument in every form it may be wanted in.
struct Argument {
    std::string ansi;         // the ANSI form's: as given on Linux, in the ANSI code page on Windows
    bool ansiExact = true;    // false on Windows when the ANSI code page cannot spell it
    std::string utf8;         // the wide form's messages; options are read from it
    WideSystemPath widePath;  // the wide form's file functions
    std::u16string units;     // the wide form's path or name for the plug-in
    bool unicode = true;      // false on Linux when the bytes are not UTF-8
};

#if defined(_WIN32)
Argument ArgumentOf(const wchar_t *text);
#else
Argument ArgumentOf(const char *text);
#endif

struct CommandLine {
    Argument modulePath;
    bool hasModulePath = false;
    std::string command;
    std::vector<Argument> operands;
    Argument outputDirectory;
    bool hasOutputDirectory = false;
    bool json = false;
    bool wide = false;
    bool keep = false;        // extract: leave files already there as they are
    bool ignoreCase = false;  // extract NAME...: fold ASCII letter case in the lookup
    // The code page of the archive's names on Linux, where the system has
    // none; on Windows the names are in the system's ANSI code page.
    CodePage codePage = CodePage::Japanese;
    bool wantsHelp = false;
    bool wantsVersion = false;
};

// Reads the arguments (options before or after the command, "--" ending
// them) into *line. Returns kExitSuccess, or kExitUsage having said why.
int ParseCommandLine(const std::vector<Argument> &arguments, CommandLine *line);

// --help's text on the standard output.
void PrintUsage();

// Says what is wrong with the command line; returns kExitUsage.
int UsageError(const std::string &message);
