/*
 * Builds partition records by placement new in blocks from the engine memory layer, so release
 * must run the destructor by hand before freeing the block.
 */
#include "kxpart_alloc.h"

#include <new>

#include "core/kxmem.h"

partition_info_tag* kxAllocPi(KXRESULT* result) {
    void* mem = nullptr;
    *result = kxGetMemory(static_cast<u32>(sizeof(partition_info_tag)), &mem);
    if (*result != KX_OK) return nullptr;
    return new (mem) partition_info_tag{};
}

void kxReleasePi(partition_info_tag* pi) {
    if (!pi) return;
    pi->~partition_info_tag();
    void* mem = pi;
    kxFreeMemory(&mem);
}
