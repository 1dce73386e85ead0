// The NT disk registry in the boot-time build: the value read and written
// through the Rtl registry calls, and after a run the renames in the hive
// files themselves.
#include <cstring>
#include <string>

#include "bootexec/ntdisk.h"
#include "bootexec/ntregistry.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "engine_calls.h"
#include "ntreg_hive.h"

namespace {

constexpr const char16_t* kDiskKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\DISK";
constexpr u32 kHeaderSize = 44;
constexpr u32 kMaxPath = 260;
// A value the registry cannot hold: what NT 4.0 keeps in one cell.
constexpr u64 kMaxBlob = 1024 * 1024;
// A value that does not hold together.
constexpr KXRESULT kBadBlob = 101;

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

u32 Le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

// The length the header gives: the disk part's offset and size and the
// fault-tolerance part's size.
u64 BlobLength(const u8* blob) { return u64{Le32(blob + 12)} + Le32(blob + 16) + Le32(blob + 24); }

struct Blob {
    u8* data = nullptr;
    u32 length = 0;
};

// The planned layout into place: "Information" goes to "Backup_Info" and
// "VirtualInfo" becomes "Information", each only while its value is there,
// so that a run cut short between them finishes them at the next start.
KXRESULT RenamePlanned(partition_info_tag* pi, const std::string& hive) {
    KXRESULT r = ntHiveHasDiskValue(pi, hive.c_str(), "VirtualInfo");
    if (r == KX_ERR_REGISTRY_FORMAT) return KX_OK;
    if (r != KX_OK) return r;
    r = ntHiveHasDiskValue(pi, hive.c_str(), "Information");
    if (r == KX_OK) r = ntRenameDiskKey(pi, hive.c_str(), "Information", "Backup_Info");
    else if (r == KX_ERR_REGISTRY_FORMAT) r = KX_OK;
    if (r == KX_OK) r = ntRenameDiskKey(pi, hive.c_str(), "VirtualInfo", "Information");
    return r;
}

}  // namespace

nt::NTSTATUS ntDiskInfoQueryRegistryRoutine(const char16_t*, nt::ULONG type, nt::PVOID data, nt::ULONG length,
                                            nt::PVOID context, nt::PVOID) {
    dprintf("\nntDiskInfoQueryRegistryRoutine ... (ValueLength == %lu)", ul(length));
    if (type != nt::REG_BINARY) return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    auto* out = static_cast<Blob*>(context);
    out->data = static_cast<u8*>(nt::RtlAllocateHeap(nt::NtCurrentPeb()->ProcessHeap, 0, length ? length : 1));
    if (!out->data) return nt::STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(out->data, data, length);
    out->length = length;
    return nt::STATUS_SUCCESS;
}

namespace {

KXRESULT ReadValue(const char16_t* name, const char* shown, _DISK_CONFIG_HEADER** out) {
    *out = nullptr;
    Blob blob;
    nt::RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = ntDiskInfoQueryRegistryRoutine;
    table[0].Flags = nt::RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = name;
    table[0].DefaultType = nt::REG_BINARY;
    nt::NTSTATUS st = nt::RtlQueryRegistryValues(nt::RTL_REGISTRY_ABSOLUTE, kDiskKey, table, &blob, nullptr);
    if (!nt::NT_SUCCESS(st)) {
        if (blob.data) nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, blob.data);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    // The value is outside input: what its header says must lie inside it.
    if (blob.length < kHeaderSize || BlobLength(blob.data) > blob.length ||
        u64{Le32(blob.data + 20)} + Le32(blob.data + 24) > blob.length) {
        dprintf("\nntDiskInfoRead: HKLM\\SYSTEM\\DISK\\%s does not hold together (%lu bytes).", shown,
                ul(blob.length));
        nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, blob.data);
        return kBadBlob;
    }
    *out = reinterpret_cast<_DISK_CONFIG_HEADER*>(blob.data);
    ntDiskInfoShow(*out);
    return KX_OK;
}

}  // namespace

KXRESULT ntDiskInfoRead(_DISK_CONFIG_HEADER** out) {
    dprintf("\nntDiskInfoRead ...");
    return ReadValue(u"Information", "Information", out);
}

KXRESULT ntDiskInfoReadPlanned(_DISK_CONFIG_HEADER** out) {
    dprintf("\nntDiskInfoReadPlanned ...");
    return ReadValue(u"VirtualInfo", "VirtualInfo", out);
}

KXRESULT ntDiskInfoWrite(const _DISK_CONFIG_HEADER* blob, int isVirtual) {
    dprintf("\nntDiskInfoWrite ...");
    const auto* b = reinterpret_cast<const u8*>(blob);
    u64 length = b ? BlobLength(b) : 0;
    if (!b || length < kHeaderSize || length > kMaxBlob) return KX_ERR_BAD_ARGUMENT;
    nt::NTSTATUS st = nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, kDiskKey,
                                                isVirtual ? u"VirtualInfo" : u"Information", nt::REG_BINARY, b,
                                                static_cast<nt::ULONG>(length));
    if (!nt::NT_SUCCESS(st)) {
        dprintf("\nntDiskInfoWrite error %lu: Unable to write HKLM\\SYSTEM\\DISK.\n", ul(static_cast<u32>(st)));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    ntDiskInfoShow(blob);
    dprintf(" %lu bytes successfully written to the registry.", ul(length));
    return KX_OK;
}

u32 ntFormDiskSignature(disk_info_tag*) {
    dprintf("\nntFormDiskSignature ...");
    nt::LARGE_INTEGER now{};
    nt::NtQuerySystemTime(&now);
    return static_cast<u32>(static_cast<u64>(now.QuadPart) >> 16) + 1;
}

KXRESULT ntDiskInfoRebuild() {
    dprintf("\nntDiskInfoRebuild ...");
    if (!nt2ndRebootNeeded()) {
        // The rebuild from the live drive layouts is the windowed build's; a
        // boot-time run always comes here with the flag set.
        dprintf("\nntDiskInfoRebuild: the rebuild from the drive layouts is not part of the boot-time build.");
        return KX_ERR_NOT_SUPPORTED;
    }
    char dir[kMaxPath] = "";
    const bool found = kxWindowsDirectory(dir, sizeof dir);
    partition_info_tag* pi = GetWindowsPartition();
    if (!found || !pi) {
        dprintf("\nntDiskInfoRebuild complete (kxRet == %lu).", ul(KX_ERR_NT_MISMATCH));
        return KX_ERR_NT_MISMATCH;
    }
    std::string hive = std::string(dir) + "\\SYSTEM32\\CONFIG\\system";
    KXRESULT r = RenamePlanned(pi, hive);
    if (r != KX_OK) {
        dprintf("\nntDiskInfoRebuild complete (kxRet == %lu).", ul(r));
        return r;
    }
    std::string alt = hive + ".alt";
    if (KXRESULT a = RenamePlanned(pi, alt))
        dprintf("\nntDiskInfoRebuild:  Error %lu renaming the values in SYSTEM.ALT.", ul(a));
    dprintf("\nntDiskInfoRebuild complete (kxRet == %lu).", ul(r));
    return r;
}

KXRESULT ntDiskInfoMatchDisks() {
    dprintf("\nntDiskInfoMatchDisks ...");
    KXRESULT r = ntDiskInfoRebuildLive();
    nt::NTSTATUS st = nt::RtlDeleteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, kDiskKey, u"VirtualInfo");
    if (r == KX_OK && !nt::NT_SUCCESS(st) && st != nt::STATUS_OBJECT_NAME_NOT_FOUND)
        r = kxConvertNtStatusErr(static_cast<u32>(st));
    dprintf("\nntDiskInfoMatchDisks complete (kxRet == %lu).", ul(r));
    return r;
}
