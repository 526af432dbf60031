/*
 * Turns raw arguments into a filled CommandLine and holds the help text. ArgumentOf spells one
 * argument several ways at once; ParseCommandLine reads options from the UTF-8 spelling but stores
 * whole Arguments for paths and names, so the choice between the ANSI and the wide form can wait
 * until parsing is over. A first pass collects options and operands, and the checks on how they
 * combine come after it, since options may stand on either side of the command. Mistakes go
 * through UsageError, whose return value the parser hands on as its own.
 */
#include "tools/host/command_line.h"

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "tools/host/console.h"
#include "tools/host/host_text.h"
#include "roundtrip/text/utf_strings.h"

namespace {

#if defined(_WIN64)
// _WIN64 has to be tested first: 64-bit Windows defines _WIN32 as well, and would otherwise take
// the .SPI name. These are macros rather than constants so that the literal can be joined into
// kUsage at compile time.
#define ZELPINE_HOST_MODULE "ZELPINE.SPH"
#elif defined(_WIN32)
#define ZELPINE_HOST_MODULE "ZELPINE.SPI"
#else
#define ZELPINE_HOST_MODULE "libzelpine.so"
#endif

// One literal joined from the pieces the preprocessor leaves, so both branches of the last #if
// must end the statement with a semicolon. The text holds bare % signs and must not be used as a
// printf format.
const char kUsage[] =
    "usage: zelpine-host [OPTION...] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  list ARCHIVE [--json]    list the entries: position, stored size, delivered\n"
    "                           size, kind and name\n"
    "  extract ARCHIVE [-o DIR] [-k] [--ignore-case] [NAME...]\n"
    "                           write every entry, or the named ones, into DIR\n"
    "                           (default: a folder named after the archive, in the\n"
    "                           current directory)\n"
    "  info [ARCHIVE]           the plug-in's path, information strings and forms;\n"
    "                           with ARCHIVE, whether the plug-in takes it\n"
    "\n"
    "options:\n"
    "  --module PATH   the archive plug-in to load (default: " ZELPINE_HOST_MODULE "\n"
#if defined(_WIN32)
    "                  beside this program, else where the build puts it)\n"
#else
    "                  beside this program, else where the build or the\n"
    "                  install puts it)\n"
#endif
    "  --wide          use the plug-in's wide-character form: paths and names in\n"
    "                  UTF-16 to the plug-in, names printed in UTF-8\n"
#if !defined(_WIN32)
    "  --codepage 932|1252\n"
    "                  the code page of the archive's names: 932 (Japanese, the\n"
    "                  default) or 1252 (Western); the plug-in is switched to it,\n"
    "                  and files get the names in UTF-8\n"
#endif
    "  -o DIR          extract into DIR\n"
    "  -k, --keep      extract: leave files already in DIR as they are (without\n"
    "                  it they are replaced, and the summary says how many)\n"
    "  --ignore-case   extract NAME...: the lookup folds the case of the ASCII\n"
    "                  letters A-Z; without it a name must match exactly\n"
    "  --json          list as JSON\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "An entry is a bitmap when its name ends in .BMP (any case) and its delivered\n"
    "size differs from its stored size: the plug-in converts it on the way out.\n"
    "\n"
    "Each entry is written to a temporary file in DIR and renamed to its name once\n"
    "whole, so no file is left cut short. A symbolic link in place of a folder or\n"
    "file in DIR is never followed: the write is refused. The first failure to\n"
    "write (a full disk, no permission, a link) stops the extraction, with the\n"
    "reason. An empty entry is written as an empty file.\n"
    "\n"
#if defined(_WIN32)
    "Extracted files get the entries' names in the ANSI code page of this system\n"
    "(with --wide in UTF-16).\n"
#else
    "Extracted files get the entries' names in UTF-8, converted from --codepage\n"
    "(with --wide by the plug-in).\n"
#endif
    "Control characters, those that reorder a line, and / \\ : * ? \" < > | become\n"
    "_; % becomes %25, and a byte that does not convert %HH; trailing dots and\n"
    "spaces become _; device names (CON, NUL, COM1, ...) get a leading _; names\n"
    "are cut to 200 bytes of UTF-8; a name of only dots and spaces becomes\n"
    "entry-POSITION; and a name taken already (in any letter case) gets ~2, ~3,\n"
    "... before its extension.\n"
#if defined(_WIN32)
    "list shows names decoded in the ANSI code page, printed in it; in the table\n"
#else
    "list shows names decoded in --codepage, printed in UTF-8; in the table\n"
#endif
    "control characters, those that reorder a line and bytes that do not\n"
    "convert show as \\xHH, a backslash as \\\\. JSON gives each name as text\n"
    "(\"name\", U+FFFD for a byte that does not convert) and as its bytes in hex\n"
    "(\"nameHex\"). With --wide, names are the plug-in's characters, printed in\n"
    "UTF-8, with \\uHHHH for control characters and those that reorder a line.\n"
#if defined(_WIN32)
    "A path that the ANSI code page cannot spell opens with --wide only.\n"
#else
    "With --wide, paths and names are taken as UTF-8.\n"
#endif
    "\n"
    "exit status:\n"
    "  0    success\n"
    "  1    the archive or an entry cannot be read, or a name asked for is not\n"
    "       there (the message names the plug-in's result code:\n"
    "       SPI_UNKNOWN_FORMAT (2) not an archive of this kind,\n"
    "       SPI_FILE_READ_ERROR (6) cannot read the archive file, SPI_NO_MEMORY (4)\n"
    "       out of memory, SPI_NO_FUNCTION (-1) not supported by the plug-in),\n"
    "       or the host ran out of memory\n"
    "  2    wrong command line\n"
    "  3    the plug-in cannot be loaded, or has no wide form for --wide\n"
    "  4    an output folder or file, or the standard output, cannot be written\n"
#if defined(_WIN32)
    "  130  interrupted (Ctrl-C, Ctrl-Break): the file being written is removed\n";
#else
    "  interrupted by SIGINT, SIGTERM, SIGHUP or SIGPIPE, the host removes the\n"
    "  file being written and ends by the signal (a shell says 130 for Ctrl-C);\n"
    "  a signal ignored when the host starts stays ignored (under nohup, and a\n"
    "  closed pipe is then status 4)\n";
#endif

#if defined(_WIN32)
// The ANSI code page's spelling, as the C library's narrow argv holds it;
// *exact false when a character has none (argv would hold "?" or a look-alike).
std::string AnsiOf(const std::wstring &text, bool *exact)
{
    *exact = true;
    // WideCharToMultiByte fails on a count of 0, which would report an empty argument as one that
    // cannot be spelled.
    if (text.empty())
        return std::string();
    // Set by the conversion when some character has no spelling in the code page and the default
    // character stands in for it.
    BOOL usedDefault = FALSE;
    // The explicit count leaves the terminating null out of the conversion, so the size returned
    // is exactly the string's length.
    const int count = static_cast<int>(text.size());
    // The first call measures, the second converts. WC_NO_BEST_FIT_CHARS keeps look-alikes from
    // passing as exact: such a character becomes the default character and sets usedDefault.
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), count, nullptr, 0, nullptr,
                                         &usedDefault);
    // A failed measurement gives size 0: the result is then an empty string with *exact false.
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), count, &out[0], size, nullptr,
                            &usedDefault);
    *exact = size > 0 && !usedDefault;
    return out;
}
#endif

}  // namespace

#if defined(_WIN32)
// The command line arrives in UTF-16 here, and the other spellings are derived from it. The
// unicode flag keeps its default of true; what can fail on Windows is the ANSI spelling, recorded
// in ansiExact.
Argument ArgumentOf(const wchar_t *text)
{
    Argument argument;
    argument.widePath = text;
    // wchar_t is 16 bits wide on Windows, so the units copy over one for one.
    argument.units.assign(argument.widePath.begin(), argument.widePath.end());
    argument.ansi = AnsiOf(argument.widePath, &argument.ansiExact);
    argument.utf8 = Utf8FromUtf16(argument.units);
    return argument;
}
#else
// The bytes serve unchanged as the ANSI, UTF-8 and wide path spellings. Whether they really are
// UTF-8 is found out by the conversion to UTF-16 and kept in unicode; a failure is no error yet,
// since it matters to --wide alone.
Argument ArgumentOf(const char *text)
{
    Argument argument;
    argument.ansi = argument.utf8 = argument.widePath = text;
    argument.unicode = Utf16FromUtf8(argument.utf8, &argument.units);
    return argument;
}
#endif

void PrintUsage() { std::fputs(kUsage, stdout); }

// Returning the status lets a caller report and leave in one statement.
int UsageError(const std::string &message)
{
    Complain(message);
    std::fprintf(stderr, "Try 'zelpine-host --help'.\n");
    return kExitUsage;
}

// Expects a freshly made *line: fields are set as options turn up and nothing is reset first.
// After kExitUsage *line may be half filled. An option given twice takes its last value.
int ParseCommandLine(const std::vector<Argument> &arguments, CommandLine *line)
{
    // Once set, arguments with a leading dash count as plain ones: in "extract ARCHIVE -- -k", -k
    // is an entry name.
    bool optionsEnded = false;
    // The command as it is to appear in an error message; line->command holds the UTF-8 spelling
    // used for comparing.
    std::string commandArgument;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i].utf8;
        // A lone "-" is not an option, because of the size test, and is taken as a command or
        // operand.
        const bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        // The options that take a value.
        if (option && (argument == "--module" || argument == "-o" || argument == "--codepage")) {
            // The increment moves i onto the value, and the loop's own increment then steps past
            // it. The value is taken whatever it looks like, so "-o --json" names a folder
            // "--json". Refusing an empty value also means that a folder given with -o has at
            // least one character, which RunExtract needs when it looks at the last one.
            if (++i == arguments.size() || arguments[i].utf8.empty())
                return UsageError(argument + (argument == "-o" ? " needs a folder" :
                                              argument == "--module" ? " needs a path" : " needs 932 or 1252"));
            if (argument == "--module") {
                line->modulePath = arguments[i];
                line->hasModulePath = true;
            } else if (argument == "-o") {
                line->outputDirectory = arguments[i];
                line->hasOutputDirectory = true;
            } else {
#if defined(_WIN32)
                return UsageError("--codepage is for Linux: on Windows the names are in the system's ANSI code page (" +
                                  std::to_string(GetACP()) + " here)");
#else
                const std::string &value = arguments[i].utf8;
                // Compared as text, so a spelling such as "0932" is refused too.
                if (value != "932" && value != "1252")
                    return UsageError("--codepage takes 932 or 1252, not " + PrintableName(value));
                line->codePage = value == "932" ? CodePage::Japanese : CodePage::Western;
#endif
            }
        } else if (option && argument == "--") {
            // A second "--" no longer counts as an option and becomes a plain argument.
            optionsEnded = true;
        } else if (option && (argument == "--help" || argument == "-h")) {
            // Parsing goes on after --help, so a wrong option later in the line is still reported
            // instead of the help.
            line->wantsHelp = true;
        } else if (option && argument == "--version") {
            line->wantsVersion = true;
        } else if (option && argument == "--json") {
            line->json = true;
        } else if (option && argument == "--wide") {
            line->wide = true;
        } else if (option && (argument == "--keep" || argument == "-k")) {
            line->keep = true;
        } else if (option && argument == "--ignore-case") {
            line->ignoreCase = true;
        } else if (option) {
            // The spelling follows the options read so far: --wide changes this message when it
            // stands before the unknown option.
            return UsageError("unknown option " + (line->wide ? arguments[i].utf8 : arguments[i].ansi));
        } else if (line->command.empty()) {
            // Taken unchecked here; the name is compared with the known commands once the loop is
            // over.
            line->command = argument;
            commandArgument = line->wide ? arguments[i].utf8 : arguments[i].ansi;
        } else {
            line->operands.push_back(arguments[i]);
        }
    }
    // Has to come before the checks below, or "--help" alone would be refused for lack of a
    // command.
    if (line->wantsHelp || line->wantsVersion)
        return kExitSuccess;
    if (line->command.empty())
        return UsageError("no command given");
    if (line->command != "list" && line->command != "extract" && line->command != "info")
        return UsageError("unknown command " + commandArgument);
    if (line->json && line->command != "list")
        return UsageError("--json goes with list");
    if (line->hasOutputDirectory && line->command != "extract")
        return UsageError("-o goes with extract");
    if (line->keep && line->command != "extract")
        return UsageError("--keep goes with extract");
    // The first operand is the archive, so fewer than two means no names: "extract ARCHIVE
    // --ignore-case" has one operand and is refused.
    if (line->ignoreCase && (line->command != "extract" || line->operands.size() < 2))
        return UsageError("--ignore-case goes with extract and the names to look up");
    // Done after the loop because --wide may follow the paths it applies to. The pointers stay
    // valid, as the operands no longer grow. Without -o the output folder is a default Argument,
    // whose unicode is true, so it passes.
    if (line->wide) {
        // The wide form spells paths and names in UTF-16: on Linux they must
        // be UTF-8 to become that.
        std::vector<const Argument *> spelled(1, &line->outputDirectory);
        for (const Argument &operand : line->operands)
            spelled.push_back(&operand);
        for (const Argument *text : spelled)
            if (!text->unicode)
                return UsageError("\"" + PrintableName(text->ansi) + "\" is not UTF-8, which --wide takes");
    }
    return kExitSuccess;
}
