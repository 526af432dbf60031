// The two forms of the interface, as the commands use them: the same
// commands run on either through these traits. The ANSI form takes paths and
// names as bytes (in the ANSI code page on Windows); the wide form in UTF-16,
// printing names in UTF-8 and writing files through the wide file functions
// on Windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "plugin/zelpine.h"
#include "tools/host/command_line.h"
#include "tools/host/host_text.h"
#include "tools/host/output_files.h"
#include "tools/loader/plugin_loader.h"
#include "roundtrip/listing.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"

// What every command works with.
struct HostContext {
    const PluginModule &module;
    const CommandLine &line;
    // The code page the ANSI form's names are decoded in for file names:
    // --codepage on Linux, the system's ANSI code page on Windows; none on a
    // Windows system whose code page is neither of the two.
    std::optional<CodePage> ansiNames;
};

// A path or name as the wide exports take it.
using ModuleWideText = std::basic_string<SpiWideChar>;

inline ModuleWideText ModuleWide(const std::u16string &units) { return ModuleWideText(units.begin(), units.end()); }

struct AnsiForm {
    using Name = std::string;
    using Record = fileInfo;
    using Path = std::string;
    static constexpr const char *kIsSupported = "IsSupported";

    static Path PathOf(const Argument &argument) { return argument.ansi; }
    // On Linux a name typed in UTF-8 is looked up in the archive's code page.
    static Name NameOf(const HostContext &host, const Argument &argument);
    // Whether the path reaches the plug-in as it was given.
    static bool Spelled(const Argument &argument) { return argument.ansiExact; }
    static Name RecordName(const Record &info)
    {
        return Name(info.filename, std::find(info.filename, info.filename + sizeof info.filename, '\0'));
    }

    static int32_t List(const HostContext &host, const Argument &archive, SpiHandle *block)
    {
        return host.module.GetArchiveInfo(archive.ansi.c_str(), 0, 0, block);
    }
    static int32_t Look(const HostContext &host, const Argument &archive, const Name &name, uint32_t flag,
                        Record *info)
    {
        return host.module.GetFileInfo(archive.ansi.c_str(), 0, name.c_str(), flag, info);
    }
    static int32_t Get(const HostContext &host, const Argument &archive, uint32_t position, SpiHandle *block)
    {
        return host.module.GetFile(archive.ansi.c_str(), static_cast<SpiLongPtr>(position), block,
                                   SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    }
    static int32_t Supported(const HostContext &host, const Argument &archive, const char *head)
    {
        return host.module.IsSupported(archive.ansi.c_str(), reinterpret_cast<uintptr_t>(head));
    }
    static bool InfoRow(const HostContext &host, int32_t row, std::string *text)
    {
        char buffer[1024] = {};
        if (host.module.GetPluginInfo(row, buffer, sizeof buffer) <= 0)
            return false;
        *text = PrintableName(std::string(buffer, std::find(buffer, buffer + sizeof buffer, '\0')));
        return true;
    }
    static std::string ModulePath(const PluginModule &module) { return module.path; }

    static std::string Printable(const Name &name) { return PrintableName(name); }
    // The listing's name, decoded in the names' code page: printed in UTF-8
    // on Linux, in the ANSI code page on Windows (as file names are
    // reported); in JSON as text and as its exact bytes.
    static std::string Listed(const HostContext &host, const Name &name)
    {
#if defined(_WIN32)
        return ListedAnsiName(host.ansiNames, name, true);
#else
        return ListedAnsiName(host.ansiNames, name, false);
#endif
    }
    static std::string JsonNameFields(const HostContext &host, const Name &name)
    {
        return AnsiNameJsonFields(host.ansiNames, name);
    }
    static std::string JsonPath(const Argument &archive) { return JsonString(archive.ansi); }

    static NameCharacters Characters(const HostContext &host, const Name &name)
    {
        return CharactersOfCodePage(host.ansiNames, name);
    }
    // The file's path: on Linux the name in UTF-8, on Windows in the ANSI
    // code page, for the ANSI file functions.
    static Path Inside(const HostContext &host, const Path &prefix, const std::u16string &fileName);
    static std::string ShownFileName(const HostContext &host, const std::u16string &fileName)
    {
        return Inside(host, std::string(), fileName);
    }
};

struct WideForm {
    using Name = std::u16string;
    using Record = fileInfoW;
    using Path = WideSystemPath;
    static constexpr const char *kIsSupported = "IsSupportedW";

    static Path PathOf(const Argument &argument) { return argument.widePath; }
    static Name NameOf(const HostContext &, const Argument &argument) { return argument.units; }
    static bool Spelled(const Argument &) { return true; }
    static Name RecordName(const Record &info)
    {
        const SpiWideChar *end = std::find(info.filename, info.filename + 200, SpiWideChar{0});
        return Name(info.filename, end);
    }

    static int32_t List(const HostContext &host, const Argument &archive, SpiHandle *block)
    {
        return host.module.GetArchiveInfoW(ModuleWide(archive.units).c_str(), 0, 0, block);
    }
    static int32_t Look(const HostContext &host, const Argument &archive, const Name &name, uint32_t flag,
                        Record *info)
    {
        return host.module.GetFileInfoW(ModuleWide(archive.units).c_str(), 0, ModuleWide(name).c_str(), flag, info);
    }
    static int32_t Get(const HostContext &host, const Argument &archive, uint32_t position, SpiHandle *block)
    {
        return host.module.GetFileW(ModuleWide(archive.units).c_str(), static_cast<SpiLongPtr>(position), block,
                                    SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
    }
    static int32_t Supported(const HostContext &host, const Argument &archive, const char *head)
    {
        return host.module.IsSupportedW(ModuleWide(archive.units).c_str(), reinterpret_cast<uintptr_t>(head));
    }
    static bool InfoRow(const HostContext &host, int32_t row, std::string *text)
    {
        SpiWideChar buffer[1024] = {};
        if (host.module.GetPluginInfoW(row, buffer, 1024) <= 0)
            return false;
        *text = PrintableWideName(Name(buffer, std::find(buffer, buffer + 1024, SpiWideChar{0})));
        return true;
    }
    static std::string ModulePath(const PluginModule &module);

    static std::string Printable(const Name &name) { return PrintableWideName(name); }
    static std::string Listed(const HostContext &, const Name &name) { return PrintableWideName(name); }
    // The plug-in's UTF-16 is exact already: an unpaired surrogate is
    // written as its \uHHHH.
    static std::string JsonNameFields(const HostContext &, const Name &name) { return "\"name\": " + WideJsonString(name); }
    static std::string JsonPath(const Argument &archive) { return WideJsonString(archive.units); }

    static NameCharacters Characters(const HostContext &, const Name &name) { return CharactersOfUtf16(name); }
    static Path Inside(const HostContext &, const Path &prefix, const std::u16string &fileName)
    {
#if defined(_WIN32)
        return prefix + Path(fileName.begin(), fileName.end());
#else
        return prefix + Utf8FromUtf16(fileName);
#endif
    }
    static std::string ShownFileName(const HostContext &, const std::u16string &fileName)
    {
        return Utf8FromUtf16(fileName);
    }
};
