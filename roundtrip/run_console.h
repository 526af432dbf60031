// What a run of the round trip tells its front end and asks of it: errors
// and warnings, the report, a progress line, whether to stop. A front end
// sets its own (zelpine-pack: the standard streams, a line on a terminal,
// the signals); until then errors go to the standard error and nothing stops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The progress of one piece of work; the line is gone when it goes.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    virtual void Advance(uint64_t done = 1) = 0;  // from any thread
    virtual void Clear() = 0;                     // before anything else is said
};

struct RunConsole {
    std::function<void(const std::string &)> complain;  // an error or warning, said quiet or not
    std::function<void(const std::string &)> say;       // a line of the report
    std::function<bool()> interrupted;                  // the work stops at its next item
    // what: "unpacking", ...; unit: "entries", "files".
    std::function<std::unique_ptr<RunProgress>(const std::string &what, uint64_t total, const std::string &unit)>
        progress;
};

void SetRunConsole(RunConsole console);

void Complain(const std::string &message);
// The report, unless the run is quiet.
void Say(const std::string &line);
// -q: no report, no notes, no progress line.
void SetQuiet(bool quiet);
bool Quiet();
bool Interrupted();
// Never null: a progress that shows nothing when the console has none.
std::unique_ptr<RunProgress> StartProgress(const std::string &what, uint64_t total,
                                           const std::string &unit = "entries");
