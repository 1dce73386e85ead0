// System figures, the process's quota limits and memory lock, process end.
#include "state.h"
#include "threads.h"

#include <sys/sysinfo.h>

#include <cstring>

namespace nt {
namespace {

constexpr ULONG kPage = 4096;
// A 32-bit system counts at most 4 GiB less a page.
constexpr unsigned long long kMaxBytes = 0xFFFFF000ull;

// Caps before dividing, so the count stays at or below 1048575 pages and its product with the page
// size still fits in 32 bits.
ULONG pages(unsigned long long bytes) { return static_cast<ULONG>((bytes > kMaxBytes ? kMaxBytes : bytes) / kPage); }

template <class T>
NTSTATUS put(void* info, ULONG length, ULONG* returned, const T& v) {
    // The needed size is reported before the length check, so a caller whose buffer has the wrong
    // size still learns the right one. The length must match exactly; a larger buffer is refused
    // as well.
    if (returned) *returned = sizeof v;
    if (length != sizeof v) return STATUS_INFO_LENGTH_MISMATCH;
    if (!info) return STATUS_INVALID_PARAMETER;
    std::memcpy(info, &v, sizeof v);
    return STATUS_SUCCESS;
}

// The disks NT numbers from 0: the machine's, up to the first gap in their numbers.
ULONG disk_count() {
    sim::State& s = sim::state();
    // Held through the count, both because machine_of requires it and because the state owns the
    // machine that the loop reads.
    std::lock_guard lock(s.mutex);
    machine::Machine* m = sim::machine_of(s);
    // A machine that cannot be loaded counts as having no disks, and the query still succeeds.
    if (!m) return 0;
    ULONG n = 0;
    while (m->disk(static_cast<int>(n))) ++n;
    return n;
}

}  // namespace

NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS c, PVOID info, ULONG length, ULONG* returned) {
    sim::cancellation_point();
    struct sysinfo si {};
    switch (c) {
        case SystemBasicInformation: {
            if (sysinfo(&si) != 0) return STATUS_UNSUCCESSFUL;
            SYSTEM_BASIC_INFORMATION b{};
            b.TimerResolution = 100144;
            b.PageSize = kPage;
            // sysinfo counts in blocks of mem_unit bytes; widening before the product keeps a
            // large host's memory from overflowing.
            b.NumberOfPhysicalPages = pages(static_cast<unsigned long long>(si.totalram) * si.mem_unit);
            b.LowestPhysicalPageNumber = 1;
            // Page numbers start at 1, so the highest equals the count.
            b.HighestPhysicalPageNumber = b.NumberOfPhysicalPages;
            b.AllocationGranularity = 65536;
            b.MinimumUserModeAddress = 0x10000;
            b.MaximumUserModeAddress = 0x7FFEFFFF;
            b.ActiveProcessorsAffinityMask = 1;
            b.NumberOfProcessors = 1;
            return put(info, length, returned, b);
        }
        case SystemPerformanceInformation: {
            if (sysinfo(&si) != 0) return STATUS_UNSUCCESSFUL;
            SYSTEM_PERFORMANCE_INFORMATION p{};
            p.AvailablePages = pages(static_cast<unsigned long long>(si.freeram) * si.mem_unit);
            return put(info, length, returned, p);
        }
        case SystemConfigurationInformation: {
            SYSTEM_CONFIGURATION_INFORMATION sc{};
            sc.DiskCount = disk_count();
            return put(info, length, returned, sc);
        }
        default: return STATUS_INVALID_INFO_CLASS;
    }
}

NTSTATUS NtQueryInformationProcess(HANDLE process, PROCESSINFOCLASS c, PVOID info, ULONG length, ULONG* returned) {
    sim::cancellation_point();
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    if (c != ProcessQuotaLimits) return STATUS_INVALID_INFO_CLASS;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    QUOTA_LIMITS q = s.quota;
    // A maximum of zero marks limits that were never set, as after a reset. The defaults go into
    // the copy only, so the stored quota stays zero. They are whole pages: 50 for the minimum and
    // 345 for the maximum.
    if (q.MaximumWorkingSetSize == 0) {
        // NT 4.0's defaults for a process.
        q.MinimumWorkingSetSize = 204800;
        q.MaximumWorkingSetSize = 1413120;
    }
    return put(info, length, returned, q);
}

NTSTATUS NtSetInformationProcess(HANDLE process, PROCESSINFOCLASS c, const void* info, ULONG length) {
    sim::cancellation_point();
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    if (c != ProcessQuotaLimits) return STATUS_INVALID_INFO_CLASS;
    if (length != sizeof(QUOTA_LIMITS)) return STATUS_INFO_LENGTH_MISMATCH;
    if (!info) return STATUS_INVALID_PARAMETER;
    QUOTA_LIMITS q{};
    // Copied into a local first, so the limits are checked and stored from the same bytes and a
    // refused call leaves the old quota in place.
    std::memcpy(&q, info, sizeof q);
    // Both limits are judged together: raising the minimum above the present maximum needs the new
    // maximum in the same call.
    if (q.MinimumWorkingSetSize > q.MaximumWorkingSetSize) return STATUS_INVALID_PARAMETER;
    sim::State& s = sim::state();
    std::lock_guard lock(s.mutex);
    s.quota = q;
    return STATUS_SUCCESS;
}

NTSTATUS NtLockVirtualMemory(HANDLE process, PVOID* base, SIZE_T* size, ULONG lock_type) {
    sim::cancellation_point();
    if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
    if (!base || !size || !*base || *size == 0 || lock_type != VM_LOCK_1) return STATUS_INVALID_PARAMETER;
    // Whole pages, as the call reports them back.
    auto start = reinterpret_cast<std::uintptr_t>(*base) & ~std::uintptr_t{kPage - 1};
    // Rounds the end up, as the start is rounded down: base 0x12FF0 with size 0x20 gives 0x12000
    // to 0x14000, so two pages are reported for 32 bytes. The page mask is widened to uintptr_t
    // before it is inverted; otherwise the upper half of a 64-bit address could be cleared.
    auto end = (reinterpret_cast<std::uintptr_t>(*base) + *size + kPage - 1) & ~std::uintptr_t{kPage - 1};
    *base = reinterpret_cast<PVOID>(start);
    *size = end - start;
    return STATUS_SUCCESS;
}

NTSTATUS NtTerminateProcess(HANDLE process, NTSTATUS exit_status) {
    // A null handle also means the calling process here. The exit status passes through the exit
    // hook, and end_process does not come back, so no return follows.
    if (process != NtCurrentProcess() && process != nullptr) return STATUS_INVALID_HANDLE;
    sim::end_process(static_cast<int>(exit_status));
}

}  // namespace nt
