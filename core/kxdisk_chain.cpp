/*
 * Keeps the linked list of disk records that starts at diFirst. New records join at the tail,
 * lookups walk from the head, and deletion closes each disk's handle and releases its partition
 * chain.
 */
#include <cstring>
#include <new>

#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "kxpart_alloc.h"

disk_info_tag* diFirst = nullptr;

KXRESULT kxGetDiskInfo(disk_info_tag** out) {
    *out = diFirst;
    return KX_OK;
}

KXRESULT kxGetDiskInfo(disk_info_tag** out, u32) {
    *out = diFirst;
    return KX_OK;
}

// Compares only the low 16 bits of the argument, so 65536 would find disk 0.
disk_info_tag* GetDi(int diskNumber) {
    disk_info_tag* di = nullptr;
    kxGetDiskInfo(&di);
    for (; di; di = di->next)
        if (di->diskNumber == static_cast<u16>(diskNumber)) return di;
    return nullptr;
}

KXRESULT kxNewDIatEnd(disk_info_tag** out) {
    *out = nullptr;
    auto* di = new (std::nothrow) disk_info_tag{};
    if (!di) return KX_ERR_NO_MEMORY;
    // Walks the pointers rather than the records, so an empty list needs no case of its own.
    disk_info_tag** link = &diFirst;
    while (*link) link = &(*link)->next;
    *link = di;
    *out = di;
    return KX_OK;
}

void kxDeletePiChain(partition_info_tag* first) {
    while (first) {
        partition_info_tag* next = first->next;
        kxReleasePi(first);
        first = next;
    }
}

void kxDeleteDiChain(disk_info_tag* first) {
    while (first) {
        disk_info_tag* next = first->next;
        // Detached first, so the record never points at released partitions.
        partition_info_tag* chain = first->firstPi;
        first->firstPi = nullptr;
        first->extendedPi = nullptr;
        kxDeletePiChain(chain);
        // The device handle goes with its record: a rescan opens the disks again.
        if (first->handle) kxCloseDiskHandle(first->handle);
        if (diFirst == first) diFirst = next;
        delete first;
        first = next;
    }
}

// Works in place: "AB  " becomes "AB", and a text of spaces alone becomes empty.
void StripTrailingSpaces(char* text) {
    if (!text) return;
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
}
