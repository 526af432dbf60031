// A ZIP of stored (uncompressed) files made inside the engine with zlib's
// minizip, for the page's "Download all as ZIP": a file costs a call here
// instead of a JavaScript stream of its own. ZIP64 where sizes, offsets or
// the count need it. The ZIP leaves a piece at a time (takeOutput), so the
// engine never holds it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <emscripten/val.h>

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

private:
    emscripten::val Open(const std::string& path, bool zip64);
    emscripten::val Write(emscripten::val bytes);

    ZipOutput output_;
    void* zip_ = nullptr;
    bool fileOpen_ = false;
    unsigned long dosDate_ = 0;
};
