#include "web/module/page_folders.h"

#include "roundtrip/text/utf_strings.h"
#include "web/module/js_calls.h"

namespace {

// Gathers a file written a piece at a time and hands it over whole.
class GatheredFile final : public FileWriter {
public:
    GatheredFile(SinkFolder *folder, std::u16string path) : folder_(folder), path_(std::move(path)) {}
    bool Write(const uint8_t *data, size_t size, std::string *) override
    {
        bytes_.insert(bytes_.end(), data, data + size);
        return true;
    }
    bool Commit(std::string *error) override { return folder_->WriteFile(path_, bytes_.data(), bytes_.size(), error); }

private:
    SinkFolder *folder_;
    std::u16string path_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::string ShownInFolder(const std::string &folderName, const std::u16string &relative)
{
    return relative.empty() ? folderName : folderName + "/" + Utf8FromUtf16(relative);
}

SinkFolder::SinkFolder(emscripten::val sink, std::string folderName, std::u16string heldFile)
    : sink_(std::move(sink)), folderName_(std::move(folderName)), heldFile_(std::move(heldFile))
{
}

std::string SinkFolder::Shown(const std::u16string &relative) const { return ShownInFolder(folderName_, relative); }

bool SinkFolder::List(FolderListing *, std::string *error) const
{
    *error = "the page's sink cannot be listed";
    return false;
}

std::unique_ptr<FileReader> SinkFolder::Open(const std::u16string &, std::string *error) const
{
    *error = "the page's sink cannot be read back";
    return nullptr;
}

bool SinkFolder::MakeFolder(const std::u16string &, std::string *) { return true; }

bool SinkFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    if (relative == heldFile_) {
        heldBytes_.assign(data, data + size);
        held_ = true;
        return true;
    }
    if (JsSinkFile(sink_, Utf8FromUtf16(relative), data, size))
        return true;
    *error = "the page did not take the file";
    return false;
}

std::unique_ptr<FileWriter> SinkFolder::StartFile(const std::u16string &relative, std::string *)
{
    return std::make_unique<GatheredFile>(this, relative);
}

bool SinkFolder::Finish(std::string *error)
{
    if (!held_)
        return true;
    held_ = false;
    if (JsSinkFile(sink_, Utf8FromUtf16(heldFile_), heldBytes_.data(), heldBytes_.size()))
        return true;
    *error = "the page did not take the file";
    return false;
}
