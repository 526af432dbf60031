// A folder that unpack made, as one fuzz input of the manifest target:
// parts separated by kBundleMark. The first part is the manifest's text, the
// second the kept file's bytes, each further one a file of the folder (its
// relative path, a newline, its bytes). Text, so that the fuzzer's
// dictionary and its mutations of numbers reach the manifest's fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view kBundleMark = "\n=zelpine-part=\n";

inline std::vector<std::string_view> SplitBundle(std::string_view bundle)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t mark = bundle.find(kBundleMark);
        parts.push_back(bundle.substr(0, mark));
        if (mark == std::string_view::npos)
            return parts;
        bundle.remove_prefix(mark + kBundleMark.size());
    }
}

struct BundleFile {
    std::string path;  // relative, '/' between folders
    std::string bytes;
};

inline std::string JoinBundle(const std::string &manifest, const std::string &kept,
                              const std::vector<BundleFile> &files)
{
    std::string bundle = manifest;
    bundle += kBundleMark;
    bundle += kept;
    for (const BundleFile &file : files) {
        bundle += kBundleMark;
        bundle += file.path + "\n" + file.bytes;
    }
    return bundle;
}
