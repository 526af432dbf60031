// The folders an unpack writes into for the page: one that hands every file
// to the page's sink as it is written, and the edit session's, held in
// memory. Both show paths as a real folder of the given name would, so that
// messages read as zelpine-pack's for a folder of that name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <emscripten/val.h>

#include "roundtrip/folder_access.h"

// A file's bytes gathered as it is written, in pieces of about 1 MiB, so
// that a large file is never moved as it grows.
using FilePieces = std::vector<std::vector<uint8_t>>;
void AppendToPieces(FilePieces *pieces, const uint8_t *data, size_t size);

// Where an unpack's whole files go instead of sink.file: (path, bytes, size,
// error) -> taken.
using WholeFileTaker = std::function<bool(const std::string &, const uint8_t *, size_t, std::string *)>;

// "NAME/relative", or NAME for the folder itself.
std::string ShownInFolder(const std::string &folderName, const std::u16string &relative);

// Hands each file to sink.file(path, bytes) (or to `whole`, when given:
// the engine's own ZIP) once whole; or, when the sink has filePart(path, bytes, last), a file written a
// piece at a time that grows past 4 MiB (the kept file, the finished
// manifest, a large entry) to filePart in pieces of 4 MiB as it is written,
// the last with last true, so that none of them is held whole; a smaller
// one still whole to `whole`. The manifest, which an unpack writes first
// unfinished, whole, and at its end a piece at a time, is handed over once:
// the finished one as it is written, else the unfinished one by Finish.
// Nothing is read back.
class SinkFolder final : public FolderAccess {
public:
    SinkFolder(emscripten::val sink, std::string folderName, std::u16string heldFile, WholeFileTaker whole = {});

    std::string Shown(const std::u16string &relative) const override;
    bool List(FolderListing *listing, std::string *error) const override;
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override;
    bool MakeFolder(const std::u16string &relative, std::string *error) override;
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override;

    // Hands over the unfinished manifest, when no finished one came. False
    // when the sink refused it.
    bool Finish(std::string *error);
    // A file written a piece at a time, once whole: held in pieces, so that
    // a long one (the manifest of many entries) is never copied as it grows.
    bool Committed(const std::u16string &relative, const std::vector<std::vector<uint8_t>> &pieces, std::string *error);
    // The file written a piece at a time will be handed over as it goes.
    void Streaming(const std::u16string &relative);
    bool TakeWhole(const std::string &path, const uint8_t *data, size_t size, std::string *error);
    const emscripten::val &Sink() const { return sink_; }

private:
    emscripten::val sink_;
    WholeFileTaker whole_;
    bool takesParts_ = false;
    std::string folderName_;
    std::u16string heldFile_;
    bool heldFinished_ = false;
    std::vector<uint8_t> heldBytes_;
};
