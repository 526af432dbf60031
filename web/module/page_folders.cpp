#include "web/module/page_folders.h"

#include <algorithm>

#include "roundtrip/text/utf_strings.h"
#include "web/module/js_calls.h"

void AppendToPieces(FilePieces *pieces, const uint8_t *data, size_t size)
{
    constexpr size_t kPiece = 1 << 20;
    if (pieces->empty() || pieces->back().size() + size > kPiece) {
        pieces->emplace_back();
        pieces->back().reserve(std::max(size, kPiece));
    }
    pieces->back().insert(pieces->back().end(), data, data + size);
}

namespace {

// Gathers a file written a piece at a time and hands it over whole.
class GatheredFile final : public FileWriter {
public:
    GatheredFile(SinkFolder *folder, std::u16string path) : folder_(folder), path_(std::move(path)) {}
    bool Write(const uint8_t *data, size_t size, std::string *) override
    {
        AppendToPieces(&pieces_, data, size);
        return true;
    }
    bool Commit(std::string *error) override
    {
        const bool handed = folder_->Committed(path_, pieces_, error);
        pieces_ = FilePieces();
        return handed;
    }

private:
    SinkFolder *folder_;
    std::u16string path_;
    FilePieces pieces_;
};

// Hands a file to sink.filePart as it is written, in pieces of kPiece: the
// writes (a picture's stored bytes into the kept file, say) gathered up to a
// piece, so that a call and a piece on the page's side stand for 4 MiB, not
// for one write. A file that never filled a piece goes whole to sink.file
// once committed, as a file written at once does: unpack writes every file
// through a writer, most of them small.
class StreamedFile final : public FileWriter {
public:
    StreamedFile(SinkFolder *folder, std::string path) : folder_(folder), path_(std::move(path)) {}
    bool Write(const uint8_t *data, size_t size, std::string *error) override
    {
        while (size > 0) {
            if (piece_.size() == kPiece && !HandOver(false, error))
                return false;
            const size_t taken = std::min(size, kPiece - piece_.size());
            piece_.insert(piece_.end(), data, data + taken);
            data += taken;
            size -= taken;
        }
        return true;
    }
    bool Commit(std::string *error) override
    {
        if (!streaming_)
            return folder_->TakeWhole(path_, piece_.data(), piece_.size(), error);
        return HandOver(true, error);
    }

private:
    bool HandOver(bool last, std::string *error)
    {
        streaming_ = true;
        if (!JsSinkFilePart(folder_->Sink(), path_, piece_.data(), piece_.size(), last)) {
            *error = "the page did not take the file";
            return false;
        }
        piece_.clear();
        return true;
    }

    static constexpr size_t kPiece = 4 << 20;
    SinkFolder *folder_;
    std::string path_;
    std::vector<uint8_t> piece_;
    bool streaming_ = false;
};

}  // namespace

std::string ShownInFolder(const std::string &folderName, const std::u16string &relative)
{
    return relative.empty() ? folderName : folderName + "/" + Utf8FromUtf16(relative);
}

SinkFolder::SinkFolder(emscripten::val sink, std::string folderName, std::u16string heldFile, WholeFileTaker whole)
    : sink_(std::move(sink)), whole_(std::move(whole)), takesParts_(JsSinkHas(sink_, "filePart")),
      folderName_(std::move(folderName)), heldFile_(std::move(heldFile))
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
    if (relative == heldFile_ && !heldFinished_) {
        heldBytes_.assign(data, data + size);
        return true;
    }
    return TakeWhole(Utf8FromUtf16(relative), data, size, error);
}

bool SinkFolder::Committed(const std::u16string &relative, const std::vector<std::vector<uint8_t>> &pieces,
                           std::string *error)
{
    if (relative == heldFile_) {
        heldFinished_ = true;
        heldBytes_ = std::vector<uint8_t>();
    }
    if (whole_) {
        std::vector<uint8_t> joined;
        for (const std::vector<uint8_t> &piece : pieces)
            joined.insert(joined.end(), piece.begin(), piece.end());
        return whole_(Utf8FromUtf16(relative), joined.data(), joined.size(), error);
    }
    // Joined on the page's side: the engine never holds the file twice.
    if (JsSinkFilePieces(sink_, Utf8FromUtf16(relative), pieces))
        return true;
    *error = "the page did not take the file";
    return false;
}

bool SinkFolder::TakeWhole(const std::string &path, const uint8_t *data, size_t size, std::string *error)
{
    if (whole_)
        return whole_(path, data, size, error);
    if (JsSinkFile(sink_, path, data, size))
        return true;
    *error = "the page did not take the file";
    return false;
}

std::unique_ptr<FileWriter> SinkFolder::StartFile(const std::u16string &relative, std::string *)
{
    if (takesParts_) {
        Streaming(relative);
        return std::make_unique<StreamedFile>(this, Utf8FromUtf16(relative));
    }
    return std::make_unique<GatheredFile>(this, relative);
}

void SinkFolder::Streaming(const std::u16string &relative)
{
    // The finished manifest is on its way: the unfinished one is not handed over.
    if (relative == heldFile_) {
        heldFinished_ = true;
        heldBytes_ = std::vector<uint8_t>();
    }
}

bool SinkFolder::Finish(std::string *error)
{
    if (heldFinished_ || heldBytes_.empty())
        return true;
    return TakeWhole(Utf8FromUtf16(heldFile_), heldBytes_.data(), heldBytes_.size(), error);
}
