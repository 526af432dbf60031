#include "tests/support/scratch_directory.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#else
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// MinGW's C library has no mkdtemp. CreateDirectoryA makes a folder only
// where nothing has the name yet, and otherwise fails with
// ERROR_ALREADY_EXISTS (so Wine 8.0 answered, for a folder and for a file of
// the name): the first name it accepts is a folder no other process has.
std::string MakeUniqueDirectory(const fs::path &parent)
{
    static std::atomic<unsigned> counter{0};
    const std::string stem = (parent / ("zelpine-test-" + std::to_string(GetCurrentProcessId()) + "-")).string();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = stem + std::to_string(counter++);
        if (CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a scratch folder in " + parent.string());
}
#else
std::string MakeUniqueDirectory(const fs::path &parent)
{
    std::string path = (parent / "zelpine-test-XXXXXX").string();
    if (mkdtemp(&path[0]) == nullptr)
        throw std::runtime_error("cannot make a scratch folder in " + parent.string());
    return path;
}
#endif

}  // namespace

ScratchDirectory::ScratchDirectory() : path_(MakeUniqueDirectory(fs::temp_directory_path())) {}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::PathOf(const std::string &name) const
{
    return (fs::path(path_) / name).string();
}

std::string ScratchDirectory::Write(const std::string &name, const Bytes &bytes) const
{
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

Bytes ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
