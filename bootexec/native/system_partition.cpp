// The system partition the registry names, and the Windows partition.
#include <cstring>

#include "bootexec/codepages.h"
#include "bootexec/ntdisk.h"
#include "bootexec/ntregistry.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"

namespace {

// Finds the partition that the registry's SystemPartition value names and marks it, so that later
// calls need only look for the mark. ntSetSystemPartition reads the value through the query
// routine, compares it with the device behind each letter from C to Z and flags the matching
// partition and its disk. ntGetSystemPartition then walks the disk list for those flags, and so
// finds nothing until the first has succeeded. The Windows directory query stands apart from this.
constexpr u32 kMaxPath = 260;

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

}  // namespace

// Called back by RtlQueryRegistryValues with the value's data. The copy is stored through context,
// and whoever started the query must free it from the process heap.
nt::NTSTATUS ntSystemPartitionQueryRegistryRoutine(const char16_t*, nt::ULONG type, nt::PVOID data, nt::ULONG length,
                                                   nt::PVOID context, nt::PVOID) {
    if (type != nt::REG_SZ) {
        dprintf("\nntSystemPartitionQueryRegistryRoutine error: STATUS_OBJECT_NAME_NOT_FOUND");
        return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The copy ends with a terminator whatever the value held.
    auto* copy = static_cast<char16_t*>(nt::RtlAllocateHeap(nt::NtCurrentPeb()->ProcessHeap, 0, length + 2));
    if (!copy) {
        dprintf("\nntSystemPartitionQueryRegistryRoutine error: STATUS_INSUFFICIENT_RESOURCES");
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(copy, data, length);
    // length is in bytes and the index in characters: 10 bytes put the terminator at index 5,
    // within the 2 extra bytes. An odd 7 gives index 3 and drops the half character.
    copy[length / 2] = 0;
    *static_cast<char16_t**>(context) = copy;
    return nt::STATUS_SUCCESS;
}

KXRESULT ntSetSystemPartition() {
    dprintf("\nntSetSystemPartition ...");
    char16_t* value = nullptr;
    nt::RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = ntSystemPartitionQueryRegistryRoutine;
    // FILE lookups aside, a missing value must make the query fail instead of passing quietly with
    // value still null, which is what the REQUIRED flag does.
    table[0].Flags = nt::RTL_QUERY_REGISTRY_REQUIRED | nt::RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = u"SystemPartition";
    table[0].DefaultType = nt::REG_SZ;
    nt::NTSTATUS st =
        nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\Setup", table, &value, nullptr);
    if (!nt::NT_SUCCESS(st)) {
        dprintf("ntSetSystemPartition: Call to RtlQueryRegistryValues failed, lStatus error #%lu.\n",
                ul(static_cast<u32>(st)));
        // The routine may have stored its copy before the query failed, so it is freed here too.
        if (value) nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, value);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    KXRESULT r = KX_ERR_NT_MISMATCH;
    for (char letter = 'C'; letter <= 'Z' && value; ++letter) {
        char16_t device[512];
        UNICODE_STRING name{0, sizeof device - 2, device};
        if (ntGetPhysicalDeviceNameFromDL(letter, &name) != KX_OK) continue;
        device[name.Length / 2] = 0;
        if (cpstricmp(CP_SEL_UNICODE, device, value) != 0) continue;
        if (partition_info_tag* pi = kxFindPartFromDL(letter)) {
            pi->flags |= PI_SYSTEM;
            // Both flags are needed: ntGetSystemPartition skips disks without DI_SYSTEM_DISK and
            // would not see the partition's own flag.
            pi->disk->flags |= DI_SYSTEM_DISK;
            r = KX_OK;
        } else {
            dprintf("\nntSetSystemPartition: The system pi has no drive letter.");
        }
        // The first matching letter ends the search even if no partition record belongs to it; r
        // is then still KX_ERR_NT_MISMATCH.
        break;
    }
    char text[kMaxPath] = "";
    // For the log only: characters outside ASCII become '?', and stopping at 259 keeps the last
    // zero of text as terminator.
    for (u32 i = 0; value && value[i] && i + 1 < sizeof text; ++i) text[i] = value[i] < 0x80 ? static_cast<char>(value[i]) : '?';
    dprintf("\nntSetSystemPartition complete (kxRet == %lu)  %s", ul(r), text);
    if (value) nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, value);
    return r;
}

KXRESULT ntGetSystemPartition(partition_info_tag** out, char* letter) {
    dprintf("\nntGetSystemPartition ...");
    *out = nullptr;
    if (letter) *letter = '*';
    KXRESULT r = KX_ERR_NT_MISMATCH;
    for (disk_info_tag* di = diFirst; di && r != KX_OK; di = di->next) {
        if (!(di->flags & DI_SYSTEM_DISK)) continue;
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->flags & PI_SYSTEM) {
                *out = p;
                // This can be '*' even on success, if the partition has no letter, so callers that
                // build a path must test for it.
                if (letter) *letter = p->driveLetter;
                r = KX_OK;
                // Leaves only the inner loop; the outer one stops because r is now KX_OK.
                break;
            }
    }
    dprintf("\nntGetSystemPartition complete (kxRet == %lu)  %c:", ul(r), *out ? (*out)->driveLetter : '*');
    return r;
}

bool kxWindowsDirectory(char* dir, u32 size) {
    // The answer counts the terminator; a larger one did not fit.
    u32 n = GetWindowsDirectory(dir, size);
    // "C:\WINDOWS" has 10 characters and gives 11, so a size of 11 is enough and 10 is not. An
    // answer of 0 is a failure.
    return n > 0 && n <= size;
}
