// The host's file functions, on either form's paths: bytes (the ANSI form's,
// in the ANSI code page on Windows, and the wide form's on Linux, in UTF-8)
// or, for the wide form on Windows, UTF-16. Files are written through the
// round trip's folder adapter, whole or not at all (a temporary file that
// takes its name once complete, removed when the host is interrupted), with
// its rule for links: below the output folder, none is gone through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/host/whole_files.h"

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

// The path for a message: as it is, or in UTF-8 from UTF-16.
std::string Shown(const std::string &path);

// The archive's name without its folder and extension: "data/sample.dat"
// gives "sample"; a name without an extension gets "_files", so that the
// folder never takes the archive's own place.
std::string FolderNamedAfter(const std::string &archive);

// Whether the archive file opens for reading; *error says why not.
bool CanOpenArchive(const std::string &archive, std::string *error);

// Up to size bytes of the file's head into head (what a viewer hands to
// IsSupported); false when it cannot be opened.
bool ReadHead(const std::string &path, char *head, size_t size);

// Makes the output folder and those above it that are missing, the way the
// system finds them (links and all: the user named them). False with a
// message saying which folder.
bool MakeOutputFolder(const std::string &folder, OutputFolder *output, std::string *error);

// Whether anything (a file, a folder, a link) has this name.
bool PathExists(const std::string &path);

#if defined(_WIN32)
std::string Shown(const std::wstring &path);
std::wstring FolderNamedAfter(const std::wstring &archive);
bool CanOpenArchive(const std::wstring &archive, std::string *error);
bool ReadHead(const std::wstring &path, char *head, size_t size);
bool MakeOutputFolder(const std::wstring &folder, OutputFolder *output, std::string *error);
bool PathExists(const std::wstring &path);
#endif

