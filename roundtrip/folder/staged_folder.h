// Unpack's way into a fresh folder: every file is made under its own name
// in one hidden staging folder inside the folder, created outright (no
// temporary file and no rename a file), and at the end Publish moves the
// staging folder's top-level entries into the folder, none of them
// replacing anything there, and removes the staging folder. So no file is
// ever under its final name unfinished, and a file costs one plain create.
// The staging folder's name begins ".%zp-", which no safe entry name does
// and which a listing passes over (LeftOutOfListing), and it is made here,
// never taken over: a link planted in it is refused as in a RealFolder.
// Paths are shown as they will be once published.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "roundtrip/folder/real_folder.h"
#include "roundtrip/folder_access.h"

class StagedFolder final : public FolderAccess {
public:
    // Makes the staging folder inside top, which must be there; null with
    // the system's reason when it cannot, or when anything has its name.
    static std::unique_ptr<StagedFolder> Start(const std::filesystem::path &top, std::string *error);
    ~StagedFolder() override;
    StagedFolder(const StagedFolder &) = delete;
    StagedFolder &operator=(const StagedFolder &) = delete;

    std::string Shown(const std::u16string &relative) const override;
    bool List(FolderListing *listing, std::string *error) const override;
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override;
    bool MakeFolder(const std::u16string &relative, std::string *error) override;
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override;

    const std::filesystem::path &StagingPath() const { return staging_; }

    // Moves every top-level entry of the staging folder into the folder
    // (the manifest last, so that a folder with a whole manifest holds
    // every file), never over anything there, then removes the staging
    // folder. Call it once no file is being written. Empty when all went;
    // else one message a problem: a name taken meanwhile is left to its
    // owner, what was staged for it stays in the staging folder, and so
    // does the manifest, so that repack refuses the folder.
    std::vector<std::string> Publish();

private:
    StagedFolder(std::filesystem::path top, std::filesystem::path staging, int descriptor);

    // A file of an entry, created under its own name; the round trip's own
    // files at the top (the manifest replaces its stub) go through the
    // staging RealFolder, which replaces a file there.
    std::unique_ptr<FileWriter> NewFile(const std::u16string &relative, std::string *error);

    std::filesystem::path top_;
    std::filesystem::path staging_;
    RealFolder inside_;  // the staging folder, with RealFolder's link checks
    int descriptor_;     // the staging folder's, on Linux, where files are made from; else -1
    std::mutex lock_;
    std::set<std::u16string> madeFolders_;  // by MakeFolder: a file in one goes through no link
};

// The staging folder's name inside the folder.
extern const char kStagingFolderName[];
