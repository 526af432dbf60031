// How a movable block leaves the module: fully unlocked, then the caller's
// on success, freed otherwise.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Unlocks block (when not null) until its lock count is zero; then stores it
// in *destination when result is SPI_SUCCESS, or frees it.
void SettleOutgoingBlock(HGLOBAL block, int32_t result, HGLOBAL *destination);
