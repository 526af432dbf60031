// The round trip's view of a folder: what unpack writes and repack reads,
// by paths relative to the folder ('/' between parts, UTF-16). The front
// ends hand in a real folder (roundtrip/folder/real_folder.h); the fuzz
// target and the tests one held in memory (roundtrip/memory_folder.h).
// Every call may come from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A file open for reading at any offset, from any thread.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual uint64_t Size() const = 0;
    // Exactly size bytes from offset, or false with a reason.
    virtual bool Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const = 0;
};

// A file written in order that takes its name only once whole (Commit),
// replacing a file of that name; one not committed leaves nothing.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual bool Write(const uint8_t *data, size_t size, std::string *error) = 0;
    virtual bool Commit(std::string *error) = 0;
    // Whether the writer has at hand the archive whose unpack handed repack
    // its manifest (RepackOptions::manifest), so that repack may write bytes
    // of it that the folder vouches for (FolderAccess::AsUnpacked) as a run
    // of that archive, unread. A writer of a file on a disk never has.
    virtual bool TakesArchiveRuns() const { return false; }
    // Bytes [offset, offset + size) of that archive, in order with Write.
    virtual bool WriteArchiveRun(uint64_t, uint64_t, std::string *error)
    {
        *error = "this output takes no runs of the archive";
        return false;
    }
};

// A file of the folder as its listing found it.
struct FolderFile {
    std::u16string path;  // relative, '/' between folders
    // A picture's file that AsUnpacked says is unpack's own may be listed
    // with 0 until it is made: repack takes neither its size nor its bytes.
    uint64_t size = 0;
    bool claimed = false;  // by an entry of the manifest
};

struct FolderListing {
    std::vector<FolderFile> files;      // sorted by path
    std::vector<std::string> notFiles;  // relative, UTF-8: links and other things that are no plain file or folder
};

// Whether a folder's listing leaves the file out of the folder's files: the
// round trip's own two files at the top, the temporary files of a write
// under way and everything in the staging folder of an unpack under way
// (roundtrip/folder/staged_folder.h): a name on the path begins ".%zp-",
// which no safe entry name does (its only '%' is the one of "%25"). The
// same for every folder, real or not.
bool LeftOutOfListing(const std::u16string &relative);

class FolderAccess {
public:
    virtual ~FolderAccess() = default;
    // The path for messages, in UTF-8; the folder itself for an empty path.
    virtual std::string Shown(const std::u16string &relative) const = 0;
    // Every plain file under the folder, sorted by path, and what is neither
    // a plain file nor a folder. False with a message.
    virtual bool List(FolderListing *listing, std::string *error) const = 0;
    // A plain file; a link in its place is refused. Null with the reason.
    virtual std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const = 0;
    // Makes the folder (its parts each a real folder, not a link). False with the reason.
    virtual bool MakeFolder(const std::u16string &relative, std::string *error) = 0;
    // Writes a whole file, so that its name holds either the whole file or
    // what was there before. False with the reason; nothing is then left.
    virtual bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) = 0;
    // Starts a file written a piece at a time. Null with the reason.
    virtual std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) = 0;
    // Whether the file (an entry's, or the kept file) is, byte for byte, the
    // one unpack wrote with the manifest this folder handed repack itself
    // (RepackOptions::manifest), because the folder makes it again from the
    // archive or holds it and nobody changed it: such a manifest may leave
    // its digests out (UnpackOptions::digestsLeftOut). Asked only with such
    // a manifest; a folder of real files never says so.
    virtual bool AsUnpacked(const std::u16string &) const { return false; }
};
