// Where a mapped path of the round trip lies in a real folder.
#pragma once

#include <filesystem>
#include <string>

// The file system's path of a mapped path inside folder: UTF-8 names on
// Linux, UTF-16 on Windows. (UTF-8 of a mapped path for a manifest or a
// message: Utf8FromUtf16 of roundtrip/text/utf_strings.h.)
std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath);
