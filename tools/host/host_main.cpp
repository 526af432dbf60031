// zelpine-host: a command-line viewer's side of an archive plug-in. It loads
// the module and uses only its exports and the memory functions, as a viewer
// does, to show the plug-in's information, list an archive and extract its
// entries: through the five of the ANSI form, or with --wide through the
// five of the wide-character form. Both builds print the same text and write
// the same files for the same archive in the same code page.
//
// command_line: the arguments and options; forms: the two forms' traits;
// list_command, extract_command: the commands; entries: reading the
// directory; output_files, whole_files: the files, per system;
// module_location: finding the plug-in; console: what goes to the screen.

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "tools/host/command_line.h"
#include "tools/host/commands.h"
#include "tools/host/console.h"
#include "tools/host/module_location.h"
#include "tools/host/output_files.h"
#include "tools/version.h"

namespace {

// The code page of the ANSI form's names: on Windows the system's, where
// the host knows it.
std::optional<CodePage> AnsiNamesCodePage(const CommandLine &line)
{
#if defined(_WIN32)
    (void)line;
    switch (GetACP()) {
    case 932:
        return CodePage::Japanese;
    case 1252:
        return CodePage::Western;
    default:
        return std::nullopt;
    }
#else
    return line.codePage;
#endif
}

template <typename Form>
int RunCommand(const HostContext &host)
{
    if (host.line.command == "list")
        return RunList<Form>(host);
    if (host.line.command == "extract")
        return RunExtract<Form>(host);
    return RunInfo<Form>(host);
}

int Run(const std::vector<Argument> &arguments)
{
#if defined(_WIN32)
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CommandLine line;
    const int parsed = ParseCommandLine(arguments, &line);
    if (line.wantsHelp) {
        PrintUsage();
        return FinishOutput() ? kExitSuccess : kExitOutputFailure;
    }
    if (line.wantsVersion) {
        std::printf("zelpine-host %s\n", ZELPINE_TOOLS_VERSION);
        return FinishOutput() ? kExitSuccess : kExitOutputFailure;
    }
    if (parsed != kExitSuccess)
        return parsed;

    PluginModule module;
    std::string error;
    if (!LoadHostModule(line, &module, &error)) {
        Complain("cannot load the plug-in: " + error);
        return kExitModuleFailure;
    }
    // The plug-in splits names at lead bytes and converts them for the wide
    // form in the same code page as the host.
    if (module.SetAnsiCodePage != nullptr)
        module.SetAnsiCodePage(static_cast<uint32_t>(line.codePage));
    const HostContext host{module, line, AnsiNamesCodePage(line)};
    int status = kExitModuleFailure;
    if (!line.wide)
        status = RunCommand<AnsiForm>(host);
    else if (HasWideForm(module))
        status = RunCommand<WideForm>(host);
    else
        Complain("the plug-in has no wide form: " + MissingWideExports(module) + " not exported");
    UnloadPluginModule(&module);
    return status;
}

// Run, with an exception (running out of memory above all) ended by a
// message instead of std::terminate; the temporary file of a write it cut
// short went as the stack unwound.
template <typename Text>
int RunGuarded(int argc, Text **argv)
{
    try {
        std::vector<Argument> arguments;
        for (int i = 1; i < argc; ++i)
            arguments.push_back(ArgumentOf(argv[i]));
        return Run(arguments);
    } catch (const std::bad_alloc &) {
        Complain("out of memory; the file being written is removed");
    } catch (const std::exception &error) {
        Complain(std::string("stopped: ") + error.what() + "; the file being written is removed");
    }
    return kExitArchiveFailure;
}

}  // namespace

#if defined(_WIN32)
// Built with -municode: the command line arrives in UTF-16, whatever the
// ANSI code page can spell.
int wmain(int argc, wchar_t **argv)
#else
int main(int argc, char **argv)
#endif
{
    return RunGuarded(argc, argv);
}
