// Whether a manifest read from a folder can describe the archive it claims
// to rebuild: every number against the others and against the kept file,
// before repack sizes or copies anything from them. A folder may come from
// someone else and its manifest may have been edited by hand, so nothing in
// it is trusted until this says so.
#pragma once

#include <cstdint>
#include <string>

#include "roundtrip/manifest/manifest.h"

// True when the manifest holds together: the directory its entries make
// ends at "directoryEnd", before "fileSize" (at most 4 GiB - 1); every entry
// written as bytes or a picture lies in the file and a missing one does not;
// a picture's kept bytes and every gap's lie in the kept file of
// keptFileSize bytes, which they cover with no byte left over; the gaps are
// in order, inside the data area, and exactly what no entry covers; each
// "file" is a plain relative path, listed once (letter case ignored).
// False with the first thing that cannot hold, its field and entry named
// ("entry 3 of the manifest: \"offset\" 4294967040 + \"size\" 10 lies beyond
// \"fileSize\" 8210"). An unfinished unpack's stub, which lists no entries,
// passes: what it means is for the caller to say.
bool CheckManifest(const Manifest &manifest, uint64_t keptFileSize, std::string *error);
