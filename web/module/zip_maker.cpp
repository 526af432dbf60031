/*
 * Feeds minizip a set of file functions that write into a ZipOutput in memory, and lets the page
 * carry that output away while the ZIP is still growing. Begin must come first, then each file
 * runs through Open, Write and Close, one file at a time, and Finish writes the closing directory.
 * Bytes gather in `pending` until TakeOutput hands them over; whatever minizip rewrites after that
 * leaves as patches. ZipFileTaker takes the same path for files already in the engine's memory,
 * calling the sink whenever output is waiting.
 */
#include "web/module/zip_maker.h"

#include <algorithm>
#include <cstring>

#include <emscripten/bind.h>

#include <zip.h>  // minizip, from zlib's source

#include "web/module/js_calls.h"

namespace {

using emscripten::val;

// Also the largest piece AddWhole writes at once, so with output taken as it goes, `pending` stays
// near 8 MiB at most: just under 4 left waiting plus a piece of 4.
constexpr std::size_t kTakeFrom = 4u << 20; // pending bytes worth handing over
constexpr unsigned long kMadeOnUnix = (3ul << 8) | 45; // host 3 (Unix), ZIP 4.5

val Answer(bool ok, const std::string& message = "")
{
    val answer = val::object();
    answer.set("ok", ok);
    answer.set("message", message);
    return answer;
}

// minizip's file functions over ZipOutput: appends go to `pending`; a write
// before `start` (a local header filled in after its data was taken) becomes
// a patch.
voidpf OpenOutput(voidpf opaque, const void*, int) { return opaque; }

// Begin creates a new ZIP, and minizip reads back only when adding to an existing one.
uLong ReadOutput(voidpf, voidpf, void*, uLong) { return 0; }

// Keeps start + pending.size() equal to end. With start 100, a write of 20 bytes at 90 is split:
// 10 bytes become a patch at 90, the other 10 go to the front of `pending`.
uLong WriteOutput(voidpf, voidpf stream, const void* buffer, uLong size)
{
    auto& out = *static_cast<ZipOutput*>(stream);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t at = out.position;
    std::size_t left = size;
    if (at < out.start) {
        const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.start - at));
        out.patches.push_back({at, std::vector<std::uint8_t>(bytes, bytes + before)});
        at += before;
        bytes += before;
        left -= before;
    }
    if (left) {
        const std::size_t offset = static_cast<std::size_t>(at - out.start);
        // Grows only: a header rewritten while still pending is overwritten in place, and the
        // bytes after it must stay.
        if (out.pending.size() < offset + left) out.pending.resize(offset + left);
        std::memcpy(out.pending.data() + offset, bytes, left);
        at += left;
    }
    out.position = at;
    out.end = std::max(out.end, at);
    return size;
}

ZPOS64_T TellOutput(voidpf, voidpf stream) { return static_cast<ZipOutput*>(stream)->position; }

long SeekOutput(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto& out = *static_cast<ZipOutput*>(stream);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? out.position : out.end;
    // A position past the end is refused, so a write can't leave a gap of unwritten bytes.
    if (base + offset > out.end) return -1;
    out.position = base + offset;
    return 0;
}

// Nothing to release: the ZipOutput belongs to the ZipMaker, and its bytes must outlast zipClose
// to be taken.
int CloseOutput(voidpf, voidpf) { return 0; }
int ErrorOutput(voidpf, voidpf) { return 0; }

// The bytes of a Uint8Array (anywhere, the engine's own memory included).
std::vector<std::uint8_t> CopyIn(const val& bytes)
{
    std::vector<std::uint8_t> copy(bytes["length"].as<std::size_t>());
    if (copy.empty()) return copy;
    // The heap's buffer is looked up after the vector is allocated, since memory growth replaces
    // that buffer and would leave an earlier view detached.
    val heap = val::global("Uint8Array").new_(val::module_property("HEAP8")["buffer"],
                                              reinterpret_cast<std::uintptr_t>(copy.data()), copy.size());
    heap.call<void>("set", bytes);
    return copy;
}

val CopyOut(const std::uint8_t* data, std::size_t size)
{
    // The memory view only points into the engine's heap; constructing a new Uint8Array from it
    // makes the copy that survives TakeOutput clearing its vectors.
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, data));
}

bool Ascii(const std::string& text)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

ZipMaker::ZipMaker() = default;

ZipMaker::~ZipMaker()
{
    // Frees minizip's state for a ZIP not finished. The close still writes to output_, which is
    // alive until this body ends.
    if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

val ZipMaker::Begin(double dosDate)
{
    if (zip_) return Answer(false, "the ZIP is begun already");
    dosDate_ = static_cast<unsigned long>(dosDate);
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenOutput;
    functions.zread_file = ReadOutput;
    functions.zwrite_file = WriteOutput;
    functions.ztell64_file = TellOutput;
    functions.zseek64_file = SeekOutput;
    functions.zclose_file = CloseOutput;
    functions.zerror_file = ErrorOutput;
    // minizip keeps this pointer and gets it back from OpenOutput as its stream, so the ZipMaker
    // must not move or be copied while the ZIP is open.
    functions.opaque = &output_;
    zip_ = zipOpen2_64("zip", APPEND_STATUS_CREATE, nullptr, &functions);
    return zip_ ? Answer(true) : Answer(false, "the ZIP could not be begun");
}

bool ZipMaker::Open(const std::string& path, bool zip64, std::string* error)
{
    if (!zip_ || fileOpen_) {
        *error = "no ZIP to add a file to";
        return false;
    }
    zip_fileinfo info{};
    info.dosDate = dosDate_;
    // Made on Unix, a plain file readable by all: unzip then takes the
    // names as they are (UTF-8), not as a DOS code page, and gives the files
    // the usual modes.
    info.external_fa = 0100644ul << 16;
    // Bit 11: the name is UTF-8 (the paths are).
    const unsigned long flags = Ascii(path) ? 0 : 1u << 11;
    // Method 0 and level 0 store the bytes as they are; raw is 0, so minizip works out the CRC
    // itself. The last argument reserves room for 64-bit sizes in the local header, which has to
    // be decided before the size is known.
    const int done = zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), path.c_str(), &info, nullptr, 0, nullptr, 0,
                                             nullptr, 0, 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                             0, kMadeOnUnix, flags, zip64 ? 1 : 0);
    if (done != ZIP_OK) {
        *error = path + ": could not be added to the ZIP";
        return false;
    }
    fileOpen_ = true;
    return true;
}

bool ZipMaker::Write(const std::uint8_t* data, std::size_t size, std::string* error)
{
    if (!fileOpen_) {
        *error = "no file begun in the ZIP";
        return false;
    }
    // An empty piece is skipped, as its data pointer may be null.
    if (size != 0 && zipWriteInFileInZip(static_cast<zipFile>(zip_), data, static_cast<unsigned>(size)) != ZIP_OK) {
        *error = "the ZIP could not be written";
        return false;
    }
    return true;
}

// Closing makes minizip go back and fill the CRC and sizes into the local header: in place if the
// header is still pending, as patches if it was taken. The file counts only if this succeeds.
bool ZipMaker::Close(std::string* error)
{
    if (!fileOpen_) {
        *error = "no file begun in the ZIP";
        return false;
    }
    fileOpen_ = false;
    if (zipCloseFileInZip(static_cast<zipFile>(zip_)) != ZIP_OK) {
        *error = "the ZIP could not be written";
        return false;
    }
    ++files_;
    return true;
}

// A file of 10 MiB goes in as 4, 4 and 2 MiB, with the output checked after each. An empty file
// skips the loop but still gets its entry. If a piece or takeOut fails, the file stays open, and
// Open and Finish refuse until it is closed.
bool ZipMaker::AddWhole(const std::string& path, const std::uint8_t* data, std::size_t size,
                        const std::function<bool(std::string*)>& takeOut, std::string* error)
{
    if (!Open(path, false, error)) return false;
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(size - done, kTakeFrom);
        if (!Write(data + done, piece, error) || (OutputWaiting() && !takeOut(error))) return false;
        done += piece;
    }
    return Close(error) && (!OutputWaiting() || takeOut(error));
}

// One patch is enough, however small; pending bytes wait for the threshold.
bool ZipMaker::OutputWaiting() const { return !output_.patches.empty() || output_.pending.size() >= kTakeFrom; }

val ZipMaker::Add(const std::string& path, val bytes)
{
    const std::vector<std::uint8_t> copy = CopyIn(bytes);
    std::string error;
    // Taken out by the page's next takeOutput.
    const auto later = [](std::string*) { return true; };
    return AddWhole(path, copy.data(), copy.size(), later, &error) ? Answer(true) : Answer(false, error);
}

val ZipMaker::StartFile(const std::string& path)
{
    std::string error;
    return Open(path, true, &error) ? Answer(true) : Answer(false, error);
}

val ZipMaker::AddPart(val bytes)
{
    const std::vector<std::uint8_t> copy = CopyIn(bytes);
    std::string error;
    return Write(copy.data(), copy.size(), &error) ? Answer(true) : Answer(false, error);
}

val ZipMaker::EndFile()
{
    std::string error;
    return Close(&error) ? Answer(true) : Answer(false, error);
}

val ZipMaker::Finish()
{
    if (!zip_ || fileOpen_) return Answer(false, "no ZIP to finish");
    const int done = zipClose(static_cast<zipFile>(zip_), nullptr);
    // zipClose frees its handle even when it fails, so it is dropped either way and the destructor
    // won't close it twice. The directory just written is still in output_, and TakeOutput(true)
    // gets it out whatever its size.
    zip_ = nullptr;
    return done == ZIP_OK ? Answer(true) : Answer(false, "the ZIP could not be finished");
}

val ZipMaker::TakeOutput(bool all)
{
    val pieces = val::array();
    auto piece = [&pieces](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        val one = val::object();
        one.set("offset", static_cast<double>(offset));
        one.set("bytes", CopyOut(data, size));
        pieces.call<void>("push", one);
    };
    // Patches lie before `start`, in bytes handed over by earlier calls, so they can go ahead of
    // the pending piece.
    for (const auto& patch : output_.patches) piece(patch.offset, patch.bytes.data(), patch.bytes.size());
    output_.patches.clear();
    // While a file is open, minizip goes back to its local header only when
    // it closes it: what is pending may still go, the header as a patch.
    if ((all || output_.pending.size() >= kTakeFrom) && !output_.pending.empty()) {
        piece(output_.start, output_.pending.data(), output_.pending.size());
        // Moves `start` up to the end of what was taken; from here on, writes below it become
        // patches.
        output_.start += output_.pending.size();
        output_.pending.clear();
    }
    return pieces;
}

WholeFileTaker ZipFileTaker(const val& sink)
{
    if (!JsIsObject(sink)) return {};
    const val zip = sink["zip"];
    // The type is checked before the cast to a pointer. That pointer is owned by the page's
    // object, which must not be deleted while the returned function is in use.
    if (!JsIsObject(zip) || !zip.instanceof(val::module_property("ZipMaker"))) return {};
    ZipMaker* maker = zip.as<ZipMaker*>(emscripten::allow_raw_pointers());
    return [maker, sink](const std::string& path, const std::uint8_t* data, std::size_t size, std::string* error) {
        const auto takeOut = [maker, &sink](std::string* refused) {
            // TakeOutput empties the output before the sink answers, so a refused piece can't be
            // offered again and the file fails.
            if (JsSinkCall(sink, "zipOutput", maker->TakeOutput(false))) return true;
            *refused = "the page did not take the ZIP";
            return false;
        };
        return maker->AddWhole(path, data, size, takeOut, error);
    };
}

EMSCRIPTEN_BINDINGS(zelpine_zip_maker)
{
    // The name given here is the module property ZipFileTaker tests sink.zip against. AddWhole and
    // OutputWaiting are left unbound, for calls inside the engine.
    emscripten::class_<ZipMaker>("ZipMaker")
        .constructor<>()
        .function("begin", &ZipMaker::Begin)
        .function("add", &ZipMaker::Add)
        .function("startFile", &ZipMaker::StartFile)
        .function("addPart", &ZipMaker::AddPart)
        .function("endFile", &ZipMaker::EndFile)
        .function("finish", &ZipMaker::Finish)
        .function("takeOutput", &ZipMaker::TakeOutput)
        .function("files", &ZipMaker::Files);
}
