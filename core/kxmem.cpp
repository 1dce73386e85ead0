#include "core/kxmem.h"

#include <cstdint>
#include <cstdlib>
#include <sys/sysinfo.h>

#include "core/kxdebug.h"
#include "core/kxobject.h"

namespace {

constexpr u32 MEM_STARTED = 1;
constexpr u32 MEM_USE_VIRTUAL = 2;
constexpr u32 MiB = 1024 * 1024;
constexpr u32 NO_FAILURE = 0xFFFFFFFFu;

u32 gulMemFlags = 0;
bool g_figuresSet = false;
KX_MEMORY_FIGURES g_figures{};
u32 g_allocationsLeft = NO_FAILURE;

u32 clamp32(unsigned long long v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v);
}

// What the host reports, saturated: a 32-bit memory status overflows on
// machines with 4 GiB or more, and saturating keeps every limit rule sound.
KX_MEMORY_FIGURES hostFigures() {
    struct sysinfo si {};
    if (sysinfo(&si) != 0) return {};
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    KX_MEMORY_FIGURES f;
    f.totalPhys = clamp32(si.totalram * unit);
    f.availPhys = clamp32(si.freeram * unit);
    // What the process may still commit: free memory plus free swap.
    f.availPageFile = clamp32((static_cast<unsigned long long>(si.freeram) + si.freeswap) * unit);
    return f;
}

}  // namespace

KX_MEMORY_FIGURES kxGetMemoryFigures() {
    return g_figuresSet ? g_figures : hostFigures();
}

void kxSetMemoryFigures(const KX_MEMORY_FIGURES* figures) {
    g_figuresSet = figures != nullptr;
    if (figures) g_figures = *figures;
}

void kxMemSetUseVirtual() {
    gulMemFlags |= MEM_USE_VIRTUAL;
}

void kxMemFailAfter(u32 count) {
    g_allocationsLeft = count;
}

void kxMemResetForTests() {
    gulMemFlags = 0;
    g_figuresSet = false;
    g_allocationsLeft = NO_FAILURE;
}

KXRESULT LibOpenMem() {
    if (gulMemFlags & MEM_STARTED) return KX_OK;
    gulMemFlags |= MEM_STARTED;
    dprintf("LibOpenMem: QueryCorePhys    = %lu\n", static_cast<unsigned long>(QueryCorePhys()));
    dprintf("LibOpenMem: kxQueryCoreAvail = %lu\n", static_cast<unsigned long>(kxQueryCoreAvail()));
    dprintf("LibOpenMem: kxQueryCoreOpt   = %lu\n", static_cast<unsigned long>(kxQueryCoreOpt()));
    return KX_OK;
}

KXRESULT LibCloseMem() {
    return KX_OK;
}

namespace {

KXRESULT Allocate(u32 size, bool zeroed, void** out) {
    if (!(gulMemFlags & MEM_STARTED)) {
        KXRESULT r = LibOpenMem();
        if (r != KX_OK) {
            *out = nullptr;
            return r;
        }
    }
    if (size == 0) {
        dprintf("kxGetMemory: size = 0\n");
        *out = nullptr;
        return KX_ERR_NO_MEMORY;
    }
    if (g_allocationsLeft != NO_FAILURE) {
        if (g_allocationsLeft == 0) {
            *out = nullptr;
            return KX_ERR_NO_MEMORY;
        }
        --g_allocationsLeft;
    }
    // Sector buffers and larger start on a cache line: the host copies a
    // read into a destination 16 bytes off one several times slower. A
    // zeroed block keeps calloc, whose fresh pages need no clearing.
    if (zeroed) {
        *out = std::calloc(size, 1);
    } else if (size >= SECTOR_SIZE) {
        if (posix_memalign(out, 64, size) != 0) *out = nullptr;
    } else {
        *out = std::malloc(size);
    }
    return *out ? KX_OK : KX_ERR_NO_MEMORY;
}

}  // namespace

KXRESULT kxGetMemory(u32 size, void** out) { return Allocate(size, false, out); }

KXRESULT kxGetZeroedMemory(u32 size, void** out) { return Allocate(size, true, out); }

KXRESULT kxFreeMemory(void** p) {
    if (!(gulMemFlags & MEM_STARTED)) {
        dprintf("kxFreeMemory: called before kxGetMemory\n");
        return KX_ERR_BAD_POINTER;
    }
    if (*p == nullptr) return KX_OK;
    if (CheckPtr(*p)) {
        dprintf("kxFreeMemory error: Bad pointer: 0x%lX\n",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(*p)));
        return KX_OK;
    }
    std::free(*p);
    *p = nullptr;
    return KX_OK;
}

// No safe probe of readability exists here, and the layer keeps no record of
// its blocks; a pointer the heap cannot have returned (null or not aligned as
// every heap block is) is the one that is surely bad.
int CheckPtr(const void* p) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return (p == nullptr || a % alignof(std::max_align_t) != 0) ? 1 : 0;
}

u32 QueryCorePhys() {
    return kxGetMemoryFigures().totalPhys;
}

u32 kxQueryCoreAvail() {
    if (!(gulMemFlags & MEM_STARTED) && LibOpenMem() != KX_OK) return 0;
    KX_MEMORY_FIGURES f = kxGetMemoryFigures();
    u32 t = f.totalPhys;
    if (gulMemFlags & MEM_USE_VIRTUAL) return f.availPageFile > t ? f.availPageFile : t;
    if (t > 6 * MiB && t - 6 * MiB > 2 * MiB) return t - 6 * MiB;
    return 2 * MiB;
}

u32 kxQueryCoreOpt() {
    KX_MEMORY_FIGURES f = kxGetMemoryFigures();
    u32 r = f.availPhys > f.availPageFile ? f.availPhys : f.availPageFile;
    if (f.availPageFile > f.totalPhys) r = f.totalPhys;
    return r - r / 8;
}

u8* TempSectorBuf() {
    u8* p = nullptr;
    kxGetMemory(SECTOR_SIZE, &p);
    return p;
}

void ReleaseSectorBuf(u8** buf) {
    kxFreeMemory(buf);
}

void* KXOBJECT::operator new(std::size_t size) noexcept {
    if (size > 0xFFFFFFFFu) return nullptr;
    void* p = nullptr;
    kxGetMemory(static_cast<u32>(size), &p);
    return p;
}

void KXOBJECT::operator delete(void* p) noexcept {
    kxFreeMemory(&p);
}
