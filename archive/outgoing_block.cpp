/*
 * Drains a block's lock count, then hands it over or frees it; null or failure leaves *destination
 * unwritten.
 */
#include "archive/outgoing_block.h"

#include "base/result_codes.h"

void SettleOutgoingBlock(HGLOBAL block, int32_t result, HGLOBAL *destination)
{
    if (block == nullptr)
        return;
    for (UINT locks = GlobalFlags(block) & GMEM_LOCKCOUNT; locks > 0; --locks)
        GlobalUnlock(block);
    if (result == SPI_SUCCESS)
        *destination = block;
    else
        GlobalFree(block);
}
