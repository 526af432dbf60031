// The folder interface held in memory: the round trip without a file
// system, for the fuzz target, the tests and a front end that has no
// folders of its own. Files and folders are kept by their relative paths;
// a file in a folder not made is refused as a real folder would refuse it,
// and a write to a path that would leave the folder is refused and counted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "roundtrip/folder_access.h"

class MemoryFolder final : public FolderAccess {
public:
    using Bytes = std::vector<uint8_t>;

    std::string Shown(const std::u16string &relative) const override;
    bool List(FolderListing *listing, std::string *error) const override;
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override;
    bool MakeFolder(const std::u16string &relative, std::string *error) override;
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override;

    // What the folder holds: every file with its bytes, every folder made.
    std::map<std::u16string, Bytes> Files() const;
    std::set<std::u16string> Folders() const;
    // Writes refused for a path that would leave the folder.
    uint64_t RefusedWrites() const;
    // Puts a file in place (a test's or a front end's own), making its folders.
    void Put(const std::u16string &relative, Bytes bytes);
    // Whether a file of that path is there.
    bool Holds(const std::u16string &relative) const;
    // Takes a file out, its bytes into *removed when given; false when there is none.
    bool Remove(const std::u16string &relative, Bytes *removed = nullptr);

private:
    bool MayWrite(const std::u16string &relative, std::string *error);
    void Store(const std::u16string &relative, Bytes bytes);

    mutable std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<const Bytes>> files_;
    std::set<std::u16string> folders_;
    uint64_t refusedWrites_ = 0;
};

// A file written whole into memory: the repacked archive, when the caller
// wants its bytes rather than a file. *bytes holds them once committed.
std::unique_ptr<FileWriter> MemoryFileInto(std::vector<uint8_t> *bytes);
