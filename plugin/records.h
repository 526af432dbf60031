// The host's records of entries, made from the cache's own form when a host
// asks: the archive-info block and GetFileInfo's record.
#pragma once

#include "archive/directory_cache.h"

#include "plugin/zelpine.h"

// The interface's fileInfo record, and the wide form's fileInfoW.
extern const RecordForm kFileInfoForm;
extern const RecordForm kFileInfoWForm;

// The largest record the exports hand out, which bounds a directory's entries.
constexpr uint32_t kLargestRecordSize = sizeof(fileInfoW) > sizeof(fileInfo) ? sizeof(fileInfoW) : sizeof(fileInfo);
