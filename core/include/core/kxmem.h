// The engine's memory layer: every engine allocation goes through here.
#pragma once

#include <cstddef>

#include "core/kxtypes.h"

inline constexpr KXRESULT KX_ERR_BAD_POINTER = 6;

KXRESULT LibOpenMem();
KXRESULT LibCloseMem();

// Sets *out in every case (null on failure); 3 for size 0 or an exhausted heap.
KXRESULT kxGetMemory(u32 size, void** out);
// The same, the block all zero: a large one comes from pages the system
// zeroes as they are first touched, so the parts never used cost nothing.
KXRESULT kxGetZeroedMemory(u32 size, void** out);
// Frees *p and nulls it; 6 when the layer was never started.
KXRESULT kxFreeMemory(void** p);

template <class T>
KXRESULT kxGetMemory(u32 size, T** out) {
    void* v = nullptr;
    KXRESULT r = kxGetMemory(size, &v);
    *out = static_cast<T*>(v);
    return r;
}

template <class T>
KXRESULT kxGetZeroedMemory(u32 size, T** out) {
    void* v = nullptr;
    KXRESULT r = kxGetZeroedMemory(size, &v);
    *out = static_cast<T*>(v);
    return r;
}

template <class T>
KXRESULT kxFreeMemory(T** p) {
    void* v = const_cast<void*>(static_cast<const void*>(*p));
    KXRESULT r = kxFreeMemory(&v);
    *p = static_cast<T*>(v);
    return r;
}

// Non-zero when the block cannot have come from this layer.
int CheckPtr(const void* p);

u32 QueryCorePhys();
u32 kxQueryCoreAvail();
u32 kxQueryCoreOpt();

// A fresh 512-byte block, or null.
u8* TempSectorBuf();
void ReleaseSectorBuf(u8** buf);

// The "UVM" switch: the available-memory query then counts the page file.
void kxMemSetUseVirtual();

// The machine's memory status in bytes, each clamped to 32 bits.
struct KX_MEMORY_FIGURES {
    u32 totalPhys;
    u32 availPhys;
    u32 availPageFile;
};

// Replaces the host's figures (null: read the host again).
void kxSetMemoryFigures(const KX_MEMORY_FIGURES* figures);
KX_MEMORY_FIGURES kxGetMemoryFigures();

// Simulated heap exhaustion: after `count` more successful allocations every
// request fails as an exhausted heap would. 0xFFFFFFFF turns it off.
void kxMemFailAfter(u32 count);

// Back to the state at load (not started, no UVM, host figures, no failures).
void kxMemResetForTests();
