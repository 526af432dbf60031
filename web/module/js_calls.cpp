/*
 * Carries bytes, paths and answers between the engine and the page's objects. Each C++ wrapper
 * lends the object's handle to a JavaScript function, which turns it back into the object, makes
 * the call and returns a number that the wrapper reads as its result. Bytes bound for the page are
 * copied out of the engine's memory first, and bytes read from it are copied in only once their
 * length is checked.
 */
#include "web/module/js_calls.h"

#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

// clang-format off
EM_JS(double, zelpine_source_size, (emscripten::EM_VAL handle), {
    try {
        const size = Emval.toValue(handle).size;
        // A safe integer is at most 2^53 - 1, so the size survives the trip through a double
        // exactly. A BigInt or a numeric string gives -1.
        return typeof size === "number" && Number.isSafeInteger(size) && size >= 0 ? size : -1;
    } catch (error) {
        return -1;
    }
});

EM_JS(int, zelpine_source_read, (emscripten::EM_VAL handle, double offset, uint32_t size, uint8_t *out), {
    try {
        let bytes = Emval.toValue(handle).read(offset, size);
        if (bytes instanceof ArrayBuffer)
            bytes = new Uint8Array(bytes);
        // Checked before anything is written: out has room for size bytes, and a longer array
        // would run past it. A short read fails too, leaving out untouched.
        if (!(bytes instanceof Uint8Array) || bytes.length !== size)
            return 0;
        HEAPU8.set(bytes, out);
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(int, zelpine_sink_file, (emscripten::EM_VAL handle, const char *path, const uint8_t *bytes, size_t size), {
    try {
        const sink = Emval.toValue(handle);
        if (typeof sink.file !== "function")
            return 0;
        // slice copies, where subarray would give a view of the engine's memory, which changes
        // once the buffer is reused and is detached if the memory grows.
        sink.file(UTF8ToString(path), HEAPU8.slice(bytes, bytes + size));
        return 1;
    } catch (error) {
        return 0;
    }
});

// pieces: count pairs of (address, size), 32 bits each.
EM_JS(int, zelpine_sink_file_pieces, (emscripten::EM_VAL handle, const char *path, const uint32_t *pieces, size_t count), {
    try {
        const sink = Emval.toValue(handle);
        if (typeof sink.file !== "function")
            return 0;
        let total = 0;
        // Shifting by 2 turns a byte address into an index of 32-bit words: with pieces at 4096,
        // the words start at 1024, and the size of piece 1 is word 1027.
        for (let i = 0; i < count; ++i)
            total += HEAPU32[(pieces >> 2) + 2 * i + 1];
        const bytes = new Uint8Array(total);
        let at = 0;
        for (let i = 0; i < count; ++i) {
            const start = HEAPU32[(pieces >> 2) + 2 * i];
            const size = HEAPU32[(pieces >> 2) + 2 * i + 1];
            // A view is enough here, as set copies it at once. Pieces of 3 and 5 bytes make a
            // total of 8, the second landing at 3.
            bytes.set(HEAPU8.subarray(start, start + size), at);
            at += size;
        }
        sink.file(UTF8ToString(path), bytes);
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(int, zelpine_sink_file_part, (emscripten::EM_VAL handle, const char *path, const uint8_t *bytes, size_t size, int last), {
    try {
        // A sink without filePart makes this throw, so it answers 0 with no check of its own.
        Emval.toValue(handle).filePart(UTF8ToString(path), HEAPU8.slice(bytes, bytes + size), last !== 0);
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(int, zelpine_sink_has, (emscripten::EM_VAL handle, const char *method), {
    try {
        return typeof Emval.toValue(handle)[UTF8ToString(method)] === "function" ? 1 : 0;
    } catch (error) {
        return 0;
    }
});

EM_JS(int, zelpine_sink_write, (emscripten::EM_VAL handle, const uint8_t *bytes, size_t size), {
    try {
        Emval.toValue(handle).write(HEAPU8.slice(bytes, bytes + size));
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(int, zelpine_sink_call, (emscripten::EM_VAL handle, const char *method, emscripten::EM_VAL argument), {
    try {
        const sink = Emval.toValue(handle);
        const name = UTF8ToString(method);
        if (typeof sink[name] !== "function")
            return 0;
        sink[name](Emval.toValue(argument));
        return 1;
    } catch (error) {
        return 0;
    }
});

EM_JS(void, zelpine_sink_progress, (emscripten::EM_VAL handle, double done, double total), {
    try {
        // With no result to return, a throw here is dropped and the run goes on.
        const sink = Emval.toValue(handle);
        if (typeof sink.progress === "function")
            sink.progress(done, total);
    } catch (error) {
    }
});

EM_JS(int, zelpine_sink_cancelled, (emscripten::EM_VAL handle), {
    try {
        const sink = Emval.toValue(handle);
        // Whatever sink.cancelled() returns is taken by its truthiness, so a promise would count
        // as cancelled.
        return typeof sink.cancelled === "function" && sink.cancelled() ? 1 : 0;
    } catch (error) {
        return 0;
    }
});

EM_JS(emscripten::EM_VAL, zelpine_bytes, (const uint8_t *bytes, size_t size), {
    return Emval.toHandle(HEAPU8.slice(bytes, bytes + size));
});
// clang-format on

bool JsIsObject(const emscripten::val &value)
{
    // typeof gives "object" for null as well, hence the second test.
    const std::string type = value.typeOf().as<std::string>();
    return (type == "object" && !value.isNull()) || type == "function";
}

double JsSourceSize(const emscripten::val &source) { return zelpine_source_size(source.as_handle()); }

bool JsSourceRead(const emscripten::val &source, uint64_t offset, uint32_t size, uint8_t *out)
{
    // A double holds the offset exactly up to 2^53, which covers offsets within a size
    // JsSourceSize accepts.
    return zelpine_source_read(source.as_handle(), static_cast<double>(offset), size, out) != 0;
}

bool JsSinkFile(const emscripten::val &sink, const std::string &path, const uint8_t *bytes, size_t size)
{
    return zelpine_sink_file(sink.as_handle(), path.c_str(), bytes, size) != 0;
}

bool JsSinkFilePieces(const emscripten::val &sink, const std::string &path, const std::vector<std::vector<uint8_t>> &pieces)
{
    std::vector<uint32_t> spans;
    for (const std::vector<uint8_t> &piece : pieces) {
        // Addresses fit 32 bits on wasm32. They are borrowed, so the pieces must stay as they are
        // until the call returns.
        spans.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(piece.data())));
        spans.push_back(static_cast<uint32_t>(piece.size()));
    }
    // The count is of pairs, not of numbers in spans: two pieces give four numbers and a count of
    // 2.
    return zelpine_sink_file_pieces(sink.as_handle(), path.c_str(), spans.data(), pieces.size()) != 0;
}

bool JsSinkFilePart(const emscripten::val &sink, const std::string &path, const uint8_t *bytes, size_t size, bool last)
{
    return zelpine_sink_file_part(sink.as_handle(), path.c_str(), bytes, size, last ? 1 : 0) != 0;
}

bool JsSinkHas(const emscripten::val &sink, const char *method)
{
    // The object test comes first because a primitive such as a string has methods too.
    return JsIsObject(sink) && zelpine_sink_has(sink.as_handle(), method) != 0;
}

bool JsSinkWrite(const emscripten::val &sink, const uint8_t *bytes, size_t size)
{
    return zelpine_sink_write(sink.as_handle(), bytes, size) != 0;
}

bool JsSinkCall(const emscripten::val &sink, const char *method, const emscripten::val &argument)
{
    return zelpine_sink_call(sink.as_handle(), method, argument.as_handle()) != 0;
}

void JsSinkProgress(const emscripten::val &sink, uint64_t done, uint64_t total)
{
    zelpine_sink_progress(sink.as_handle(), static_cast<double>(done), static_cast<double>(total));
}

bool JsSinkCancelled(const emscripten::val &sink) { return zelpine_sink_cancelled(sink.as_handle()) != 0; }

emscripten::val JsBytes(const uint8_t *bytes, size_t size)
{
    // zelpine_bytes returns a new handle that nobody else releases; taking ownership lets the val
    // free it.
    return emscripten::val::take_ownership(zelpine_bytes(bytes, size));
}
