// The round trip's folder interface over a real folder, and a real file
// written whole or not at all, for the front ends. Below the folder no path
// goes through a link (roundtrip/folder/folder_links.h): a link in place of
// a folder on the way or of the file is refused, naming it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
    std::filesystem::path top_;
};

// A file anywhere, written through a temporary file beside it that takes
// its name once whole. Null with the system's reason.
std::unique_ptr<FileWriter> CreateRealFile(const std::filesystem::path &path, std::string *error);
