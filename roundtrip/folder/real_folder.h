// The round trip's folder interface over a real folder, and a real file
// written whole or not at all, for the front ends. Below the folder no path
// goes through a link (roundtrip/folder/folder_links.h): a link in place of
// a folder on the way or of the file is refused, naming it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder_access.h"

class RealFolder final : public FolderAccess {
public:
    explicit RealFolder(std::filesystem::path top) : top_(std::move(top)) {}

    std::string Shown(const std::u16string &relative) const override;
    bool List(FolderListing *listing, std::string *error) const override;
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override;
    bool MakeFolder(const std::u16string &relative, std::string *error) override;
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override;

private:
    // Checks relative for links (roundtrip/folder/folder_links.h), asking
    // the system about each folder on the way once: a folder found real (or
    // made) is taken as one for the folder's life, as the folders a run
    // makes are.
    // *path: where relative is. lastRefusedByOpening: the caller's own
    // opening refuses a link in the last part.
    bool CheckPath(const std::u16string &relative, PathEnd end, bool lastRefusedByOpening,
                   std::filesystem::path *path, std::string *error) const;

    std::filesystem::path top_;
    mutable std::mutex lock_;
    mutable std::set<std::u16string> checkedFolders_;  // found real folders, none of their parts a link
    std::set<std::u16string> madeFolders_;             // of those, made here: empty when made
};

// A file anywhere, written through a temporary file beside it that takes
// its name once whole. Null with the system's reason.
std::unique_ptr<FileWriter> CreateRealFile(const std::filesystem::path &path, std::string *error);
