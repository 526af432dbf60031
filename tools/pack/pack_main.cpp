// zelpine-pack: makes archives from folders, and takes them apart and puts
// them back (unpack, repack). The modes' work is in folder_pack, unpack and
// repack; this reads the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/pack/folder_pack.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "tools/pack/unpack.h"
#include "tools/text/utf_strings.h"
#include "tools/version.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: zelpine-pack [--codepage 932|1252] FOLDER OUT.dat\n"
    "       zelpine-pack unpack [--codepage 932|1252] [--bmp] [--force] [--jobs N] ARCHIVE DIR\n"
    "       zelpine-pack repack [--jobs N] [--dry-run] DIR OUT.dat\n"
    "       zelpine-pack --help | --version\n"
    "\n"
    "FOLDER OUT.dat: stores every regular file under FOLDER in a new archive, named\n"
    "by its path relative to FOLDER ('/' between folders) in the archive's code\n"
    "page (932 unless --codepage says 1252; a name it cannot spell is refused),\n"
    "sorted. An uncompressed 8-bit BMP is stored as an IPF image, which the\n"
    "plug-in lists as NAME.BMP and delivers as a bitmap; palette entries 0-15 and\n"
    "240-255 come back black (a warning names them when pixels use them). Every\n"
    "other file is stored byte for byte.\n"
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
    "--jobs N: threads that read and write files (default: up to 8).\n"
    "Every file is written to a temporary file and renamed into place.\n"
    "\n"
    "exit status: 0 done; 1 refused (not an archive, a name the code page cannot\n"
    "spell, a bad manifest or picture, a file that cannot be read); 2 wrong\n"
    "command line; 3 unpacked, but an entry's bytes lie outside the archive file;\n"
    "4 an output file or folder cannot be written (unpack: the folder's manifest\n"
    "then says the unpack did not finish, and repack refuses it)\n";

int UsageError(const std::string &message)
{
    std::fprintf(stderr, "zelpine-pack: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

struct CommandLine {
    std::vector<fs::path> operands;
    std::vector<std::string> operandText;
    CodePage codePage = CodePage::Japanese;
    bool bmp = false;
    bool force = false;
    bool dryRun = false;
    unsigned jobs = 0;
};

// Options may stand anywhere; "--" ends them.
int ParseOptions(const std::vector<std::string> &text, const std::vector<fs::path> &paths, size_t first,
                 bool unpackOptions, bool codePageOption, CommandLine *line)
{
    bool optionsEnded = false;
    for (size_t i = first; i < text.size(); ++i) {
        const std::string &word = text[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            line->operands.push_back(paths[i]);
            line->operandText.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--codepage" && codePageOption) {
            if (i + 1 >= text.size() || (text[i + 1] != "932" && text[i + 1] != "1252"))
                return UsageError("--codepage takes 932 or 1252");
            line->codePage = text[++i] == "1252" ? CodePage::Western : CodePage::Japanese;
        } else if (word == "--bmp" && unpackOptions) {
            line->bmp = true;
        } else if (word == "--force" && unpackOptions) {
            line->force = true;
        } else if (word == "--dry-run" && !unpackOptions && !codePageOption) {
            line->dryRun = true;
        } else if (word == "--jobs" && (unpackOptions || !codePageOption)) {
            const char *value = i + 1 < text.size() ? text[i + 1].c_str() : "";
            char *end = nullptr;
            const unsigned long jobs = std::strtoul(value, &end, 10);
            if (*value == '\0' || *end != '\0' || jobs < 1 || jobs > 64)
                return UsageError("--jobs takes a number from 1 to 64");
            line->jobs = static_cast<unsigned>(jobs);
            ++i;
        } else {
            return UsageError("unknown option " + word);
        }
    }
    return kExitSuccess;
}

fs::path WithoutTrailingSeparators(const fs::path &path)
{
    fs::path::string_type text = path.native();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return fs::path(text);
}

int Run(const std::vector<std::string> &text, const std::vector<fs::path> &paths)
{
    if (text.size() == 2 && (text[1] == "--help" || text[1] == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (text.size() == 2 && text[1] == "--version") {
        std::puts("zelpine-pack " ZELPINE_TOOLS_VERSION);
        return kExitSuccess;
    }
    const std::string mode = text.size() > 1 ? text[1] : "";
    CommandLine line;
    if (mode == "unpack" || mode == "repack") {
        const int parsed = ParseOptions(text, paths, 2, mode == "unpack", mode == "unpack", &line);
        if (parsed != kExitSuccess)
            return parsed;
        if (line.operands.size() != 2)
            return UsageError(mode + " takes two operands");
        if (mode == "unpack") {
            UnpackOptions options;
            options.codePage = line.codePage;
            options.bmp = line.bmp;
            options.force = line.force;
            options.jobs = line.jobs;
            return Unpack(line.operands[0], line.operands[1], options);
        }
        RepackOptions options;
        options.jobs = line.jobs;
        options.dryRun = line.dryRun;
        return Repack(WithoutTrailingSeparators(line.operands[0]), line.operands[1], options);
    }
    const int parsed = ParseOptions(text, paths, 1, false, true, &line);
    if (parsed != kExitSuccess)
        return parsed;
    if (line.operands.size() != 2)
        return UsageError(text.size() <= 1 ? "no folder and archive given" : "a folder and an archive are wanted");
    return PackFolder(WithoutTrailingSeparators(line.operands[0]), line.operands[1], line.codePage);
}

// Run, with running out of memory ended by a message: every file is
// written through a temporary one, so nothing cut short is left behind.
int RunGuarded(const std::vector<std::string> &text, const std::vector<fs::path> &paths)
{
    try {
        return Run(text, paths);
    } catch (const std::bad_alloc &) {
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
        text.push_back(Utf8FromUtf16(std::u16string(wide.begin(), wide.end())));
        paths.emplace_back(wide);
    }
    return RunGuarded(text, paths);
}
#else
int main(int argc, char **argv)
{
    std::vector<std::string> text(argv, argv + argc);
    std::vector<fs::path> paths(text.begin(), text.end());
    return RunGuarded(text, paths);
}
#endif
