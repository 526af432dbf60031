// What the modes of zelpine-pack share: exit statuses and messages.
#pragma once

#include <cstdint>
#include <string>

#include "base/code_pages.h"
#include "roundtrip/run_console.h"
#include "roundtrip/exit_statuses.h"

// The library's messages as zelpine-pack says them: "zelpine-pack: MESSAGE"
// on the standard error, quiet or not (errors and warnings are always
// said), the report on the standard output, the progress line on a
// terminal, and a stop once SIGINT or SIGTERM came.
void UsePackConsole();
