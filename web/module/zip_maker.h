// A ZIP of stored (uncompressed) files made inside the engine with zlib's
// minizip, for the page's "Download all as ZIP": a file costs a call here
// instead of a JavaScript stream of its own. ZIP64 where sizes, offsets or
// the count need it. The ZIP leaves a piece at a time (takeOutput), so the
// engine never holds it whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <emscripten/val.h>

#include "web/module/page_folders.h"

struct ZipOutput {
    // The ZIP's bytes not yet taken, from `start` on; a local header already
    // taken that minizip goes back to fill in comes as a patch instead.
    std::vector<std::uint8_t> pending;
    std::uint64_t start = 0;
    std::uint64_t position = 0;
    std::uint64_t end = 0;
    struct Patch {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Patch> patches;
};

class ZipMaker {
public:
    ZipMaker();
    ~ZipMaker();
    ZipMaker(const ZipMaker&) = delete;
    ZipMaker& operator=(const ZipMaker&) = delete;

    // dosDate: the time every file is stamped with, in MS-DOS form.
    // Each call answers {ok, message}.
    emscripten::val Begin(double dosDate);
    emscripten::val Add(const std::string& path, emscripten::val bytes);
    // A file given in pieces: sizes unknown at its start, so with ZIP64 room.
    emscripten::val StartFile(const std::string& path);
    emscripten::val AddPart(emscripten::val bytes);
    emscripten::val EndFile();
    emscripten::val Finish();
    // [{offset, bytes}]: the pieces made since the last call, in order of
    // making; a piece may overwrite bytes of an earlier one (a patch).
    emscripten::val TakeOutput(bool all);
    // The files added so far.
    double Files() const { return files_; }

    // A whole file from the engine's own memory, with no call to the page;
    // one of 4 MiB or more written a piece at a time, takeOut called between
    // pieces when output is waiting, so that the ZIP never holds it whole.
    bool AddWhole(const std::string& path, const std::uint8_t* data, std::size_t size,
                  const std::function<bool(std::string*)>& takeOut, std::string* error);
    // Whether TakeOutput(false) has anything to hand over.
    bool OutputWaiting() const;

private:
    bool Open(const std::string& path, bool zip64, std::string* error);
    bool Write(const std::uint8_t* data, std::size_t size, std::string* error);
    bool Close(std::string* error);

    ZipOutput output_;
    void* zip_ = nullptr;
    bool fileOpen_ = false;
    unsigned long dosDate_ = 0;
    double files_ = 0;
};

// For an unpack whose sink names a ZipMaker as sink.zip: its whole files
// added to that ZIP in the engine, and the ZIP's output handed to
// sink.zipOutput(pieces) (as TakeOutput gives them) each time some 4 MiB
// are ready. Empty for any other sink.
WholeFileTaker ZipFileTaker(const emscripten::val& sink);
