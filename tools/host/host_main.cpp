// zelpine-host: a command-line viewer's side of an archive plug-in. It loads
// the module and uses only the five exports and the memory functions, as a
// viewer does, to show the plug-in's information, list an archive and
// extract its entries. Both builds print the same text and write the same
// files for the same archive.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "plugin/zelpine.h"
#include "tools/host/host_text.h"
#include "tools/loader/plugin_loader.h"

namespace {

// Exit statuses, as --help lists them.
constexpr int kExitSuccess = 0;
constexpr int kExitArchiveFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitModuleFailure = 3;
constexpr int kExitOutputFailure = 4;

constexpr size_t kRecordSize = sizeof(fileInfo);
constexpr size_t kProgressThreshold = 20;
constexpr int32_t kInfoRowLimit = 64;  // a broken plug-in may never answer 0

const char kUsage[] =
    "usage: zelpine-host [--module PATH] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  list ARCHIVE [--json]           list the entries: position, stored size, delivered\n"
    "                                  size, kind and name\n"
    "  extract ARCHIVE [-o DIR] [NAME...]\n"
    "                                  write every entry, or the named ones, into DIR\n"
    "                                  (default: a folder named after the archive, in the\n"
    "                                  current directory)\n"
    "  info [ARCHIVE]                  the plug-in's information strings and its path;\n"
    "                                  with ARCHIVE, whether the plug-in takes it\n"
    "\n"
    "options:\n"
    "  --module PATH   the archive plug-in to load (default: the one built beside this\n"
    "                  program, ../plugin/" 
#if defined(_WIN64)
    "ZELPINE.SPH"
#elif defined(_WIN32)
    "ZELPINE.SPI"
#else
    "libzelpine.so"
#endif
    " from its folder)\n"
    "  --help          this text\n"
    "\n"
    "An entry is a bitmap when its name ends in .BMP (any case) and its delivered\n"
    "size differs from its stored size: the plug-in converts it on the way out.\n"
    "Extracted files get safe names: control bytes and / \\ : * ? \" < > | become _,\n"
    "% and bytes 0x80-0xFF become %HH, trailing dots and spaces become _, device\n"
    "names (CON, NUL, COM1, ...) get a leading _, a name of only dots and spaces\n"
    "becomes entry-POSITION, and a name taken already (in any letter case) gets ~2,\n"
    "~3, ... before its extension. In the table, bytes outside printable ASCII show\n"
    "as \\xHH; in JSON as \\u00HH, the byte's own value.\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  the archive or an entry cannot be read (the message names the plug-in's\n"
    "     result code: SPI_UNKNOWN_FORMAT (2) not an archive of this kind,\n"
    "     SPI_FILE_READ_ERROR (6) cannot read the archive file, SPI_NO_MEMORY (4)\n"
    "     out of memory, SPI_NO_FUNCTION (-1) not supported by the plug-in)\n"
    "  2  wrong command line\n"
    "  3  the plug-in cannot be loaded\n"
    "  4  an output folder or file cannot be written\n"
    "\n"
    "An entry that the directory lists with 0 bytes is written as an empty file\n"
    "when GetFile delivers nothing for it (a block of no bytes cannot be locked).\n";

struct EntryRecord {
    std::string name;
    uint32_t position = 0;
    uint32_t storedSize = 0;     // compsize
    uint32_t deliveredSize = 0;  // filesize
};

struct CommandLine {
    std::string modulePath;
    std::string command;
    std::vector<std::string> operands;
    std::string outputDirectory;
    bool json = false;
};

void Complain(const std::string &message)
{
    std::fprintf(stderr, "zelpine-host: %s\n", message.c_str());
}

int UsageError(const std::string &message)
{
    Complain(message);
    std::fprintf(stderr, "Try 'zelpine-host --help'.\n");
    return kExitUsage;
}

#if defined(_WIN32)
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

std::string ExecutablePath()
{
#if defined(_WIN32)
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
#else
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    return length > 0 && static_cast<size_t>(length) < path.size()
               ? std::string(path.data(), static_cast<size_t>(length))
               : std::string();
#endif
}

std::string DefaultModulePath()
{
    const std::string executable = ExecutablePath();
    size_t cut = executable.size();
    while (cut > 0 && !IsSeparator(executable[cut - 1]))
        --cut;
    const std::string folder = cut > 0 ? executable.substr(0, cut) : std::string(".") + kSeparator;
#if defined(_WIN64)
    return folder + "..\\plugin\\ZELPINE.SPH";
#elif defined(_WIN32)
    return folder + "..\\plugin\\ZELPINE.SPI";
#else
    return folder + "../plugin/libzelpine.so";
#endif
}

bool IsTerminal(FILE *stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool IsDirectory(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR;
}

bool MakeOneDirectory(const std::string &path)
{
#if defined(_WIN32)
    const int made = _mkdir(path.c_str());
#else
    const int made = mkdir(path.c_str(), 0777);
#endif
    return made == 0 || (errno == EEXIST && IsDirectory(path));
}

// Creates the folder and those above it that are missing.
bool MakeDirectories(const std::string &path, std::string *error)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i]))
            continue;
        const std::string prefix = path.substr(0, i);
        if (IsSeparator(prefix.back()) || (prefix.size() == 2 && prefix[1] == ':'))
            continue;
        if (!IsDirectory(prefix) && !MakeOneDirectory(prefix)) {
            *error = "cannot create the folder \"" + prefix + "\": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The archive's name without its folder and extension: "data/sample.dat"
// gives "sample"; a name without an extension gets "_files", so that the
// folder never takes the archive's own place.
std::string FolderNamedAfter(const std::string &archive)
{
    size_t start = archive.size();
    while (start > 0 && !IsSeparator(archive[start - 1]) &&
           !(start == 2 && archive[1] == ':'))
        --start;
    const std::string name = archive.substr(start);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return (name.empty() ? std::string("archive") : name) + "_files";
    return name.substr(0, dot);
}

bool CanOpenArchive(const std::string &archive, std::string *error)
{
    FILE *file = std::fopen(archive.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open the archive file \"" + archive + "\": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

EntryRecord RecordFrom(const uint8_t *bytes)
{
    fileInfo info;
    std::memcpy(&info, bytes, sizeof info);
    EntryRecord record;
    record.name.assign(info.filename, std::find(info.filename, info.filename + sizeof info.filename, '\0'));
    record.position = info.position;
    record.storedSize = info.compsize;
    record.deliveredSize = info.filesize;
    return record;
}

// The archive's records through GetArchiveInfo, read up to the all-zero
// record or the end of the block, whichever comes first.
int ReadDirectory(const PluginModule &module, const std::string &archive,
                  std::vector<EntryRecord> *entries)
{
    std::string error;
    if (!CanOpenArchive(archive, &error)) {
        Complain(error);
        return kExitArchiveFailure;
    }
    SpiHandle block = nullptr;
    const int32_t result = module.GetArchiveInfo(archive.c_str(), 0, 0, &block);
    if (result != SPI_SUCCESS) {
        Complain("\"" + archive + "\": " + DescribeResult(result));
        return kExitArchiveFailure;
    }
    if (block == nullptr) {
        Complain("\"" + archive + "\": the plug-in reported success but handed out no block");
        return kExitArchiveFailure;
    }
    const size_t size = module.BlockSize(block);
    const uint8_t *bytes = static_cast<const uint8_t *>(module.LockBlock(block));
    if (bytes == nullptr) {
        module.FreeBlock(block);
        Complain("\"" + archive + "\": the plug-in's archive-info block cannot be locked");
        return kExitArchiveFailure;
    }
    for (size_t offset = 0; offset + kRecordSize <= size && bytes[offset] != 0;
         offset += kRecordSize)
        entries->push_back(RecordFrom(bytes + offset));
    module.UnlockBlock(block);
    module.FreeBlock(block);
    return kExitSuccess;
}

bool IsBitmap(const EntryRecord &entry)
{
    const std::string &name = entry.name;
    if (name.size() < 4 || entry.deliveredSize == entry.storedSize)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char &c : extension)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return extension == ".BMP";
}

std::string PadLeft(const std::string &text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string &text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void PrintTable(const std::vector<EntryRecord> &entries)
{
    size_t positionWidth = std::strlen("position");
    size_t storedWidth = std::strlen("stored");
    size_t sizeWidth = std::strlen("size");
    uint64_t storedTotal = 0;
    uint64_t deliveredTotal = 0;
    for (const EntryRecord &entry : entries) {
        positionWidth = std::max(positionWidth, std::to_string(entry.position).size());
        storedWidth = std::max(storedWidth, std::to_string(entry.storedSize).size());
        sizeWidth = std::max(sizeWidth, std::to_string(entry.deliveredSize).size());
        storedTotal += entry.storedSize;
        deliveredTotal += entry.deliveredSize;
    }
    std::string out = PadLeft("position", positionWidth) + "  " + PadLeft("stored", storedWidth) +
                      "  " + PadLeft("size", sizeWidth) + "  " + PadRight("kind", 6) + "  name\n";
    for (const EntryRecord &entry : entries) {
        out += PadLeft(std::to_string(entry.position), positionWidth) + "  " +
               PadLeft(std::to_string(entry.storedSize), storedWidth) + "  " +
               PadLeft(std::to_string(entry.deliveredSize), sizeWidth) + "  " +
               PadRight(IsBitmap(entry) ? "bitmap" : "file", 6) + "  " +
               PrintableName(entry.name) + "\n";
    }
    out += std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
           std::to_string(storedTotal) + " bytes stored, " + std::to_string(deliveredTotal) +
           " bytes delivered\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void PrintJson(const std::string &archive, const std::vector<EntryRecord> &entries)
{
    std::string out = "{\n  \"archive\": " + JsonString(archive) + ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord &entry = entries[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + JsonString(entry.name) +
               ", \"position\": " + std::to_string(entry.position) +
               ", \"stored\": " + std::to_string(entry.storedSize) +
               ", \"size\": " + std::to_string(entry.deliveredSize) +
               ", \"bitmap\": " + (IsBitmap(entry) ? "true" : "false") + "}";
    }
    out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int RunList(const PluginModule &module, const CommandLine &line)
{
    if (line.operands.size() != 1)
        return UsageError("list takes one archive");
    const std::string &archive = line.operands[0];
    std::vector<EntryRecord> entries;
    const int status = ReadDirectory(module, archive, &entries);
    if (status != kExitSuccess)
        return status;
    if (line.json)
        PrintJson(archive, entries);
    else
        PrintTable(entries);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputFailure;
}

bool WriteWholeFile(const std::string &path, const uint8_t *bytes, size_t size, std::string *error)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write \"" + path + "\"";
        return false;
    }
    return true;
}

// Fetches one entry into memory with GetFile and writes it to path. Returns
// an exit status, having said what went wrong.
int ExtractOne(const PluginModule &module, const std::string &archive, const EntryRecord &entry,
               const std::string &path)
{
    SpiHandle block = nullptr;
    const int32_t result = module.GetFile(archive.c_str(), static_cast<SpiLongPtr>(entry.position),
                                          &block, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    const std::string what = "entry \"" + PrintableName(entry.name) + "\" at " +
                             std::to_string(entry.position);
    if (result != SPI_SUCCESS && entry.deliveredSize == 0) {
        // A block of no bytes cannot be locked, so a plug-in may well refuse
        // it; the directory has said already what the file holds.
        std::string error;
        if (!WriteWholeFile(path, nullptr, 0, &error)) {
            Complain(error);
            return kExitOutputFailure;
        }
        Complain("note: " + what + " lists 0 bytes and GetFile delivered none (" +
                 DescribeResult(result) + "); written empty");
        return kExitSuccess;
    }
    if (result != SPI_SUCCESS) {
        Complain(what + ": " + DescribeResult(result));
        return kExitArchiveFailure;
    }
    if (block == nullptr) {
        Complain(what + ": the plug-in reported success but handed out no block");
        return kExitArchiveFailure;
    }
    const size_t size = module.BlockSize(block);
    if (size < entry.deliveredSize) {
        module.FreeBlock(block);
        Complain(what + ": the plug-in delivered " + std::to_string(size) +
                 " bytes where the directory lists " + std::to_string(entry.deliveredSize));
        return kExitArchiveFailure;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(module.LockBlock(block));
    if (bytes == nullptr && entry.deliveredSize > 0) {
        module.FreeBlock(block);
        Complain(what + ": the plug-in's block cannot be locked");
        return kExitArchiveFailure;
    }
    std::string error;
    const bool written = WriteWholeFile(path, bytes, entry.deliveredSize, &error);
    if (bytes != nullptr)
        module.UnlockBlock(block);
    module.FreeBlock(block);
    if (!written) {
        Complain(error);
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

// The records of the named entries, looked up one by one with GetFileInfo.
// Names not found are reported; the rest are still extracted.
int LookUpEntries(const PluginModule &module, const std::string &archive,
                  const std::vector<std::string> &names, std::vector<EntryRecord> *entries)
{
    std::string error;
    if (!CanOpenArchive(archive, &error)) {
        Complain(error);
        return kExitArchiveFailure;
    }
    int status = kExitSuccess;
    for (const std::string &name : names) {
        fileInfo info;
        std::memset(&info, 0, sizeof info);
        const int32_t result = module.GetFileInfo(archive.c_str(), 0, name.c_str(), 0, &info);
        if (result == SPI_SUCCESS) {
            entries->push_back(RecordFrom(reinterpret_cast<const uint8_t *>(&info)));
            continue;
        }
        if (result == SPI_UNKNOWN_FORMAT)
            Complain("\"" + archive + "\": no entry named \"" + PrintableName(name) + "\" (" +
                     DescribeResult(result) + ", or no such entry)");
        else
            Complain("\"" + archive + "\": looking up \"" + PrintableName(name) + "\": " +
                     DescribeResult(result));
        status = kExitArchiveFailure;
    }
    return status;
}

int RunExtract(const PluginModule &module, const CommandLine &line)
{
    if (line.operands.empty())
        return UsageError("extract takes an archive and, if wanted, entry names");
    const std::string &archive = line.operands[0];
    const std::vector<std::string> names(line.operands.begin() + 1, line.operands.end());

    std::vector<EntryRecord> entries;
    int status = names.empty() ? ReadDirectory(module, archive, &entries)
                               : LookUpEntries(module, archive, names, &entries);
    if (entries.empty())
        return status;

    const std::string folder =
        line.outputDirectory.empty() ? FolderNamedAfter(archive) : line.outputDirectory;
    std::string error;
    if (!MakeDirectories(folder, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    const std::string prefix = IsSeparator(folder.back()) ? folder : folder + kSeparator;

    const bool showProgress = entries.size() > kProgressThreshold && IsTerminal(stderr);
    std::set<std::string> taken;
    size_t written = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord &entry = entries[i];
        const std::string fileName = TakeUniqueName(SafeFileName(entry.name, entry.position), &taken);
        if (showProgress)
            std::fprintf(stderr, "\rextracting %s/%s", std::to_string(i + 1).c_str(),
                         std::to_string(entries.size()).c_str());
        const int outcome = ExtractOne(module, archive, entry, prefix + fileName);
        if (outcome != kExitSuccess) {
            // Writing failures outrank reading failures in the exit status.
            if (status == kExitSuccess || outcome == kExitOutputFailure)
                status = outcome;
            continue;
        }
        ++written;
        std::string report = fileName;
        if (fileName != entry.name)
            report += "  (entry \"" + PrintableName(entry.name) + "\")";
        std::printf("%s\n", report.c_str());
    }
    if (showProgress)
        std::fprintf(stderr, "\n");
    std::printf("%s of %s %s written to %s\n", std::to_string(written).c_str(),
                std::to_string(entries.size()).c_str(), entries.size() == 1 ? "entry" : "entries",
                folder.c_str());
    if (std::fflush(stdout) != 0 && status == kExitSuccess)
        status = kExitOutputFailure;
    return status;
}

int RunInfo(const PluginModule &module, const CommandLine &line)
{
    if (line.operands.size() > 1)
        return UsageError("info takes at most one archive");
    std::string out = "module: " + module.path + "\n";
    for (int32_t row = 0; row < kInfoRowLimit; ++row) {
        char buffer[1024] = {};
        const int32_t length = module.GetPluginInfo(row, buffer, sizeof buffer);
        if (length <= 0)
            break;
        const std::string text(buffer, std::find(buffer, buffer + sizeof buffer, '\0'));
        out += std::to_string(row) + ": " + PrintableName(text) + "\n";
    }
    int status = kExitSuccess;
    if (line.operands.size() == 1) {
        const std::string &archive = line.operands[0];
        std::string error;
        if (!CanOpenArchive(archive, &error)) {
            Complain(error);
            status = kExitArchiveFailure;
        } else {
            // A viewer passes the file's first bytes along; this module does not read them.
            char head[2048] = {};
            FILE *file = std::fopen(archive.c_str(), "rb");
            if (file != nullptr) {
                const size_t got = std::fread(head, 1, sizeof head, file);
                (void)got;
                std::fclose(file);
            }
            const int32_t answer =
                module.IsSupported(archive.c_str(), reinterpret_cast<uintptr_t>(head));
            out += "supported: " + std::string(answer != 0 ? "yes" : "no") + " (IsSupported " +
                   std::to_string(answer) + ")\n";
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

// Options may come before or after the command; "--" ends them.
int ParseCommandLine(int argc, char **argv, CommandLine *line, bool *wantsHelp)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            *wantsHelp = true;
        } else if (!optionsEnded && argument == "--module") {
            if (++i == argc)
                return UsageError("--module needs a path");
            line->modulePath = argv[i];
        } else if (!optionsEnded && argument == "-o") {
            if (++i == argc)
                return UsageError("-o needs a folder");
            if (argv[i][0] == '\0')
                return UsageError("-o needs a folder");
            line->outputDirectory = argv[i];
        } else if (!optionsEnded && argument == "--json") {
            line->json = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return UsageError("unknown option " + argument);
        } else if (line->command.empty()) {
            line->command = argument;
        } else {
            line->operands.push_back(argument);
        }
    }
    if (*wantsHelp)
        return kExitSuccess;
    if (line->command.empty())
        return UsageError("no command given");
    if (line->command != "list" && line->command != "extract" && line->command != "info")
        return UsageError("unknown command " + line->command);
    if (line->json && line->command != "list")
        return UsageError("--json goes with list");
    if (!line->outputDirectory.empty() && line->command != "extract")
        return UsageError("-o goes with extract");
    return kExitSuccess;
}

}  // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CommandLine line;
    bool wantsHelp = false;
    const int parsed = ParseCommandLine(argc, argv, &line, &wantsHelp);
    if (wantsHelp) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (parsed != kExitSuccess)
        return parsed;

    const std::string modulePath = line.modulePath.empty() ? DefaultModulePath() : line.modulePath;
    PluginModule module;
    std::string error;
    if (!LoadPluginModule(modulePath.c_str(), &module, &error)) {
        Complain("cannot load the plug-in: " + error);
        return kExitModuleFailure;
    }
    int status = kExitUsage;
    if (line.command == "list")
        status = RunList(module, line);
    else if (line.command == "extract")
        status = RunExtract(module, line);
    else
        status = RunInfo(module, line);
    UnloadPluginModule(&module);
    return status;
}
