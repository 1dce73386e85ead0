// The engine's memory layer in the boot-time build: the process heap, and
// the memory figures the system reports.
#include <cstdint>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "core/kxobject.h"
#include "ntapi/ntapi.h"

namespace {

// Serves the engine's memory requests from the process heap and answers how much memory there is.
// The first allocation or query of available memory starts the layer through LibOpenMem, and
// kxFreeMemory refuses to work before that. The figures come from the system unless
// kxSetMemoryFigures has put fixed ones in their place. A countdown can make allocations fail on
// purpose, and KXOBJECT's new and delete take the same path, so it reaches objects too.
constexpr u32 kStarted = 1;
constexpr u32 kUseVirtual = 2;
constexpr u32 kPage = 4096;
constexpr u32 kNoFailure = 0xFFFFFFFFu;

u32 gulMemFlags = 0;
bool g_figuresSet = false;
KX_MEMORY_FIGURES g_figures{};
u32 g_allocationsLeft = kNoFailure;

nt::PVOID ProcessHeap() { return nt::NtCurrentPeb()->ProcessHeap; }

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

KXRESULT LibOpenMem() {
    if (gulMemFlags & kStarted) return KX_OK;
    // Set before the figures are logged: kxQueryCoreAvail calls LibOpenMem while the bit is clear,
    // and the two would call each other without end.
    gulMemFlags |= kStarted;
    dprintf("LibOpenMem: QueryCorePhys    = %lu\n", ul(QueryCorePhys()));
    dprintf("LibOpenMem: kxQueryCoreAvail = %lu\n", ul(kxQueryCoreAvail()));
    dprintf("LibOpenMem: kxQueryCoreOpt   = %lu\n", ul(kxQueryCoreOpt()));
    return KX_OK;
}

// Nothing is torn down and kStarted stays set, so blocks can still be taken and freed afterwards.
KXRESULT LibCloseMem() { return KX_OK; }

namespace {

KXRESULT Allocate(u32 size, nt::ULONG flags, void** out) {
    *out = nullptr;
    if (!(gulMemFlags & kStarted)) {
        if (KXRESULT r = LibOpenMem()) return r;
    }
    if (size == 0) {
        dprintf("kxGetMemory: size = 0\n");
        return KX_ERR_NO_MEMORY;
    }
    // After kxMemFailAfter(2) two requests reach the heap and the third fails. The count then
    // stays at 0, so later ones fail too until it is set again. Requests for 0 bytes return
    // earlier and are not counted.
    if (g_allocationsLeft != kNoFailure) {
        if (g_allocationsLeft == 0) return KX_ERR_NO_MEMORY;
        --g_allocationsLeft;
    }
    *out = nt::RtlAllocateHeap(ProcessHeap(), flags, size);
    return *out ? KX_OK : KX_ERR_NO_MEMORY;
}

}  // namespace

KXRESULT kxGetMemory(u32 size, void** out) { return Allocate(size, 0, out); }

KXRESULT kxGetZeroedMemory(u32 size, void** out) { return Allocate(size, nt::HEAP_ZERO_MEMORY, out); }

KXRESULT kxFreeMemory(void** p) {
    // This test comes before the one for null, so even a null pointer is an error until the layer
    // has started.
    if (!(gulMemFlags & kStarted)) {
        dprintf("kxFreeMemory: called before kxGetMemory\n");
        return KX_ERR_BAD_POINTER;
    }
    if (*p == nullptr) return KX_OK;
    if (CheckPtr(*p) != 0) {
        // Never freed: it is no block of this heap.
        dprintf("kxFreeMemory error: Bad pointer: 0x%lX\n",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(*p)));
        return KX_OK;
    }
    nt::RtlFreeHeap(ProcessHeap(), 0, *p);
    *p = nullptr;
    return KX_OK;
}

// RtlValidateHeap takes null as a request to check the whole heap and can succeed, so null needs
// its own test to count as a bad pointer.
int CheckPtr(const void* p) { return nt::RtlValidateHeap(ProcessHeap(), 0, p) && p ? 0 : KX_ERR_BAD_POINTER; }

u32 QueryCorePhys() {
    if (g_figuresSet) return g_figures.totalPhys;
    nt::SYSTEM_BASIC_INFORMATION b{};
    nt::NTSTATUS st = nt::NtQuerySystemInformation(nt::SystemBasicInformation, &b, sizeof b, nullptr);
    if (nt::NT_ERROR(st)) {
        dprintf("QueryCorePhys: 1000 0x%08X\n", static_cast<unsigned>(st));
        return 0;
    }
    return b.NumberOfPhysicalPages * kPage;
}

u32 kxQueryCoreAvail() {
    if (!(gulMemFlags & kStarted) && LibOpenMem() != KX_OK) return 0;
    if (g_figuresSet) return g_figures.availPhys;
    nt::SYSTEM_PERFORMANCE_INFORMATION p{};
    nt::NTSTATUS st = nt::NtQuerySystemInformation(nt::SystemPerformanceInformation, &p, sizeof p, nullptr);
    if (nt::NT_ERROR(st)) {
        dprintf("QueryCoreAvail: 1106 0x%08X\n", static_cast<unsigned>(st));
        return 0;
    }
    return p.AvailablePages * kPage;
}

u32 kxQueryCoreOpt() {
    u32 avail = kxQueryCoreAvail();
    // Three quarters, rounded up: 10 gives 10 - 2 = 8. Subtracting avoids avail * 3, which would
    // overflow 32 bits for large values.
    return avail - avail / 4;
}

u8* TempSectorBuf() {
    u8* p = nullptr;
    kxGetMemory(SECTOR_SIZE, &p);
    return p;
}

void ReleaseSectorBuf(u8** buf) { kxFreeMemory(buf); }

// The switch is accepted; before Windows there is no page file to count.
void kxMemSetUseVirtual() { gulMemFlags |= kUseVirtual; }

KX_MEMORY_FIGURES kxGetMemoryFigures() {
    if (g_figuresSet) return g_figures;
    u32 avail = kxQueryCoreAvail();
    return {QueryCorePhys(), avail, avail};
}

void kxSetMemoryFigures(const KX_MEMORY_FIGURES* figures) {
    // Null goes back to the system's figures. The old g_figures may stay, since it is read only
    // while g_figuresSet is true.
    g_figuresSet = figures != nullptr;
    if (figures) g_figures = *figures;
}

void kxMemFailAfter(u32 count) { g_allocationsLeft = count; }

void kxMemResetForTests() {
    gulMemFlags = 0;
    g_figuresSet = false;
    g_allocationsLeft = kNoFailure;
}

void* KXOBJECT::operator new(std::size_t size) noexcept {
    // A larger size would be cut by the cast: 0x100000001 would become a request for 1 byte. As
    // the operator is noexcept, null makes the new expression yield null without running a
    // constructor, so callers must test the result.
    if (size > 0xFFFFFFFFu) return nullptr;
    void* p = nullptr;
    kxGetMemory(static_cast<u32>(size), &p);
    return p;
}

void KXOBJECT::operator delete(void* p) noexcept { kxFreeMemory(&p); }
