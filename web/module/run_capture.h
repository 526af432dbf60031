// One run of the library on behalf of the page: what it says gathered, its
// progress and the question whether to stop handed to the page's sink.
// The library's console is one for the whole process; the engine runs one
// call at a time, and a capture holds it for the length of its call.
#pragma once

#include <string>
#include <vector>

#include <emscripten/val.h>

class RunCapture {
public:
    // sink may be undefined: no progress, never cancelled.
    explicit RunCapture(emscripten::val sink);
    ~RunCapture();
    RunCapture(const RunCapture &) = delete;
    RunCapture &operator=(const RunCapture &) = delete;

    // Errors and warnings, as zelpine-pack says them after its name.
    const std::vector<std::string> &Complaints() const { return complaints_; }
    // The report, as zelpine-pack prints it.
    const std::vector<std::string> &Report() const { return report_; }

    // Both as arrays of strings for the page.
    emscripten::val ComplaintsArray() const;
    emscripten::val ReportArray() const;

private:
    emscripten::val sink_;
    std::vector<std::string> complaints_;
    std::vector<std::string> report_;
};

emscripten::val StringArray(const std::vector<std::string> &lines);
