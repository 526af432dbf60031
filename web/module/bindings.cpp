// The engine's interface to the page (web/module/README.md): the classes
// the factory's module holds; engine_api.js adds the calls that make and
// free them.
#include <emscripten/bind.h>

#include "web/module/web_archive.h"

// Each string is the name JavaScript calls and each member pointer the C++ behind it. A renamed
// string still compiles but breaks the page's call, while a renamed C++ method only needs its
// pointer changed here.
EMSCRIPTEN_BINDINGS(zelpine_engine)
{
    // Page code cannot rely on garbage collection to run the destructor: an object made from these
    // classes lives on the engine's heap until its delete() is called.
    emscripten::class_<WebArchive>("Archive")
        .constructor<>()
        .function("open", &WebArchive::Open)
        .function("openDirectory", &WebArchive::OpenDirectory)
        .function("kindsPlan", &WebArchive::KindsPlan)
        .function("tellKinds", &WebArchive::TellKinds)
        .function("count", &WebArchive::Count)
        .function("listingJson", &WebArchive::ListingJson)
        .function("entries", &WebArchive::Entries)
        .function("entryColumns", &WebArchive::EntryColumns)
        .function("entryPath", &WebArchive::EntryPath)
        .function("entryBytes", &WebArchive::EntryBytes)
        .function("storedBytes", &WebArchive::StoredBytes)
        .function("picture", &WebArchive::Picture)
        .function("sha256", &WebArchive::Sha256)
        .function("unpackWith", &WebArchive::Unpack);
    // As with unpackWith, rebuildWith differs from its C++ method's name.
    emscripten::class_<EditSession>("EditSession")
        .constructor<>()
        .function("begin", &EditSession::Begin)
        .function("put", &EditSession::Put)
        .function("remove", &EditSession::Remove)
        .function("rename", &EditSession::Rename)
        .function("rebuildWith", &EditSession::Rebuild)
        .function("files", &EditSession::Files);
}
