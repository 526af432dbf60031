// The host's records of entries, made from the cache's own form when a host
// asks: the archive-info block and GetFileInfo's record.
#pragma once

#include "archive/directory_cache.h"
#include "archive/directory_loader.h"

#include "plugin/zelpine.h"

// The interface's fileInfo record, and the wide form's fileInfoW.
extern const RecordForm kFileInfoForm;
extern const RecordForm kFileInfoWForm;

// The same records in each width of the interface, whichever this build
// hands out (the two above are those of its own): so that the fuzz target
// holds the 64-bit records to the model on any build.
extern const RecordForm kFileInfo32Form;
extern const RecordForm kFileInfoW32Form;
extern const RecordForm kFileInfo64Form;
extern const RecordForm kFileInfoW64Form;

// The largest record the exports hand out, which bounds a directory's entries.
constexpr uint32_t kLargestRecordSize = sizeof(fileInfoW) > sizeof(fileInfo) ? sizeof(fileInfoW) : sizeof(fileInfo);
static_assert(kLargestRecordSize == kLargestListedRecord, "the readers below the exports bound directories alike");
