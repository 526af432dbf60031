// Fixed global memory blocks that free themselves: the module's arrays and
// scratch memory. Both owners are move-only; moving hands the block over.
#pragma once

#include <cstddef>

#include "platform/platform.h"

class ScopedFixedBlock {
public:
    ScopedFixedBlock() = default;
    ~ScopedFixedBlock() { Reset(); }
    ScopedFixedBlock(const ScopedFixedBlock &) = delete;
    ScopedFixedBlock &operator=(const ScopedFixedBlock &) = delete;
    ScopedFixedBlock(ScopedFixedBlock &&other) noexcept : block_(other.Release()) {}
    ScopedFixedBlock &operator=(ScopedFixedBlock &&other) noexcept
    {
        if (this != &other) {
            Reset();
            block_ = other.Release();
        }
        return *this;
    }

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
    bool Empty() const { return block_ == nullptr; }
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

// An array of T in a fixed block of its own; empty (null) until allocated.
// T is a plain type: the block is not initialised.
template <typename T>
class FixedArray {
public:
    // Room for count elements; false when it cannot be had (or its size in
    // bytes would not fit SIZE_T), and the array is then empty.
    bool Allocate(SIZE_T count)
    {
        block_.Reset();
        return count <= SIZE_T(-1) / sizeof(T) && block_.Allocate(count * sizeof(T));
    }
    void Reset() { block_.Reset(); }

    T *Get() const { return block_.Get<T>(); }
    T &operator[](size_t i) const { return Get()[i]; }
    bool Empty() const { return block_.Empty(); }

private:
    ScopedFixedBlock block_;
};
