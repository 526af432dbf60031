// The parts of platform/platform.h that Windows does not provide as they stand.

#include "platform/platform.h"

namespace {

bool leadBytes[256];

}  // namespace

void CaptureAnsiLeadBytes()
{
    for (bool &lead : leadBytes)
        lead = false;
    CPINFO info;
    if (!GetCPInfo(CP_ACP, &info))
        return;
    // LeadByte holds ranges as pairs of bounds, ended by a pair of zeros.
    for (int pair = 0; pair + 1 < MAX_LEADBYTES && info.LeadByte[pair] != 0; pair += 2) {
        for (unsigned byte = info.LeadByte[pair]; byte <= info.LeadByte[pair + 1]; ++byte)
            leadBytes[byte] = true;
    }
}

const bool *AnsiLeadByteTable() { return leadBytes; }
