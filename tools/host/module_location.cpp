/*
 * Chooses the plug-in module and loads it. A path from the command line is used alone; otherwise
 * the program's own location is turned into a short list of candidates, and the first that exists
 * is loaded. That search depends on the current folder only when the program's path cannot be
 * found out. ProgramPath hides whether paths are UTF-16 or bytes.
 */
#include "tools/host/module_location.h"

#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/host/output_files.h"

namespace {

#if defined(_WIN64)
constexpr const char *kModuleName = "ZELPINE.SPH";
#elif defined(_WIN32)
constexpr const char *kModuleName = "ZELPINE.SPI";
#else
constexpr const char *kModuleName = "libzelpine.so";
#endif

#if defined(_WIN32)
// UTF-16, so that the program's folder may have any name.
using ProgramPath = std::wstring;

ProgramPath ExecutablePath()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer's size means the path was cut off, so it is treated as unknown.
    return length > 0 && length < path.size() ? std::wstring(path.data(), length) : std::wstring();
}

bool Exists(const ProgramPath &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
#else
using ProgramPath = std::string;

ProgramPath ExecutablePath()
{
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path silently. The string is therefore built
    // from the returned length, and a length of 4096, the full buffer, is taken as cut off.
    return length > 0 && static_cast<size_t>(length) < path.size()
               ? std::string(path.data(), static_cast<size_t>(length))
               : std::string();
}

bool Exists(const ProgramPath &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}
#endif

std::vector<ProgramPath> Candidates(const ProgramPath &executable)
{
    // Walks back to just after the last separator: "/opt/bin/host" stops at 9 and gives
    // "/opt/bin/", ready for a name to be appended. An empty path stops at 0 and gives the current
    // folder.
    size_t cut = executable.size();
    while (cut > 0 && !IsSeparator(executable[cut - 1]))
        --cut;
    const ProgramPath folder =
        cut > 0 ? executable.substr(0, cut) : Literal<ProgramPath>(".") + ProgramPath(1, kSeparator);
    const ProgramPath name = Literal<ProgramPath>(kModuleName);
    const ProgramPath up = Literal<ProgramPath>("..") + ProgramPath(1, kSeparator);
    std::vector<ProgramPath> candidates = {
        folder + name,
        folder + up + Literal<ProgramPath>("plugin") + ProgramPath(1, kSeparator) + name,
    };
#if defined(ZELPINE_INSTALLED_MODULE)
    candidates.push_back(folder + Literal<ProgramPath>(ZELPINE_INSTALLED_MODULE));
#endif
    return candidates;
}

}  // namespace

bool LoadHostModule(const CommandLine &line, PluginModule *module, std::string *error)
{
    // With a path given there is no search and no fallback to the usual places.
    if (line.hasModulePath) {
#if defined(_WIN32)
        return LoadPluginModule(line.modulePath.widePath.c_str(), module, error);
#else
        return LoadPluginModule(line.modulePath.ansi.c_str(), module, error);
#endif
    }
    const std::vector<ProgramPath> candidates = Candidates(ExecutablePath());
    std::string looked;
    for (const ProgramPath &candidate : candidates) {
        // The first candidate that exists decides the outcome: if it does not load, its error is
        // returned and the later ones are not tried.
        if (Exists(candidate))
            return LoadPluginModule(candidate.c_str(), module, error);
        looked += (looked.empty() ? "" : ", ") + Shown(candidate);
    }
    *error = std::string("no ") + kModuleName + " found (looked for " + looked + "); --module names one";
    return false;
}
