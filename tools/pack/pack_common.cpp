#include "tools/pack/pack_common.h"

#include <cstdio>

namespace {

bool quietRun = false;

}  // namespace

void SetQuiet(bool quiet) { quietRun = quiet; }
bool Quiet() { return quietRun; }

void Complain(const std::string &message) { std::fprintf(stderr, "zelpine-pack: %s\n", message.c_str()); }

