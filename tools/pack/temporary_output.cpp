/*
 * Gathers small writes in one buffer and passes them on in large pieces, flushing before any write
 * that bypasses the buffer and before Commit, so bytes reach the file in the order they were
 * given.
 */
#include "tools/pack/temporary_output.h"

namespace {

constexpr size_t kBufferSize = size_t{4} << 20;

}  // namespace

bool TemporaryOutput::Open(const fs::path &path, std::string *error)
{
    buffer_.clear();
    if (!file_.Open(path, error))
        return false;
    buffer_.reserve(kBufferSize);
    return true;
}

bool TemporaryOutput::Write(const uint8_t *data, size_t size, std::string *error)
{
    // With 3 MiB buffered, a 2 MiB write flushes and is then buffered alone; a 5 MiB one flushes
    // and goes straight to the file.
    if (buffer_.size() + size > kBufferSize && !Flush(error))
        return false;
    if (size >= kBufferSize)
        return file_.Write(data, size, error);  // straight from the caller's bytes
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool TemporaryOutput::Flush(std::string *error)
{
    if (!buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size(), error))
        return false;
    buffer_.clear();
    return true;
}

bool TemporaryOutput::WriteAt(uint64_t offset, const uint8_t *data, size_t size, std::string *error)
{
    return Flush(error) && file_.WriteAt(offset, data, size, error);
}

bool TemporaryOutput::Commit(std::string *error)
{
    if (!Flush(error)) {
        file_ = TemporaryFile();  // the temporary file goes
        return false;
    }
    return file_.Commit(error);
}
