/*
 * Maps 32-bit handles to error objects through a growing slot table. Assign takes the slot at the
 * head of the free list, and release raises the slot's generation before appending it at the tail,
 * so older handles to that slot stop matching. The table may move when it grows, so slots are
 * addressed by index.
 */
#include "kxerror_handles.h"

#include <cstring>

#include "core/kxerror.h"
#include "core/kxmem.h"

namespace {

// The low 20 bits hold the slot index plus one and the upper 12 the generation. Slot 0 first gives
// handle 1, and after one release and reuse 0x100001.
constexpr u32 INDEX_BITS = 20;
constexpr u32 INDEX_MASK = (1u << INDEX_BITS) - 1;
constexpr u32 GEN_MASK = 0xFFFu;
// Index field 0 is never used, so no handle is 0.
constexpr u32 MAX_SLOTS = INDEX_MASK;
constexpr u32 NONE = 0xFFFFFFFFu;

struct Slot {
    KXERROR* error;
    u32 generation;
    u32 nextFree;
};

Slot* g_slots = nullptr;
u32 g_capacity = 0;
// Free slots are reused first in, first out, so a generation wraps as late
// as possible.
u32 g_freeHead = NONE;
u32 g_freeTail = NONE;

void pushFree(u32 i) {
    g_slots[i].nextFree = NONE;
    if (g_freeTail == NONE) {
        g_freeHead = i;
    } else {
        g_slots[g_freeTail].nextFree = i;
    }
    g_freeTail = i;
}

// Doubles the table, starting at 64 slots. If memory runs out, the old table stays in use
// unchanged.
bool grow() {
    if (g_capacity >= MAX_SLOTS) return false;
    u32 cap = g_capacity ? g_capacity * 2 : 64;
    if (cap > MAX_SLOTS) cap = MAX_SLOTS;
    Slot* slots = nullptr;
    if (kxGetMemory(cap * static_cast<u32>(sizeof(Slot)), &slots) != KX_OK) return false;
    if (g_slots) std::memcpy(slots, g_slots, g_capacity * sizeof(Slot));
    Slot* old = g_slots;
    // The new table must be in place before the loop below, because pushFree writes through
    // g_slots.
    g_slots = slots;
    if (old) kxFreeMemory(&old);
    for (u32 i = g_capacity; i < cap; ++i) {
        g_slots[i] = Slot{nullptr, 0, NONE};
        pushFree(i);
    }
    g_capacity = cap;
    return true;
}

bool decode(u32 handle, u32& index) {
    u32 field = handle & INDEX_MASK;
    // Rejects handle 0 and indexes beyond the table before any slot is read.
    if (field == 0 || field > g_capacity) return false;
    index = field - 1;
    const Slot& s = g_slots[index];
    return s.error != nullptr && s.generation == (handle >> INDEX_BITS);
}

}  // namespace

u32 kxErrorHandleAssign(KXERROR* error) {
    if (!error) return 0;
    if (g_freeHead == NONE && !grow()) return 0;
    u32 i = g_freeHead;
    g_freeHead = g_slots[i].nextFree;
    // An emptied list must lose its tail too, or the next pushFree would link behind a slot that
    // is in use.
    if (g_freeHead == NONE) g_freeTail = NONE;
    g_slots[i].error = error;
    return (g_slots[i].generation << INDEX_BITS) | (i + 1);
}

void kxErrorHandleRelease(u32 handle) {
    u32 i;
    if (!decode(handle, i)) return;
    g_slots[i].error = nullptr;
    g_slots[i].generation = (g_slots[i].generation + 1) & GEN_MASK;
    pushFree(i);
}

KXERROR* kxErrorHandleLookup(u32 handle) {
    u32 i;
    return decode(handle, i) ? g_slots[i].error : nullptr;
}

KXERROR* KXERRORHANDLER::GetErrorFromHandle(u32 handle) {
    return kxErrorHandleLookup(handle);
}
