#include "roundtrip/folder/real_folder.h"

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder/folder_listing.h"
#include "roundtrip/folder/folder_paths.h"
#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/range_files.h"
#include "roundtrip/folder/temporary_file.h"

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

std::string RealFolder::Shown(const std::u16string &relative) const
{
    return ShownPath(relative.empty() ? top_ : PathInFolder(top_, relative));
}

bool RealFolder::List(FolderListing *listing, std::string *error) const { return ListFolder(top_, listing, error); }

std::unique_ptr<FileReader> RealFolder::Open(const std::u16string &relative, std::string *error) const
{
    RangeFile file;
    if (!CheckNoLinkOnTheWay(top_, PathInFolder({}, relative), PathEnd::File, error) ||
        !file.Open(PathInFolder(top_, relative), error))
        return nullptr;
    return std::make_unique<RealReader>(std::move(file));
}

bool RealFolder::MakeFolder(const std::u16string &relative, std::string *error)
{
    return MakeFolderInside(top_, PathInFolder({}, relative), error);
}

bool RealFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    return CheckNoLinkOnTheWay(top_, PathInFolder({}, relative), PathEnd::File, error) &&
           WriteFileAtomically(PathInFolder(top_, relative), data, size, error);
}

std::unique_ptr<FileWriter> RealFolder::StartFile(const std::u16string &relative, std::string *error)
{
    if (!CheckNoLinkOnTheWay(top_, PathInFolder({}, relative), PathEnd::File, error))
        return nullptr;
    return CreateRealFile(PathInFolder(top_, relative), error);
}

std::unique_ptr<FileWriter> CreateRealFile(const std::filesystem::path &path, std::string *error)
{
    auto file = std::make_unique<StreamedFile>();
    if (!file->Open(path, error))
        return nullptr;
    return file;
}
