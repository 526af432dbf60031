// zelpine-host: a command-line viewer's side of an archive plug-in. It loads
// the module and uses only its exports and the memory functions, as a viewer
// does, to show the plug-in's information, list an archive and extract its
// entries: through the five of the ANSI form, or with --wide through the
// five of the wide-character form. Both builds print the same text and write
// the same files for the same archive.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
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

constexpr size_t kProgressThreshold = 20;
constexpr int32_t kInfoRowLimit = 64;  // a broken plug-in may never answer 0

const char kUsage[] =
    "usage: zelpine-host [--module PATH] [--wide] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  list ARCHIVE [--json]           list the entries: position, stored size, delivered\n"
    "                                  size, kind and name\n"
    "  extract ARCHIVE [-o DIR] [NAME...]\n"
    "                                  write every entry, or the named ones, into DIR\n"
    "                                  (default: a folder named after the archive, in the\n"
    "                                  current directory)\n"
    "  info [ARCHIVE]                  the plug-in's information strings, its path and\n"
    "                                  which forms it exports; with ARCHIVE, whether the\n"
    "                                  plug-in takes it\n"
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
    "  --wide          use the plug-in's wide-character form: paths and names in\n"
    "                  UTF-16 to the plug-in, names printed and written in UTF-8\n"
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
    "With --wide, names are characters: the same rules hold, but characters beyond\n"
    "ASCII stay as they are (in UTF-8), control characters and those that reorder\n"
    "a line become _ in file names and \\uHHHH in the table, and names are cut to\n"
    "200 bytes of UTF-8. On Linux, paths and names are taken as UTF-8.\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  the archive or an entry cannot be read (the message names the plug-in's\n"
    "     result code: SPI_UNKNOWN_FORMAT (2) not an archive of this kind,\n"
    "     SPI_FILE_READ_ERROR (6) cannot read the archive file, SPI_NO_MEMORY (4)\n"
    "     out of memory, SPI_NO_FUNCTION (-1) not supported by the plug-in)\n"
    "  2  wrong command line\n"
    "  3  the plug-in cannot be loaded, or has no wide form for --wide\n"
    "  4  an output folder or file cannot be written\n"
    "\n"
    "An entry that the directory lists with 0 bytes is written as an empty file\n"
    "when GetFile delivers nothing for it (a block of no bytes cannot be locked).\n";

// ---- text in each form ---------------------------------------------------------

// A path as the wide form hands it to the system's file functions: UTF-16
// on Windows, UTF-8 on Linux.
#if defined(_WIN32)
using WideSystemPath = std::wstring;
#else
using WideSystemPath = std::string;
#endif

// A path or name as the wide exports take it.
using ModuleWideText = std::basic_string<SpiWideChar>;

ModuleWideText ModuleWide(const std::u16string &units) { return ModuleWideText(units.begin(), units.end()); }

#if defined(_WIN32)
std::string Converted(const std::wstring &text, UINT codePage)
{
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr,
                            nullptr);
    return out;
}
#endif

// One command-line argument in every form it may be wanted in.
struct Argument {
    std::string ansi;          // the ANSI form's: as given on Linux, in the ANSI code page on Windows
    std::string utf8;          // the wide form's messages; options are read from it
    WideSystemPath widePath;   // the wide form's file functions
    std::u16string units;      // the wide form's path or name for the plug-in
    bool unicode = true;       // false on Linux when the bytes are not UTF-8
};

#if defined(_WIN32)
Argument ArgumentOf(const wchar_t *text)
{
    Argument argument;
    argument.widePath = text;
    argument.units.assign(argument.widePath.begin(), argument.widePath.end());
    // What the C library's narrow argv holds: the ANSI code page's spelling.
    argument.ansi = Converted(argument.widePath, CP_ACP);
    argument.utf8 = Utf8FromUtf16(argument.units);
    return argument;
}
#else
Argument ArgumentOf(const char *text)
{
    Argument argument;
    argument.ansi = argument.utf8 = argument.widePath = text;
    argument.unicode = Utf16FromUtf8(argument.utf8, &argument.units);
    return argument;
}
#endif

struct CommandLine {
    Argument modulePath;
    bool hasModulePath = false;
    std::string command;
    Argument commandArgument;
    std::vector<Argument> operands;
    Argument outputDirectory;
    bool hasOutputDirectory = false;
    bool json = false;
    bool wide = false;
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
template <typename Char>
bool IsSeparator(Char c)
{
    return c == '\\' || c == '/';
}
#else
constexpr char kSeparator = '/';
template <typename Char>
bool IsSeparator(Char c)
{
    return c == '/';
}
#endif

// ASCII text in the path's own characters.
template <typename Path>
Path Literal(const char *text)
{
    return Path(text, text + std::strlen(text));
}

bool IsTerminal(FILE *stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// ---- the file functions, on either form's paths -------------------------------------

std::string Shown(const std::string &path) { return path; }

FILE *OpenFile(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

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

#if defined(_WIN32)
// The wide form's file functions on Windows, which take any name the file
// system can hold.
std::string Shown(const std::wstring &path) { return Utf8FromUtf16(std::u16string(path.begin(), path.end())); }

FILE *OpenFile(const std::wstring &path, const char *mode)
{
    return _wfopen(path.c_str(), Literal<std::wstring>(mode).c_str());
}

bool IsDirectory(const std::wstring &path)
{
    struct _stat status;
    return _wstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR;
}

bool MakeOneDirectory(const std::wstring &path)
{
    return _wmkdir(path.c_str()) == 0 || (errno == EEXIST && IsDirectory(path));
}
#endif

// Creates the folder and those above it that are missing.
template <typename Path>
bool MakeDirectories(const Path &path, std::string *error)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i]))
            continue;
        const Path prefix = path.substr(0, i);
        if (IsSeparator(prefix.back()) || (prefix.size() == 2 && prefix[1] == ':'))
            continue;
        if (!IsDirectory(prefix) && !MakeOneDirectory(prefix)) {
            *error = "cannot create the folder \"" + Shown(prefix) + "\": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The archive's name without its folder and extension: "data/sample.dat"
// gives "sample"; a name without an extension gets "_files", so that the
// folder never takes the archive's own place.
template <typename Path>
Path FolderNamedAfter(const Path &archive)
{
    size_t start = archive.size();
    while (start > 0 && !IsSeparator(archive[start - 1]) &&
           !(start == 2 && archive[1] == ':'))
        --start;
    const Path name = archive.substr(start);
    const size_t dot = name.rfind('.');
    if (dot == Path::npos || dot == 0)
        return (name.empty() ? Literal<Path>("archive") : name) + Literal<Path>("_files");
    return name.substr(0, dot);
}

template <typename Path>
bool CanOpenArchive(const Path &archive, std::string *error)
{
    FILE *file = OpenFile(archive, "rb");
    if (file == nullptr) {
        *error = "cannot open the archive file \"" + Shown(archive) + "\": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

template <typename Path>
bool WriteWholeFile(const Path &path, const uint8_t *bytes, size_t size, std::string *error)
{
    FILE *file = OpenFile(path, "wb");
    if (file == nullptr) {
        *error = "cannot create \"" + Shown(path) + "\": " + std::strerror(errno);
        return false;
    }
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "cannot write \"" + Shown(path) + "\"";
        return false;
    }
    return true;
}

// ---- the two forms of the interface --------------------------------------------

// The ANSI form: paths and names are bytes, in the ANSI code page on Windows.
struct AnsiForm {
    using Name = std::string;
    using Record = fileInfo;
    using Path = std::string;
    static constexpr const char *kIsSupported = "IsSupported";

    static Path PathOf(const Argument &argument) { return argument.ansi; }
    static Name NameOf(const Argument &argument) { return argument.ansi; }
    static Name RecordName(const Record &info)
    {
        return Name(info.filename, std::find(info.filename, info.filename + sizeof info.filename, '\0'));
    }

    static int32_t List(const PluginModule &module, const Argument &archive, SpiHandle *block)
    {
        return module.GetArchiveInfo(archive.ansi.c_str(), 0, 0, block);
    }
    static int32_t Look(const PluginModule &module, const Argument &archive, const Name &name, Record *info)
    {
        return module.GetFileInfo(archive.ansi.c_str(), 0, name.c_str(), 0, info);
    }
    static int32_t Get(const PluginModule &module, const Argument &archive, uint32_t position, SpiHandle *block)
    {
        return module.GetFile(archive.ansi.c_str(), static_cast<SpiLongPtr>(position), block,
                              SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    }
    static int32_t Supported(const PluginModule &module, const Argument &archive, const char *head)
    {
        return module.IsSupported(archive.ansi.c_str(), reinterpret_cast<uintptr_t>(head));
    }
    static bool InfoRow(const PluginModule &module, int32_t row, std::string *text)
    {
        char buffer[1024] = {};
        if (module.GetPluginInfo(row, buffer, sizeof buffer) <= 0)
            return false;
        *text = PrintableName(std::string(buffer, std::find(buffer, buffer + sizeof buffer, '\0')));
        return true;
    }

    static std::string Printable(const Name &name) { return PrintableName(name); }
    static std::string Json(const Name &name) { return JsonString(name); }
    static std::string JsonPath(const Argument &archive) { return JsonString(archive.ansi); }
    static Name SafeName(const Name &name, uint32_t position) { return SafeFileName(name, position); }
    static Name Unique(const Name &name, std::set<Name> *taken) { return TakeUniqueName(name, taken); }
    static std::string ShownName(const Name &name) { return name; }
    static Path Inside(const Path &prefix, const Name &name) { return prefix + name; }
    static std::string ModulePath(const PluginModule &module) { return module.path; }
};

// The wide form: paths and names are UTF-16 to the plug-in; names printed
// and written in UTF-8, files written through the wide file functions on
// Windows.
struct WideForm {
    using Name = std::u16string;
    using Record = fileInfoW;
    using Path = WideSystemPath;
    static constexpr const char *kIsSupported = "IsSupportedW";

    static Path PathOf(const Argument &argument) { return argument.widePath; }
    static Name NameOf(const Argument &argument) { return argument.units; }
    static Name RecordName(const Record &info)
    {
        const SpiWideChar *end = std::find(info.filename, info.filename + 200, SpiWideChar{0});
        return Name(info.filename, end);
    }

    static int32_t List(const PluginModule &module, const Argument &archive, SpiHandle *block)
    {
        return module.GetArchiveInfoW(ModuleWide(archive.units).c_str(), 0, 0, block);
    }
    static int32_t Look(const PluginModule &module, const Argument &archive, const Name &name, Record *info)
    {
        return module.GetFileInfoW(ModuleWide(archive.units).c_str(), 0, ModuleWide(name).c_str(), 0, info);
    }
    static int32_t Get(const PluginModule &module, const Argument &archive, uint32_t position, SpiHandle *block)
    {
        return module.GetFileW(ModuleWide(archive.units).c_str(), static_cast<SpiLongPtr>(position), block,
                               SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    }
    static int32_t Supported(const PluginModule &module, const Argument &archive, const char *head)
    {
        return module.IsSupportedW(ModuleWide(archive.units).c_str(), reinterpret_cast<uintptr_t>(head));
    }
    static bool InfoRow(const PluginModule &module, int32_t row, std::string *text)
    {
        SpiWideChar buffer[1024] = {};
        if (module.GetPluginInfoW(row, buffer, 1024) <= 0)
            return false;
        *text = PrintableWideName(Name(buffer, std::find(buffer, buffer + 1024, SpiWideChar{0})));
        return true;
    }

    static std::string Printable(const Name &name) { return PrintableWideName(name); }
    static std::string Json(const Name &name) { return WideJsonString(name); }
    static std::string JsonPath(const Argument &archive) { return WideJsonString(archive.units); }
    static Name SafeName(const Name &name, uint32_t position) { return SafeWideFileName(name, position); }
    static Name Unique(const Name &name, std::set<Name> *taken) { return TakeUniqueWideName(name, taken); }
    static std::string ShownName(const Name &name) { return Utf8FromUtf16(name); }
#if defined(_WIN32)
    static Path Inside(const Path &prefix, const Name &name) { return prefix + Path(name.begin(), name.end()); }
    static std::string ModulePath(const PluginModule &module)
    {
        wchar_t path[32768];
        const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module.library), path, 32768);
        return length > 0 && length < 32768 ? Shown(std::wstring(path, length)) : std::string();
    }
#else
    static Path Inside(const Path &prefix, const Name &name) { return prefix + Utf8FromUtf16(name); }
    static std::string ModulePath(const PluginModule &module) { return module.path; }
#endif
};

template <typename Form>
struct EntryRecord {
    typename Form::Name name;
    uint32_t position = 0;
    uint32_t storedSize = 0;     // compsize
    uint32_t deliveredSize = 0;  // filesize
};

template <typename Form>
EntryRecord<Form> RecordFrom(const uint8_t *bytes)
{
    typename Form::Record info;
    std::memcpy(&info, bytes, sizeof info);
    EntryRecord<Form> record;
    record.name = Form::RecordName(info);
    record.position = static_cast<uint32_t>(info.position);
    record.storedSize = static_cast<uint32_t>(info.compsize);
    record.deliveredSize = static_cast<uint32_t>(info.filesize);
    return record;
}

// The archive's records through GetArchiveInfo, read up to the all-zero
// record or the end of the block, whichever comes first.
template <typename Form>
int ReadDirectory(const PluginModule &module, const Argument &archive, std::vector<EntryRecord<Form>> *entries)
{
    constexpr size_t kRecordSize = sizeof(typename Form::Record);
    const std::string shown = Shown(Form::PathOf(archive));
    std::string error;
    if (!CanOpenArchive(Form::PathOf(archive), &error)) {
        Complain(error);
        return kExitArchiveFailure;
    }
    SpiHandle block = nullptr;
    const int32_t result = Form::List(module, archive, &block);
    if (result != SPI_SUCCESS) {
        Complain("\"" + shown + "\": " + DescribeResult(result));
        return kExitArchiveFailure;
    }
    if (block == nullptr) {
        Complain("\"" + shown + "\": the plug-in reported success but handed out no block");
        return kExitArchiveFailure;
    }
    const size_t size = module.BlockSize(block);
    const uint8_t *bytes = static_cast<const uint8_t *>(module.LockBlock(block));
    if (bytes == nullptr) {
        module.FreeBlock(block);
        Complain("\"" + shown + "\": the plug-in's archive-info block cannot be locked");
        return kExitArchiveFailure;
    }
    for (size_t offset = 0; offset + kRecordSize <= size && bytes[offset] != 0;
         offset += kRecordSize)
        entries->push_back(RecordFrom<Form>(bytes + offset));
    module.UnlockBlock(block);
    module.FreeBlock(block);
    return kExitSuccess;
}

template <typename Form>
bool IsBitmap(const EntryRecord<Form> &entry)
{
    const typename Form::Name &name = entry.name;
    if (name.size() < 4 || entry.deliveredSize == entry.storedSize)
        return false;
    std::string extension;
    for (size_t i = name.size() - 4; i < name.size(); ++i) {
        using Unit = typename std::make_unsigned<typename Form::Name::value_type>::type;
        const uint32_t c = static_cast<Unit>(name[i]);
        extension += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c < 0x80 ? static_cast<char>(c) : '?';
    }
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

template <typename Form>
void PrintTable(const std::vector<EntryRecord<Form>> &entries)
{
    size_t positionWidth = std::strlen("position");
    size_t storedWidth = std::strlen("stored");
    size_t sizeWidth = std::strlen("size");
    uint64_t storedTotal = 0;
    uint64_t deliveredTotal = 0;
    for (const EntryRecord<Form> &entry : entries) {
        positionWidth = std::max(positionWidth, std::to_string(entry.position).size());
        storedWidth = std::max(storedWidth, std::to_string(entry.storedSize).size());
        sizeWidth = std::max(sizeWidth, std::to_string(entry.deliveredSize).size());
        storedTotal += entry.storedSize;
        deliveredTotal += entry.deliveredSize;
    }
    std::string out = PadLeft("position", positionWidth) + "  " + PadLeft("stored", storedWidth) +
                      "  " + PadLeft("size", sizeWidth) + "  " + PadRight("kind", 6) + "  name\n";
    for (const EntryRecord<Form> &entry : entries) {
        out += PadLeft(std::to_string(entry.position), positionWidth) + "  " +
               PadLeft(std::to_string(entry.storedSize), storedWidth) + "  " +
               PadLeft(std::to_string(entry.deliveredSize), sizeWidth) + "  " +
               PadRight(IsBitmap(entry) ? "bitmap" : "file", 6) + "  " +
               Form::Printable(entry.name) + "\n";
    }
    out += std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
           std::to_string(storedTotal) + " bytes stored, " + std::to_string(deliveredTotal) +
           " bytes delivered\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

template <typename Form>
void PrintJson(const Argument &archive, const std::vector<EntryRecord<Form>> &entries)
{
    std::string out = "{\n  \"archive\": " + Form::JsonPath(archive) + ",\n  \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord<Form> &entry = entries[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + Form::Json(entry.name) +
               ", \"position\": " + std::to_string(entry.position) +
               ", \"stored\": " + std::to_string(entry.storedSize) +
               ", \"size\": " + std::to_string(entry.deliveredSize) +
               ", \"bitmap\": " + (IsBitmap(entry) ? "true" : "false") + "}";
    }
    out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

template <typename Form>
int RunList(const PluginModule &module, const CommandLine &line)
{
    if (line.operands.size() != 1)
        return UsageError("list takes one archive");
    const Argument &archive = line.operands[0];
    std::vector<EntryRecord<Form>> entries;
    const int status = ReadDirectory(module, archive, &entries);
    if (status != kExitSuccess)
        return status;
    if (line.json)
        PrintJson(archive, entries);
    else
        PrintTable(entries);
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitOutputFailure;
}

// Fetches one entry into memory with GetFile and writes it to path. Returns
// an exit status, having said what went wrong.
template <typename Form>
int ExtractOne(const PluginModule &module, const Argument &archive, const EntryRecord<Form> &entry,
               const typename Form::Path &path)
{
    SpiHandle block = nullptr;
    const int32_t result = Form::Get(module, archive, entry.position, &block);
    const std::string what = "entry \"" + Form::Printable(entry.name) + "\" at " +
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
template <typename Form>
int LookUpEntries(const PluginModule &module, const Argument &archive, const std::vector<Argument> &names,
                  std::vector<EntryRecord<Form>> *entries)
{
    const std::string shown = Shown(Form::PathOf(archive));
    std::string error;
    if (!CanOpenArchive(Form::PathOf(archive), &error)) {
        Complain(error);
        return kExitArchiveFailure;
    }
    int status = kExitSuccess;
    for (const Argument &argument : names) {
        const typename Form::Name name = Form::NameOf(argument);
        typename Form::Record info;
        std::memset(&info, 0, sizeof info);
        const int32_t result = Form::Look(module, archive, name, &info);
        if (result == SPI_SUCCESS) {
            entries->push_back(RecordFrom<Form>(reinterpret_cast<const uint8_t *>(&info)));
            continue;
        }
        if (result == SPI_UNKNOWN_FORMAT)
            Complain("\"" + shown + "\": no entry named \"" + Form::Printable(name) + "\" (" +
                     DescribeResult(result) + ", or no such entry)");
        else
            Complain("\"" + shown + "\": looking up \"" + Form::Printable(name) + "\": " +
                     DescribeResult(result));
        status = kExitArchiveFailure;
    }
    return status;
}

template <typename Form>
int RunExtract(const PluginModule &module, const CommandLine &line)
{
    using Path = typename Form::Path;
    if (line.operands.empty())
        return UsageError("extract takes an archive and, if wanted, entry names");
    const Argument &archive = line.operands[0];
    const std::vector<Argument> names(line.operands.begin() + 1, line.operands.end());

    std::vector<EntryRecord<Form>> entries;
    int status = names.empty() ? ReadDirectory(module, archive, &entries)
                               : LookUpEntries(module, archive, names, &entries);
    if (entries.empty())
        return status;

    const Path folder = line.hasOutputDirectory ? Form::PathOf(line.outputDirectory)
                                                : FolderNamedAfter(Form::PathOf(archive));
    std::string error;
    if (!MakeDirectories(folder, &error)) {
        Complain(error);
        return kExitOutputFailure;
    }
    const Path prefix = IsSeparator(folder.back()) ? folder : folder + Path(1, kSeparator);

    const bool showProgress = entries.size() > kProgressThreshold && IsTerminal(stderr);
    std::set<typename Form::Name> taken;
    size_t written = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRecord<Form> &entry = entries[i];
        const typename Form::Name fileName = Form::Unique(Form::SafeName(entry.name, entry.position), &taken);
        if (showProgress)
            std::fprintf(stderr, "\rextracting %s/%s", std::to_string(i + 1).c_str(),
                         std::to_string(entries.size()).c_str());
        const int outcome = ExtractOne(module, archive, entry, Form::Inside(prefix, fileName));
        if (outcome != kExitSuccess) {
            // Writing failures outrank reading failures in the exit status.
            if (status == kExitSuccess || outcome == kExitOutputFailure)
                status = outcome;
            continue;
        }
        ++written;
        std::string report = Form::ShownName(fileName);
        if (fileName != entry.name)
            report += "  (entry \"" + Form::Printable(entry.name) + "\")";
        std::printf("%s\n", report.c_str());
    }
    if (showProgress)
        std::fprintf(stderr, "\n");
    std::printf("%s of %s %s written to %s\n", std::to_string(written).c_str(),
                std::to_string(entries.size()).c_str(), entries.size() == 1 ? "entry" : "entries",
                Shown(folder).c_str());
    if (std::fflush(stdout) != 0 && status == kExitSuccess)
        status = kExitOutputFailure;
    return status;
}

// Which forms of the interface the module exports.
std::string FormsLine(const PluginModule &module)
{
    const std::string missing = MissingWideExports(module);
    if (missing.empty())
        return "forms: ANSI, wide\n";
    return "forms: ANSI (no wide form: " + missing + " not exported)\n";
}

template <typename Form>
int RunInfo(const PluginModule &module, const CommandLine &line)
{
    if (line.operands.size() > 1)
        return UsageError("info takes at most one archive");
    std::string out = "module: " + Form::ModulePath(module) + "\n";
    for (int32_t row = 0; row < kInfoRowLimit; ++row) {
        std::string text;
        if (!Form::InfoRow(module, row, &text))
            break;
        out += std::to_string(row) + ": " + text + "\n";
    }
    int status = kExitSuccess;
    if (line.operands.size() == 1) {
        const Argument &archive = line.operands[0];
        std::string error;
        if (!CanOpenArchive(Form::PathOf(archive), &error)) {
            Complain(error);
            status = kExitArchiveFailure;
        } else {
            // A viewer passes the file's first bytes along; this module does not read them.
            char head[2048] = {};
            FILE *file = OpenFile(Form::PathOf(archive), "rb");
            if (file != nullptr) {
                const size_t got = std::fread(head, 1, sizeof head, file);
                (void)got;
                std::fclose(file);
            }
            const int32_t answer = Form::Supported(module, archive, head);
            out += "supported: " + std::string(answer != 0 ? "yes" : "no") + " (" + Form::kIsSupported + " " +
                   std::to_string(answer) + ")\n";
        }
    }
    out += FormsLine(module);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

// Options may come before or after the command; "--" ends them.
int ParseCommandLine(const std::vector<Argument> &arguments, CommandLine *line, bool *wantsHelp)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i].utf8;
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            *wantsHelp = true;
        } else if (!optionsEnded && argument == "--module") {
            if (++i == arguments.size())
                return UsageError("--module needs a path");
            line->modulePath = arguments[i];
            line->hasModulePath = true;
        } else if (!optionsEnded && argument == "-o") {
            if (++i == arguments.size())
                return UsageError("-o needs a folder");
            if (arguments[i].utf8.empty())
                return UsageError("-o needs a folder");
            line->outputDirectory = arguments[i];
            line->hasOutputDirectory = true;
        } else if (!optionsEnded && argument == "--json") {
            line->json = true;
        } else if (!optionsEnded && argument == "--wide") {
            line->wide = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return UsageError("unknown option " + arguments[i].ansi);
        } else if (line->command.empty()) {
            line->command = argument;
            line->commandArgument = arguments[i];
        } else {
            line->operands.push_back(arguments[i]);
        }
    }
    if (*wantsHelp)
        return kExitSuccess;
    if (line->command.empty())
        return UsageError("no command given");
    if (line->command != "list" && line->command != "extract" && line->command != "info")
        return UsageError("unknown command " +
                          (line->wide ? line->commandArgument.utf8 : line->commandArgument.ansi));
    if (line->json && line->command != "list")
        return UsageError("--json goes with list");
    if (line->hasOutputDirectory && line->command != "extract")
        return UsageError("-o goes with extract");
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

// ---- loading the module ------------------------------------------------------------

#if defined(_WIN32)
std::wstring ExecutablePathW()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return length > 0 && length < path.size() ? std::wstring(path.data(), length) : std::wstring();
}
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

template <typename Path>
Path DefaultModulePath(const Path &executable)
{
    size_t cut = executable.size();
    while (cut > 0 && !IsSeparator(executable[cut - 1]))
        --cut;
    const Path folder = cut > 0 ? executable.substr(0, cut) : Literal<Path>(".") + Path(1, kSeparator);
#if defined(_WIN64)
    return folder + Literal<Path>("..\\plugin\\ZELPINE.SPH");
#elif defined(_WIN32)
    return folder + Literal<Path>("..\\plugin\\ZELPINE.SPI");
#else
    return folder + Literal<Path>("../plugin/libzelpine.so");
#endif
}

bool LoadModule(const CommandLine &line, PluginModule *module, std::string *error)
{
#if defined(_WIN32)
    // The wide form loads by a UTF-16 path, so that the plug-in's folder may
    // have any name.
    if (line.wide) {
        const std::wstring path =
            line.hasModulePath ? line.modulePath.widePath : DefaultModulePath(ExecutablePathW());
        return LoadPluginModule(path.c_str(), module, error);
    }
#endif
    const std::string path = line.hasModulePath ? line.modulePath.ansi : DefaultModulePath(ExecutablePath());
    return LoadPluginModule(path.c_str(), module, error);
}

template <typename Form>
int RunCommand(const PluginModule &module, const CommandLine &line)
{
    if (line.command == "list")
        return RunList<Form>(module, line);
    if (line.command == "extract")
        return RunExtract<Form>(module, line);
    return RunInfo<Form>(module, line);
}

int Run(const std::vector<Argument> &arguments)
{
#if defined(_WIN32)
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CommandLine line;
    bool wantsHelp = false;
    const int parsed = ParseCommandLine(arguments, &line, &wantsHelp);
    if (wantsHelp) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (parsed != kExitSuccess)
        return parsed;

    PluginModule module;
    std::string error;
    if (!LoadModule(line, &module, &error)) {
        Complain("cannot load the plug-in: " + error);
        return kExitModuleFailure;
    }
    int status = kExitModuleFailure;
    if (!line.wide)
        status = RunCommand<AnsiForm>(module, line);
    else if (HasWideForm(module))
        status = RunCommand<WideForm>(module, line);
    else
        Complain("the plug-in has no wide form: " + MissingWideExports(module) + " not exported");
    UnloadPluginModule(&module);
    return status;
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
    std::vector<Argument> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(ArgumentOf(argv[i]));
    return Run(arguments);
}
