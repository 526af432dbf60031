// The host's file functions, on either form's paths: bytes (the ANSI form's,
// in the ANSI code page on Windows, and the wide form's on Linux, in UTF-8)
// or, for the wide form on Windows, UTF-16. Files are written whole or not
// at all: through a temporary file in the same folder, renamed into place
// once complete, and removed when the host is interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

// Creates the folder and those above it that are missing.
bool MakeDirectories(const std::string &path, std::string *error);

// Whether anything (a file, a folder, a link) has this name.
bool PathExists(const std::string &path);

// Writes size bytes to path, through a temporary file in folder (path's
// own, ending in a separator) that is renamed to path once whole, replacing
// what was there. On failure neither name holds a file of ours and *error
// says what failed, with the system's reason.
bool WriteWholeFile(const std::string &folder, const std::string &path, const uint8_t *bytes, size_t size,
                    std::string *error);

#if defined(_WIN32)
std::string Shown(const std::wstring &path);
std::wstring FolderNamedAfter(const std::wstring &archive);
bool CanOpenArchive(const std::wstring &archive, std::string *error);
bool ReadHead(const std::wstring &path, char *head, size_t size);
bool MakeDirectories(const std::wstring &path, std::string *error);
bool PathExists(const std::wstring &path);
bool WriteWholeFile(const std::wstring &folder, const std::wstring &path, const uint8_t *bytes, size_t size,
                    std::string *error);
#endif

// From now on an interruption (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on
// Windows Ctrl-C, Ctrl-Break, closing the console) removes the temporary
// file being written, says so, and ends the host: on Linux by the signal,
// on Windows with kExitInterrupted. A signal that was ignored when the host
// started is left ignored.
void RemoveTemporaryFileOnInterruption();

// Removes the temporary file being written, if there is one: for a write
// that an exception (running out of memory) cut short.
void RemovePendingTemporaryFile();
