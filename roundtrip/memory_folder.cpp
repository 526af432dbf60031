/*
 * Keeps a whole folder tree in memory, behind the reader and writer interfaces. One map holds each
 * file's bytes under its relative path and one set holds the folders, both guarded by a single
 * mutex. Writes pass a path check and then put a fresh immutable buffer in the map, while readers
 * share ownership of the buffer they were opened on. A writer started for a file gathers its bytes
 * privately and reaches the map only on Commit. A folder has to be made before a checked write
 * into it succeeds.
 */
#include "roundtrip/memory_folder.h"

#include <cstring>
#include <functional>

#include "roundtrip/text/relative_paths.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// The round trip's own files, which a folder's listing leaves out as the
// real folder's does.
bool LeftOut(const std::u16string &path) { return path == u"zelpine-manifest.json" || path == u"zelpine-kept.bin"; }

// The part before the last slash: "a/b/c" gives "a/b", and "a" gives the empty string, which
// stands for the root.
std::u16string ParentOf(const std::u16string &relative)
{
    const size_t slash = relative.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
}

// Shares ownership of the bytes, so it keeps reading the same content after the file is replaced
// or removed, and needs no lock.
class MemoryReader final : public FileReader {
public:
    explicit MemoryReader(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_->size(); }
    bool Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const override
    {
        // Compares by subtraction because offset + size could wrap around. With 10 bytes, offset 8
        // and size 4 fail as 4 > 2, while offset 10 with size 0 passes.
        if (offset > bytes_->size() || size > bytes_->size() - offset) {
            *error = "the file is shorter than it was";
            return false;
        }
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (size != 0)
            std::memcpy(into, bytes_->data() + offset, size);
        return true;
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// Bytes gathered, handed on only by Commit.
class GatheringWriter final : public FileWriter {
public:
    explicit GatheringWriter(std::function<void(std::vector<uint8_t>)> commit) : commit_(std::move(commit)) {}
    bool Write(const uint8_t *data, size_t size, std::string *) override
    {
        bytes_.insert(bytes_.end(), data, data + size);
        return true;
    }
    bool Commit(std::string *) override
    {
        // The bytes are moved out, so a writer is good for one Commit.
        commit_(std::move(bytes_));
        return true;
    }

private:
    std::function<void(std::vector<uint8_t>)> commit_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::string MemoryFolder::Shown(const std::u16string &relative) const
{
    return relative.empty() ? std::string(".") : Utf8FromUtf16(relative);
}

// Appends to the listing without clearing it first.
bool MemoryFolder::List(FolderListing *listing, std::string *) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto &file : files_)  // in path order, as the listing is sorted
        if (!LeftOut(file.first))
            listing->files.push_back(FolderFile{file.first, file.second->size(), false});
    return true;
}

std::unique_ptr<FileReader> MemoryFolder::Open(const std::u16string &relative, std::string *error) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = files_.find(relative);
    // The message tells a known folder from a path that is absent.
    if (!IsPlainRelativePath(relative) || found == files_.end()) {
        *error = folders_.count(relative) != 0 ? "not a plain file (a link or a folder)" : "No such file or directory";
        return nullptr;
    }
    return std::make_unique<MemoryReader>(found->second);
}

// The caller must already hold lock_, since this reads folders_ and may change refusedWrites_.
// Only a path that is not plain counts as a refused write; a missing parent or a folder in the way
// just fails.
bool MemoryFolder::MayWrite(const std::u16string &relative, std::string *error)
{
    if (!IsPlainRelativePath(relative)) {
        ++refusedWrites_;
        *error = "not a path inside the folder";
        return false;
    }
    const std::u16string parent = ParentOf(relative);
    if (!parent.empty() && folders_.count(parent) == 0) {
        *error = "No such file or directory";
        return false;
    }
    if (folders_.count(relative) != 0) {
        *error = "Is a directory";
        return false;
    }
    return true;
}

bool MemoryFolder::MakeFolder(const std::u16string &relative, std::string *error)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!IsPlainRelativePath(relative)) {
        ++refusedWrites_;
        *error = "not a path inside the folder";
        return false;
    }
    // Registers each prefix in turn: "a/b/c" adds "a", "a/b", then the whole path once find
    // returns npos. If a file is met midway, the prefixes before it stay registered. Existing
    // folders are no error, as the set ignores duplicates.
    for (size_t slash = 0; slash != std::u16string::npos;) {
        slash = relative.find(u'/', slash + 1);
        const std::u16string folder = relative.substr(0, slash);
        if (files_.count(folder) != 0) {
            *error = "File exists";
            return false;
        }
        folders_.insert(folder);
    }
    return true;
}

void MemoryFolder::Store(const std::u16string &relative, Bytes bytes)
{
    // Puts in a new buffer instead of changing the old one, which open readers may still be using.
    // The caller holds lock_.
    files_[relative] = std::make_shared<const Bytes>(std::move(bytes));
}

bool MemoryFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!MayWrite(relative, error))
        return false;
    Store(relative, Bytes(data, data + size));
    return true;
}

std::unique_ptr<FileWriter> MemoryFolder::StartFile(const std::u16string &relative, std::string *error)
{
    {
        // Held for the check alone; the commit callback takes the lock again when it runs.
        const std::lock_guard<std::mutex> hold(lock_);
        if (!MayWrite(relative, error))
            return nullptr;
    }
    // The callback keeps a plain pointer to this folder, which must therefore outlive the writer.
    // Without a Commit, any earlier file at the path stays as it was.
    return std::make_unique<GatheringWriter>([this, relative](Bytes bytes) {
        const std::lock_guard<std::mutex> hold(lock_);
        Store(relative, std::move(bytes));
    });
}

std::map<std::u16string, MemoryFolder::Bytes> MemoryFolder::Files() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    std::map<std::u16string, Bytes> files;
    // Copies the contents, so the caller can use the result without the lock.
    for (const auto &file : files_)
        files.emplace(file.first, *file.second);
    return files;
}

std::set<std::u16string> MemoryFolder::Folders() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return folders_;
}

uint64_t MemoryFolder::RefusedWrites() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return refusedWrites_;
}

void MemoryFolder::Put(const std::u16string &relative, Bytes bytes)
{
    std::string ignored;
    const std::u16string parent = ParentOf(relative);
    // Must come before the lock below: MakeFolder locks the same mutex, which is not recursive.
    if (!parent.empty())
        MakeFolder(parent, &ignored);
    const std::lock_guard<std::mutex> hold(lock_);
    Store(relative, std::move(bytes));
}

bool MemoryFolder::Holds(const std::u16string &relative) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return files_.count(relative) != 0;
}

bool MemoryFolder::Remove(const std::u16string &relative, Bytes *removed)
{
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = files_.find(relative);
    if (found == files_.end())
        return false;
    // Copied, not moved, because the buffer is const and a reader may share it. This has to
    // precede the erase, which invalidates found.
    if (removed != nullptr)
        *removed = *found->second;
    files_.erase(found);
    return true;
}

// Commit replaces whatever the vector held, so the vector must live until then.
std::unique_ptr<FileWriter> MemoryFileInto(std::vector<uint8_t> *bytes)
{
    return std::make_unique<GatheringWriter>([bytes](std::vector<uint8_t> whole) { *bytes = std::move(whole); });
}
