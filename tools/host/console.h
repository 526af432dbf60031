// What zelpine-host prints: messages on the standard error, the report on
// the standard output, and the progress line, which only a terminal gets
// and which is cleared before anything else is printed.
#pragma once

#include <cstddef>
#include <string>

// "zelpine-host: MESSAGE" on the standard error.
void Complain(const std::string &message);

// A line of the report on the standard output.
void Report(const std::string &line);

// Flushes the standard output. When something written to it was lost (a
// closed pipe, a full disk), says so with the system's reason and returns
// false: the caller then ends with kExitOutputFailure.
bool FinishOutput();

// "extracting DONE/TOTAL" on the standard error, in place, when that is a
// terminal.
void ShowProgress(size_t done, size_t total);

// Takes the progress line off the screen, if it is there.
void ClearProgress();

// Whether the progress line is on the screen; safe to ask in a signal
// handler.
bool ProgressShown();
