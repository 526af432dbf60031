// The fuzz targets as ordinary programs: every file of the directories and
// files named on the command line goes through the target once, in a heap
// buffer of exactly its size. A directory that does not exist counts as
// empty; finding no input at all is a failure. The inputs run with a
// temporary folder of their own (TMPDIR), which must be empty again after
// each: a target removes what it writes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

// The names left in folder, and how many paths lie under it in all.
std::string LeftIn(const fs::path &folder)
{
    std::string names;
    size_t paths = 0;
    std::error_code code;
    for (fs::recursive_directory_iterator walk(folder, code), end; !code && walk != end; walk.increment(code)) {
        ++paths;
        if (walk.depth() == 0)
            names += " " + walk->path().filename().string();
    }
    return names.empty() ? names : names + " (" + std::to_string(paths) + " paths in all)";
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        if (fs::is_directory(path)) {
            for (const fs::directory_entry &entry : fs::directory_iterator(path))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(path)) {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::string pattern = (fs::temp_directory_path() / "zelpine-replay-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr || setenv("TMPDIR", pattern.c_str(), 1) != 0) {
        std::perror("replay: no temporary folder of its own");
        return 1;
    }
    const fs::path temporary = pattern;
    int status = inputs.empty() ? 1 : 0;
    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", path.string().c_str());
        auto copy = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
        const std::string left = LeftIn(temporary);
        if (!left.empty()) {
            std::fprintf(stderr, "replay: %s left in the temporary folder:%s\n", path.string().c_str(), left.c_str());
            status = 1;
            break;
        }
    }
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    std::printf("%zu inputs replayed\n", inputs.size());
    return status;
}
