// The round-trip fuzz targets' runs of the library say nothing: no
// complaint, no report, no progress.
#pragma once

#include <string>
#include <utility>

#include "roundtrip/run_console.h"

// Sets the quiet console once per process; later calls do nothing.
inline void KeepRunsQuiet()
{
    static const bool done = [] {
        RunConsole console;
        console.complain = [](const std::string &) {};
        SetRunConsole(std::move(console));
        SetQuiet(true);
        return true;
    }();
    (void)done;
}
