#include "roundtrip/folder/real_folder.h"

#include "roundtrip/folder/folder_listing.h"
#include "roundtrip/folder/folder_paths.h"
#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/range_files.h"
#include "roundtrip/folder/temporary_file.h"
#include "roundtrip/text/relative_paths.h"

namespace {

class RealReader final : public FileReader {
public:
    explicit RealReader(RangeFile file) : file_(std::move(file)) {}
    uint64_t Size() const override { return file_.Size(); }
    bool Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const override
    {
        return file_.Read(offset, size, into, error);
    }

private:
    RangeFile file_;
};

// A file streamed into a temporary file beside it: the one way the round
// trip's files are written a piece at a time, in a folder or anywhere.
class StreamedFile final : public FileWriter {
public:
    bool Open(const std::filesystem::path &path, std::string *error) { return file_.Open(path, error); }
    bool Write(const uint8_t *data, size_t size, std::string *error) override { return file_.Write(data, size, error); }
    bool Commit(std::string *error) override { return file_.Commit(error); }

private:
    TemporaryFile file_;
};

}  // namespace

bool RealFolder::CheckPath(const std::u16string &relative, PathEnd end, bool lastRefusedByOpening,
                           std::filesystem::path *path, std::string *error) const
{
    *path = PathInFolder(top_, relative);
    const size_t slash = relative.rfind(u'/');
    const std::u16string parent = slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
    bool known = false;
    bool madeHere = false;
    if (!parent.empty() && IsPlainRelativePath(relative)) {
        const std::lock_guard<std::mutex> hold(lock_);
        known = checkedFolders_.count(parent) != 0;
        madeHere = madeFolders_.count(parent) != 0;
    }
    // In a folder made empty here no link was there before this folder's
    // own files: a file is asked about only in a folder found, and not when
    // its opening refuses a link itself.
    if (madeHere || (known && lastRefusedByOpening))
        return true;
    if (known)
        return CheckNoLinkAt(*path, PathInFolder({}, relative), end, error);
    if (!CheckNoLinkOnTheWay(top_, PathInFolder({}, relative), end, error))
        return false;
    // The parent is known now if it is there: a missing one ended the check.
    if (!parent.empty() && std::filesystem::is_directory(PathInFolder(top_, parent))) {
        const std::lock_guard<std::mutex> hold(lock_);
        checkedFolders_.insert(parent);
    }
    return true;
}

std::string RealFolder::Shown(const std::u16string &relative) const
{
    return ShownPath(relative.empty() ? top_ : PathInFolder(top_, relative));
}

bool RealFolder::List(FolderListing *listing, std::string *error) const { return ListFolder(top_, listing, error); }

std::unique_ptr<FileReader> RealFolder::Open(const std::u16string &relative, std::string *error) const
{
    RangeFile file;
    std::filesystem::path path;
    // RangeFile refuses a link in the last part (O_NOFOLLOW, a reparse point).
    if (!CheckPath(relative, PathEnd::File, true, &path, error) || !file.Open(path, error))
        return nullptr;
    return std::make_unique<RealReader>(std::move(file));
}

bool RealFolder::MakeFolder(const std::u16string &relative, std::string *error)
{
    std::error_code missing;
    const bool wasThere = std::filesystem::symlink_status(PathInFolder(top_, relative), missing).type() !=
                          std::filesystem::file_type::not_found;
    if (!MakeFolderInside(top_, PathInFolder({}, relative), error))
        return false;
    const std::lock_guard<std::mutex> hold(lock_);
    checkedFolders_.insert(relative);
    if (!wasThere)
        madeFolders_.insert(relative);
    return true;
}

bool RealFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    std::filesystem::path path;
    return CheckPath(relative, PathEnd::File, false, &path, error) && WriteFileAtomically(path, data, size, error);
}

std::unique_ptr<FileWriter> RealFolder::StartFile(const std::u16string &relative, std::string *error)
{
    std::filesystem::path path;
    if (!CheckPath(relative, PathEnd::File, false, &path, error))
        return nullptr;
    return CreateRealFile(path, error);
}

std::unique_ptr<FileWriter> CreateRealFile(const std::filesystem::path &path, std::string *error)
{
    auto file = std::make_unique<StreamedFile>();
    if (!file->Open(path, error))
        return nullptr;
    return file;
}
