// The process heap. Its blocks are recorded, so a pointer that is no live
// block is told apart exactly and never freed.
#include "ntapi/ntapi.h"
#include "threads.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace nt {
namespace {

struct Heap {
    std::mutex mutex;
    std::unordered_set<const void*> blocks;
};

Heap& heap() {
    static Heap* h = new Heap;  // outlives every static that frees into it
    return *h;
}

bool is_process_heap(PVOID h) { return h == NtCurrentPeb()->ProcessHeap; }

}  // namespace

PVOID RtlAllocateHeap(PVOID h, ULONG flags, SIZE_T size) {
    if (!is_process_heap(h)) return nullptr;
    void* p = flags & HEAP_ZERO_MEMORY ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!p) return nullptr;
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    try {
        hp.blocks.insert(p);
    } catch (const std::bad_alloc&) {
        std::free(p);
        return nullptr;
    }
    return p;
}

BOOLEAN RtlFreeHeap(PVOID h, ULONG, PVOID block) {
    if (!is_process_heap(h) || !block) return FALSE;
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    if (hp.blocks.erase(block) == 0) return FALSE;
    std::free(block);
    return TRUE;
}

BOOLEAN RtlValidateHeap(PVOID h, ULONG, const void* block) {
    if (!is_process_heap(h)) return FALSE;
    if (!block) return TRUE;
    Heap& hp = heap();
    std::lock_guard lock(hp.mutex);
    return hp.blocks.count(block) ? TRUE : FALSE;
}

}  // namespace nt
