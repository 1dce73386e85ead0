// Symbolic links of the object namespace on the native interface: their
// targets, the BIOS drive numbers the ARC names give the disks, and the
// drive-letter links the boot-time program makes and removes.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootexec/ntdisk.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"

namespace {

constexpr u32 kMaxDisks = 32, kMaxPartitions = 23;
constexpr USHORT kMinTargetBytes = 512;
constexpr u32 kTargetBytes = 1024;

struct OwnedName {
    std::u16string text;
    nt::UNICODE_STRING u{};
    nt::OBJECT_ATTRIBUTES oa{};
    explicit OwnedName(const char* s, nt::ULONG attributes = nt::OBJ_CASE_INSENSITIVE) {
        for (const char* p = s ? s : ""; *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
        u = {static_cast<nt::USHORT>(2 * text.size()), static_cast<nt::USHORT>(2 * text.size()), text.data()};
        nt::InitializeObjectAttributes(&oa, &u, attributes, nullptr, nullptr);
    }
};

}  // namespace

KXRESULT ntGetPhysicalDeviceNameFromLogical(const char* name, UNICODE_STRING* out) {
    dprintf("\nntGetPhysicalDeviceNameFromLogical ...");
    if (!out || !out->Buffer || out->Length != 0 || out->MaximumLength < kMinTargetBytes) {
        dprintf("\n Invalid unicode string.");
        return KX_ERR_NOT_SUPPORTED;
    }
    OwnedName n(name);
    if (n.text.size() > 0x7FFF) return KX_ERR_BAD_ARGUMENT;
    nt::HANDLE link = nullptr;
    nt::NTSTATUS st = nt::NtOpenSymbolicLinkObject(&link, nt::SYMBOLIC_LINK_QUERY, &n.oa);
    if (st != nt::STATUS_SUCCESS) return static_cast<KXRESULT>(st);
    nt::UNICODE_STRING target{0, out->MaximumLength, out->Buffer};
    st = nt::NtQuerySymbolicLinkObject(link, &target, nullptr);
    nt::NtClose(link);
    out->Length = target.Length;
    return static_cast<KXRESULT>(st);
}

KXRESULT ntGetDiskFromPhysicalName(const char* device, u8* disk) {
    dprintf("\nntGetDiskFromPhysicalName ...");
    char name[64], target[kTargetBytes];
    for (u32 d = 0; d < kMaxDisks; ++d)
        for (u32 p = 1; p <= kMaxPartitions; ++p) {
            std::snprintf(name, sizeof name, "\\Device\\Harddisk%u\\Partition%u", d, p);
            // A partition device names itself: it is no link. Its letter's
            // link is compared instead.
            if (std::strcmp(name, device) == 0 ||
                (ntGetPhysicalDeviceNameFromLogicalA(name, target, sizeof target) == KX_OK &&
                 std::strcmp(target, device) == 0)) {
                *disk = static_cast<u8>(d);
                return KX_OK;
            }
        }
    return KX_ERR_NT_MISMATCH;
}

KXRESULT ntCreateSymbolicLink(char letter, short disk, u32 partitionNumber) {
    char16_t buffer[kTargetBytes / 2];
    UNICODE_STRING existing{0, sizeof buffer, buffer};
    if (ntGetPhysicalDeviceNameFromDL(letter, &existing) == KX_OK) return KX_OK;
    char link[16], target[64];
    std::snprintf(link, sizeof link, "\\??\\%c:", letter);
    std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%lu",
                  int{static_cast<u16>(disk)}, static_cast<unsigned long>(partitionNumber));
    OwnedName n(link, nt::OBJ_CASE_INSENSITIVE | nt::OBJ_PERMANENT);
    OwnedName t(target);
    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = nt::ZwCreateSymbolicLinkObject(&h, nt::SYMBOLIC_LINK_ALL_ACCESS, &n.oa, &t.u);
    if (st != nt::STATUS_SUCCESS) {
        dprintf("\nntCreateSymbolicLink: failed in call to ZwCreateSymbolicLinkObject: 0x%08X", static_cast<unsigned>(st));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    dprintf("\nntCreateSymbolicLink: %s --> %s", link, target);
    // Permanent: the link stays when its handle goes.
    nt::ZwClose(h);
    return KX_OK;
}

KXRESULT ntDeleteSymbolicLink(char letter) {
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (up < 'C' || up > 'Z') return KX_OK;
    char link[16];
    std::snprintf(link, sizeof link, "\\??\\%c:", letter);
    dprintf("\nntDeleteSymbolicLink: %s ... ", link);
    OwnedName n(link);
    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = nt::ZwOpenSymbolicLinkObject(&h, nt::DELETE, &n.oa);
    if (st != nt::STATUS_SUCCESS) {
        dprintf(" Error 0x%08X in call to ZwOpenSymbolicLinkObject", static_cast<unsigned>(st));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    st = nt::ZwMakeTemporaryObject(h);
    if (st != nt::STATUS_SUCCESS) {
        dprintf(" Error 0x%08X in call to ZwMakeTemporaryObject", static_cast<unsigned>(st));
        nt::ZwClose(h);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    st = nt::ZwClose(h);
    if (st != nt::STATUS_SUCCESS) {
        dprintf(" Error 0x%08X in call to ZwClose", static_cast<unsigned>(st));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    return KX_OK;
}
