// Where the mount's messages go: standard error while the command is still
// attached to it; once detached, the system log and the file of --log, one
// line each with the time, so that what happens to a detached mount (the
// archive changed, memory ran out) reaches the user.
#pragma once

#include <string>

void ReportMountProblem(const std::string &message);

// From now on also into the system log (after detaching).
void ReportToSystemLog(bool enabled);

// Appends every message from now on to the file at path as well (made when
// missing). False with the system's reason when it cannot be opened.
bool OpenMountLog(const std::string &path, std::string *error);

// The line the log gets for a message: the local time, the program and its
// process, the message on one line.
std::string MountLogLine(const std::string &message);
