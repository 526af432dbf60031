// zelpine-pack: makes archives from folders, and takes them apart and puts
// them back (unpack, repack). The modes' work is in folder_pack, unpack and
// repack; this reads the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tools/pack/folder_pack.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "tools/pack/unpack.h"
#include "roundtrip/text/utf_strings.h"
#include "tools/version.h"
#include "roundtrip/pictures/indexed_picture.h"

namespace fs = std::filesystem;

namespace {

// The options and the modes that take them stand again in kOptions and ParseOptions, so a new
// option means a change in all three places.
const char kUsage[] =
    "usage: zelpine-pack [--codepage 932|1252] [--follow-links] [--jobs N] [--max-pixels N] [-q]\n"
    "                    FOLDER OUT.dat\n"
    "       zelpine-pack unpack [--codepage 932|1252] [--bmp] [--force] [--jobs N] [--max-pixels N] [-q]\n"
    "                    ARCHIVE DIR\n"
    "       zelpine-pack repack [--dry-run] [--jobs N] [--max-pixels N] [-q] DIR OUT.dat\n"
    "       zelpine-pack --help | --version\n"
    "\n"
    "FOLDER OUT.dat: stores every regular file under FOLDER in a new archive, named\n"
    "by its path relative to FOLDER ('/' between folders) in the archive's code\n"
    "page (932 unless --codepage says 1252; a name it cannot spell is refused),\n"
    "sorted. An uncompressed 8-bit BMP is stored as an IPF image, which the\n"
    "plug-in lists as NAME.BMP and delivers as a bitmap; palette entries 0-15 and\n"
    "240-255 come back black (a warning names them when pixels use them). Every\n"
    "other file is stored byte for byte. A symbolic link is refused unless\n"
    "--follow-links is given: then a link to a file is stored as that file,\n"
    "wherever it lies, and a link to a folder is walked as that folder. A folder\n"
    "holding zelpine-manifest.json is an unpacked archive: repack it.\n"
    "\n"
    "unpack ARCHIVE DIR: writes every entry into DIR (made if need be, and empty\n"
    "unless --force) under its stored name with its folders, names converted from\n"
    "the code page; pictures as 8-bit indexed PNG (--bmp: the BMP the plug-in\n"
    "delivers), every other entry byte for byte; a name that is unsafe or taken\n"
    "gets a safe one. The manifest zelpine-manifest.json and zelpine-kept.bin in\n"
    "DIR record the rest.\n"
    "\n"
    "repack DIR OUT.dat: the archive again from an unpacked DIR. Untouched, it is\n"
    "the original byte for byte; edited files go in, new files become entries at\n"
    "the end, removed files drop their entries. Pictures: any PNG or BMP an editor\n"
    "saves, read by colour unless its palette is the original's in its order; a\n"
    "palette edit in place (entries 16-239) is taken and reported; colours the\n"
    "original palette lacks, transparency and pixels using entries 0-15 or 240-255\n"
    "with a colour other than black are refused.\n"
    "--dry-run: says what repack would change, add, drop and lay out again, and\n"
    "writes nothing. A symbolic link in DIR, or a DIR whose unpack did not finish,\n"
    "is refused.\n"
    "\n"
    "--jobs N: threads that read files and entries, decode and encode pictures\n"
    "and, in unpack, write the entries' files (default: up to 8). Beside them, one\n"
    "thread writes the archive (repack, FOLDER; repack reads the kept file through\n"
    "for its digest on another); in unpack, one names the entries and makes their\n"
    "folders, and another reads the archive through for its digest, writes the\n"
    "kept file and copies the entries over 4 MiB that are not decoded.\n"
    "--max-pixels N: the most pixels a picture may have (default 67108864);\n"
    "unpack keeps a larger one as its stored bytes, repack and FOLDER refuse it.\n"
    "-q, --quiet: no report, notes or progress line; errors and warnings are\n"
    "still printed.\n"
    "Every file is written to a temporary file and renamed into place; unpack into\n"
    "a new or empty DIR writes them in its hidden folder .%zp-unpack and moves\n"
    "them into DIR at the end, never over a file made there meanwhile.\n"
    "\n"
    "exit status: 0 done; 1 refused (not an archive, a name the code page cannot\n"
    "spell, a bad manifest or picture, a file that cannot be read, a symbolic\n"
    "link, memory running out); 2 wrong command line; 3 unpacked, but an entry's\n"
    "bytes lie outside the archive file; 4 an output file or folder cannot be\n"
    "written (unpack: the folder's manifest then says the unpack did not finish,\n"
    "and repack refuses it)\n";

// One line, not the whole help: the error is what matters.
int UsageError(const std::string &message)
{
    // The status is returned, not passed to exit, so that a caller can report and leave in one
    // return statement.
    std::fprintf(stderr, "zelpine-pack: %s; see zelpine-pack --help\n", message.c_str());
    return kExitUsage;
}

enum class Mode { Folder, Unpack, Repack };

// The result goes into the middle of a sentence, as in "--bmp is not an option of the folder
// mode".
const char *ModeName(Mode mode)
{
    return mode == Mode::Unpack ? "unpack" : mode == Mode::Repack ? "repack" : "the folder mode";
}

// The defaults stand for options that were not given. Nothing here says which mode was chosen;
// that travels beside it as a Mode.
struct CommandLine {
    std::vector<fs::path> operands;
    std::vector<std::string> operandText;
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;
    bool force = false;
    bool dryRun = false;
    bool followLinks = false;
    bool quiet = false;
    // 0 means that --jobs was not given: the command line itself cannot produce it, as CountOf
    // refuses 0.
    unsigned jobs = 0;
    // Empty until --max-pixels is given, so that RunMode can leave each mode's own default in
    // place.
    std::optional<uint64_t> maxPixels;
};

// A whole number of decimal digits from 1 to most; nothing else.
std::optional<uint64_t> CountOf(const std::string &text, uint64_t most)
{
    // The largest 64-bit number has 20 digits, so anything longer is refused at once. Leading
    // zeros are accepted within that length: "007" is 7.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so that value can neither pass most nor overflow. With most
        // 64, "64" has value 6 and digit 4, and 6 > 60 / 10 is false; "65" has 6 > 59 / 10, that
        // is 6 > 5, and is refused. The subtraction needs most to be at least 9.
        if (value > (most - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Zero consists of digits and gets this far, so the lower bound is tested on the finished
    // value.
    return value >= 1 ? std::optional<uint64_t>(value) : std::nullopt;
}

// Which modes take each option: FOLDER, unpack, repack.
struct OptionUse {
    // Compared with the whole word, so a form such as "--jobs=4" is unknown; the value must be the
    // next word.
    const char *name;
    bool folder, unpack, repack;
};
// This table only decides whether a mode accepts a word. An option added here and not in
// ParseOptions would be accepted there and have no effect.
constexpr OptionUse kOptions[] = {
    {"--codepage", true, true, false},      {"--bmp", false, true, false},   {"--force", false, true, false},
    {"--dry-run", false, false, true},      {"--follow-links", true, false, false},
    {"--jobs", true, true, true},           {"--max-pixels", true, true, true},
    {"--quiet", true, true, true},          {"-q", true, true, true},
};

// The message for an option the mode does not take, or empty when it does.
std::string OptionRefusal(const std::string &word, Mode mode)
{
    // Each spelling has a row of its own, so "-q" and "--quiet" must be given the same modes.
    for (const OptionUse &option : kOptions) {
        if (word != option.name)
            continue;
        // "--force" given to repack finds its row but reads false there, and the message is
        // "--force is not an option of repack".
        const bool taken = mode == Mode::Folder ? option.folder : mode == Mode::Unpack ? option.unpack : option.repack;
        return taken ? std::string() : word + " is not an option of " + ModeName(mode);
    }
    // Reached only when no row matched, which keeps a misspelt option apart from one that belongs
    // to another mode.
    return "unknown option " + word;
}

// Options may stand anywhere; "--" ends them.
int ParseOptions(const std::vector<std::string> &text, const std::vector<fs::path> &paths, size_t first, Mode mode,
                 CommandLine *line)
{
    bool optionsEnded = false;
    // text and paths hold the same arguments at the same indexes; first skips the program's name
    // and, for unpack and repack, the mode word.
    for (size_t i = first; i < text.size(); ++i) {
        const std::string &word = text[i];
        // A lone "-" and an empty word are shorter than two characters and count as operands.
        // After "--", so does a folder whose name begins with a dash.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            // The path is taken from paths, not rebuilt from the text, so that on Windows the name
            // keeps its native UTF-16 form.
            line->operands.push_back(paths[i]);
            line->operandText.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Asked before a value is looked at, so an option of the wrong mode is reported as such
        // even when its value is also bad.
        const std::string refusal = OptionRefusal(word, mode);
        if (!refusal.empty())
            return UsageError(refusal);
        // At the end of the line the value is empty, which each option that takes one refuses; a
        // missing value thus needs no message of its own.
        const std::string value = i + 1 < text.size() ? text[i + 1] : "";
        if (word == "--codepage") {
            if (value != "932" && value != "1252")
                return UsageError("--codepage takes 932 or 1252");
            line->codePage = value == "1252" ? CodePage::Western : CodePage::Japanese;
            // Steps over the value, which would otherwise be read again as an operand.
            ++i;
        } else if (word == "--jobs") {
            // When an option with a value is repeated, the last one counts.
            const std::optional<uint64_t> jobs = CountOf(value, 64);
            if (!jobs)
                return UsageError("--jobs takes a number from 1 to 64");
            line->jobs = static_cast<unsigned>(*jobs);
            ++i;
        } else if (word == "--max-pixels") {
            line->maxPixels = CountOf(value, kMostPicturePixels);
            if (!line->maxPixels)
                return UsageError("--max-pixels takes a number from 1 to " + std::to_string(kMostPicturePixels));
            ++i;
        } else {
            // The old value is kept in each line, since this branch runs for every flag and a
            // later one must not clear an earlier one.
            line->bmp = line->bmp || word == "--bmp";
            line->force = line->force || word == "--force";
            line->dryRun = line->dryRun || word == "--dry-run";
            line->followLinks = line->followLinks || word == "--follow-links";
            line->quiet = line->quiet || word == "-q" || word == "--quiet";
        }
    }
    return kExitSuccess;
}

fs::path WithoutTrailingSeparators(const fs::path &path)
{
    fs::path::string_type text = path.native();
    // "out//" becomes "out", while a single separator stays, so that the root does not turn into
    // an empty path.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return fs::path(text);
}

// Needs exactly two operands, which Run has checked; they are indexed here without another test.
// The result of the mode becomes the exit status.
int RunMode(Mode mode, const CommandLine &line)
{
    SetQuiet(line.quiet);
    UsePackConsole();
    if (mode == Mode::Unpack) {
        UnpackOptions options;
        options.codePage = line.codePage;
        options.bmp = line.bmp;
        options.force = line.force;
        options.jobs = line.jobs;
        // The options object is made first so that its own default can serve as the fallback when
        // --max-pixels was not given.
        options.maxPixels = line.maxPixels.value_or(options.maxPixels);
        return Unpack(line.operands[0], line.operands[1], options);
    }
    if (mode == Mode::Repack) {
        RepackOptions options;
        options.jobs = line.jobs;
        options.maxPixels = line.maxPixels.value_or(options.maxPixels);
        options.dryRun = line.dryRun;
        // The input folder loses its trailing separators here and in the folder mode; the output
        // path is passed on as it was given.
        return Repack(WithoutTrailingSeparators(line.operands[0]), line.operands[1], options);
    }
    FolderPackOptions options;
    options.codePage = line.codePage;
    options.jobs = line.jobs;
    options.maxPixels = line.maxPixels.value_or(options.maxPixels);
    options.followLinks = line.followLinks;
    return PackFolder(WithoutTrailingSeparators(line.operands[0]), line.operands[1], options);
}

int Run(const std::vector<std::string> &text, const std::vector<fs::path> &paths)
{
    // Help and version are recognised only as the sole argument. Beside other words they reach
    // ParseOptions, which refuses them as unknown options.
    if (text.size() == 2 && (text[1] == "--help" || text[1] == "-h")) {
        // Written with fputs because the text holds a percent sign, in ".%zp-unpack", that printf
        // would take for the start of a conversion.
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (text.size() == 2 && text[1] == "--version") {
        // The two literals are joined at compile time, so the version macro must be a string
        // literal.
        std::puts("zelpine-pack " ZELPINE_TOOLS_VERSION);
        return kExitSuccess;
    }
    // Also covers an argument list without even the program's name, so text[1] below always
    // exists.
    if (text.size() <= 1)
        return UsageError("no folder and archive given");
    // Only the first argument can name a mode. In "--jobs 4 unpack A B" the word unpack is an
    // operand of the folder mode, which is then refused with "(3 given)". A folder called unpack
    // can be given as "./unpack".
    const Mode mode = text[1] == "unpack" ? Mode::Unpack : text[1] == "repack" ? Mode::Repack : Mode::Folder;
    CommandLine line;
    // In the folder mode the first argument is already an operand or an option, so parsing starts
    // at 1 and not 2.
    const int parsed = ParseOptions(text, paths, mode == Mode::Folder ? 1 : 2, mode, &line);
    if (parsed != kExitSuccess)
        return parsed;
    // Counted after parsing, since options may stand between the operands.
    if (line.operands.size() != 2) {
        const std::string wanted = mode == Mode::Unpack   ? "unpack takes an archive and a folder"
                                   : mode == Mode::Repack ? "repack takes a folder and an archive"
                                                          : "a folder and an archive are wanted";
        return UsageError(wanted + " (" + std::to_string(line.operands.size()) + " given)");
    }
    return RunMode(mode, line);
}

// Run, with running out of memory ended by a message: every file is
// written through a temporary one (or a staging folder's file, published
// whole before the exception gets here), so nothing cut short is left behind.
int RunGuarded(const std::vector<std::string> &text, const std::vector<fs::path> &paths)
{
    try {
        return Run(text, paths);
    } catch (const std::bad_alloc &) {
        // A fixed text is written, so reporting the shortage needs no string to be allocated.
        std::fputs("zelpine-pack: out of memory; nothing more was written (fewer --jobs need less)\n", stderr);
        return kExitRefused;
    }
}

}  // namespace

#if defined(_WIN32)
// The command line in UTF-16, so that any name the file system holds works.
int wmain(int argc, wchar_t **argv)
{
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> text;
    std::vector<fs::path> paths;
    for (int i = 0; i < argc; ++i) {
        const std::wstring wide = argv[i];
        // wchar_t holds one UTF-16 unit on Windows, so the units are copied one for one before the
        // conversion. The UTF-8 form serves for comparing options and for messages.
        text.push_back(Utf8FromUtf16(std::u16string(wide.begin(), wide.end())));
        // Made from the wide string directly, so a name that is not valid UTF-16 still reaches the
        // file system unchanged.
        paths.emplace_back(wide);
    }
    return RunGuarded(text, paths);
}
#else
int main(int argc, char **argv)
{
    // Buffers of a mebibyte and more (pictures, batches) go back to the
    // system when freed. glibc's threshold would otherwise rise to their
    // size after the first is freed, and each thread's heap keep what it
    // held: tens of MiB more at the peak. Free memory at a heap's top is
    // kept up to 8 MiB, so that smaller buffers freed and taken again in
    // turn do not fault their pages in each time.
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    std::vector<std::string> text(argv, argv + argc);
    // Paths on this platform are plain bytes, so building them from the text changes nothing,
    // whatever encoding a name is in.
    std::vector<fs::path> paths(text.begin(), text.end());
    return RunGuarded(text, paths);
}
#endif
