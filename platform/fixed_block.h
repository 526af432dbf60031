// A fixed global memory block that is freed when it goes out of scope: the
// module's arrays and scratch memory.
#pragma once

#include "platform/platform.h"

class ScopedFixedBlock {
public:
    ScopedFixedBlock() = default;
    ~ScopedFixedBlock() { Reset(); }
    ScopedFixedBlock(const ScopedFixedBlock &) = delete;
    ScopedFixedBlock &operator=(const ScopedFixedBlock &) = delete;

    // False when the block cannot be had.
    bool Allocate(SIZE_T size, UINT flags = GMEM_FIXED)
    {
        Reset();
        block_ = GlobalAlloc(flags, size);
        return block_ != nullptr;
    }
    template <typename T = unsigned char>
    T *Get() const
    {
        return static_cast<T *>(block_);
    }
    // Gives up ownership: the block is no longer freed here.
    void *Release()
    {
        void *block = block_;
        block_ = nullptr;
        return block;
    }
    void Reset()
    {
        if (block_ != nullptr)
            GlobalFree(block_);
        block_ = nullptr;
    }

private:
    HGLOBAL block_ = nullptr;
};
