// A new folder of one test's own (no other test process shares it) for its
// files, removed with everything in it.
#pragma once

#include <string>

#include "tests/support/fixtures.h"

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &Path() const { return path_; }
    // Writes the file and returns its full path, in the system's own form.
    std::string Write(const std::string &name, const Bytes &bytes) const;
    std::string PathOf(const std::string &name) const;

private:
    std::string path_;
};

Bytes ReadWholeFile(const std::string &path);
