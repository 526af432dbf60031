// The engine's calls into the page's JavaScript objects: the archive's
// source, the sink of an unpack, the progress of a run. A JavaScript
// exception never unwinds through C++ frames: each call catches it and
// answers as a failed call would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <emscripten/val.h>

// source.size, or -1 when it is not a whole number of bytes at least 0.
double JsSourceSize(const emscripten::val &source);
// source.read(offset, size) into out: false unless it gave exactly size bytes.
bool JsSourceRead(const emscripten::val &source, uint64_t offset, uint32_t size, uint8_t *out);

// sink.file(path, bytes): false when the sink has no such method or it threw.
bool JsSinkFile(const emscripten::val &sink, const std::string &path, const uint8_t *bytes, size_t size);
// The same for a file held in pieces, handed over as one Uint8Array.
bool JsSinkFilePieces(const emscripten::val &sink, const std::string &path, const std::vector<std::vector<uint8_t>> &pieces);
// sink.filePart(path, bytes, last): false when it threw.
bool JsSinkFilePart(const emscripten::val &sink, const std::string &path, const uint8_t *bytes, size_t size, bool last);
// Whether the sink has a method of that name.
bool JsSinkHas(const emscripten::val &sink, const char *method);
// sink.write(bytes): false when it threw.
bool JsSinkWrite(const emscripten::val &sink, const uint8_t *bytes, size_t size);
// sink[method](argument): false when the sink has no such method or it threw.
bool JsSinkCall(const emscripten::val &sink, const char *method, const emscripten::val &argument);
// sink.progress(done, total), when the sink has it.
void JsSinkProgress(const emscripten::val &sink, uint64_t done, uint64_t total);
// sink.cancelled(): false when the sink has no such method or it threw.
bool JsSinkCancelled(const emscripten::val &sink);

// Whether value is an object (not null), or a function, whose members can be read.
bool JsIsObject(const emscripten::val &value);

// A copy of the bytes as a Uint8Array of the page's own.
emscripten::val JsBytes(const uint8_t *bytes, size_t size);
