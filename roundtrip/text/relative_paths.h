// Paths relative to a folder as the round trip spells them: UTF-16 parts
// separated by '/'.
#pragma once

#include <string>
#include <vector>

// Whether relative is a path that stays inside a folder: not empty, not
// absolute, no drive, no empty part, no "." or ".." part.
bool IsPlainRelativePath(const std::u16string &relative);

// The parts between the '/' of a relative path; the caller has checked it is plain.
std::vector<std::u16string> RelativePathParts(const std::u16string &relative);
