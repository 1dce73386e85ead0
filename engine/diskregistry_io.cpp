// Reading and writing the disk registry value.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxmem.h"
#include "engine/diskregistry.h"
#include "win32/registry.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

constexpr const char* kDiskKey = "SYSTEM\\DISK";

// Leaves the disk part's size at 0, which the builders and the listing take as no disks. The block
// must hold DISK_BLOB_EMPTY_SIZE bytes.
void MakeEmpty(u8* blob) {
    std::memset(blob, 0, DISK_BLOB_EMPTY_SIZE);
    auto* h = reinterpret_cast<_DISK_CONFIG_HEADER*>(blob);
    h->Version = DISK_BLOB_VERSION;
    h->DiskInformationOffset = sizeof(_DISK_CONFIG_HEADER);
}

// "Information" stands in as the empty blob when it is not there; the plan
// has no stand-in.
KXRESULT ReadValue(const char* name, bool emptyWhenAbsent, _DISK_CONFIG_HEADER** out) {
    *out = nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the key when it is missing, so a machine without it still reaches the empty blob
    // instead of failing here.
    LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition);
    if (e != ERROR_SUCCESS) {
        dprintf("\nntDiskInfoRead error %lu: Unable to open HKLM\\SYSTEM\\DISK.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    DWORD size = 0, type = 0;
    // The first query passes no buffer and only learns the size, which decides the allocation
    // below.
    if (LONG q = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size); q != ERROR_SUCCESS) {
        if (!emptyWhenAbsent) {
            RegCloseKey(key);
            return kxConvertOsErr(static_cast<u32>(q));
        }
        size = DISK_BLOB_EMPTY_SIZE;
    }
    dprintf("\nntDiskInfoRead ... (ValueLength == %lu)", ul(size));
    // Both builders copy the value into a buffer of this size.
    if (size > DISK_BLOB_BUFFER) {
        dprintf("\nntDiskInfoRead: HKLM\\SYSTEM\\DISK\\%s is larger than %lu bytes.", name, ul(DISK_BLOB_BUFFER));
        RegCloseKey(key);
        return KX_ERR_DISK_REGISTRY;
    }
    // A value may be shorter than an empty blob, yet MakeEmpty writes a whole one when the second
    // query fails, so the block has at least that size.
    u32 room = size < DISK_BLOB_EMPTY_SIZE ? DISK_BLOB_EMPTY_SIZE : size;
    u8* blob = nullptr;
    if (kxGetMemory(room, &blob) != KX_OK) {
        dprintf("\nntDiskInfoRead: Error allocating memory for the HKLM\\SYSTEM\\DISK\\%s.", name);
        RegCloseKey(key);
        return KX_ERR_NO_MEMORY;
    }
    std::memset(blob, 0, room);
    // Holds the length really read, not the padded room: a value of 20 bytes is judged as 20 bytes
    // and refused.
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, blob, &got) != ERROR_SUCCESS) {
        MakeEmpty(blob);
        got = DISK_BLOB_EMPTY_SIZE;
    }
    RegCloseKey(key);
    auto* h = reinterpret_cast<_DISK_CONFIG_HEADER*>(blob);
    // Has to come before the listing, which follows the blob's own counts and offsets without
    // checking them.
    if (!ntDiskInfoValid(h, got)) {
        dprintf("\nntDiskInfoRead: HKLM\\SYSTEM\\DISK\\%s does not hold together (%lu bytes).", name, ul(got));
        kxFreeMemory(&blob);
        return KX_ERR_DISK_REGISTRY;
    }
    ntDiskInfoShow(h);
    *out = h;
    return KX_OK;
}

}  // namespace

// On success the caller owns the blob and releases it with kxFreeMemory; on failure the pointer is
// null.
KXRESULT ntDiskInfoRead(_DISK_CONFIG_HEADER** out) { return ReadValue("Information", true, out); }

KXRESULT ntDiskInfoReadPlanned(_DISK_CONFIG_HEADER** out) { return ReadValue("VirtualInfo", false, out); }

KXRESULT ntDiskInfoWrite(const _DISK_CONFIG_HEADER* blob, int isVirtual) {
    HKEY key = nullptr;
    // Opens without creating, so a missing key is an error here, unlike when reading.
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDiskKey, 0, KEY_ALL_ACCESS, &key);
    if (e != ERROR_SUCCESS) {
        dprintf("\nntDiskInfoWrite error %lu: Unable to open HKLM\\SYSTEM\\DISK.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    // The length comes from the blob's own header, so the unused rest of the builder's buffer
    // stays out of the registry.
    u32 length = ntDiskInfoLength(blob);
    e = RegSetValueExA(key, isVirtual ? "VirtualInfo" : "Information", 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(blob), length);
    // Closed before the result is looked at, so the failure path releases the key too.
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) {
        dprintf("\nntDiskInfoWrite error %lu: Unable to write HKLM\\SYSTEM\\DISK.\n", ul(static_cast<u32>(e)));
        return kxConvertOsErr(static_cast<u32>(e));
    }
    ntDiskInfoShow(blob);
    dprintf(" %lu bytes successfully written to the registry.", ul(length));
    return KX_OK;
}
