/*
 * Follows symbolic links of the NT object namespace to their targets. One function opens a named
 * link and reads its target into the caller's counted string, handing back a failed NT status as
 * the result. The other builds partition device names, resolves each to ANSI text, and takes the
 * disk number of the first whose target equals the given device name.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

constexpr u32 kMaxDisks = 32, kMaxPartitions = 23;
constexpr USHORT kMinTargetBytes = 512;
constexpr u32 kTargetBytes = 1024;

}  // namespace

KXRESULT ntGetPhysicalDeviceNameFromLogical(const char* name, UNICODE_STRING* out) {
    dprintf("\nntGetPhysicalDeviceNameFromLogical ...");
    // Lengths count bytes, so 512 means 256 UTF-16 units; a string that already holds text is
    // refused.
    if (!out || !out->Buffer || out->Length != 0 || out->MaximumLength < kMinTargetBytes) {
        dprintf("\n Invalid unicode string.");
        return KX_ERR_NOT_SUPPORTED;
    }
    std::u16string wide;
    // The unsigned char step keeps bytes above 0x7F from sign-extending into 0xFFxx units.
    for (const char* p = name ? name : ""; *p; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    // The byte length must fit a USHORT: 0x7FFF characters give 65534, one more would wrap to 0.
    if (wide.size() > 0x7FFF) return KX_ERR_BAD_ARGUMENT;
    UNICODE_STRING u{static_cast<USHORT>(2 * wide.size()), static_cast<USHORT>(2 * wide.size()), wide.data()};
    OBJECT_ATTRIBUTES a{sizeof a, nullptr, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    HANDLE link = nullptr;
    NTSTATUS st = NtOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &a);
    if (st != STATUS_SUCCESS) return static_cast<KXRESULT>(st);
    st = NtQuerySymbolicLinkObject(link, out, nullptr);
    // Closed whatever the query gave.
    NtClose(link);
    return static_cast<KXRESULT>(st);
}

KXRESULT ntGetDiskFromPhysicalName(const char* device, u8* disk) {
    dprintf("\nntGetDiskFromPhysicalName ...");
    char name[64], target[kTargetBytes];
    for (u32 d = 0; d < kMaxDisks; ++d)
        for (u32 p = 1; p <= kMaxPartitions; ++p) {
            std::snprintf(name, sizeof name, "\\Device\\Harddisk%u\\Partition%u", d, p);
            if (ntGetPhysicalDeviceNameFromLogicalA(name, target, sizeof target) == KX_OK &&
                std::strcmp(target, device) == 0) {
                *disk = static_cast<u8>(d);
                return KX_OK;
            }
        }
    return KX_ERR_NT_MISMATCH;
}

