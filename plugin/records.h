// The host's records of entries, made from the cache's own form when a host
// asks: the archive-info block and GetFileInfo's record.
#pragma once

#include "archive/directory_cache.h"

// The interface's fileInfo record, and the wide form's fileInfoW.
extern const RecordForm kFileInfoForm;
extern const RecordForm kFileInfoWForm;
