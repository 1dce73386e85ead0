/*
 * Finds the partition the system boots from and asks for the Windows directory. The registry names
 * a device; the drive letter whose DOS device target equals that name leads to the partition
 * record, which is flagged along with its disk. The later query reads only those flags, so the
 * marking has to run first, once the disk list and drive letters exist. Marking adds flags and
 * clears none.
 */
#include <strings.h>

#include <cstring>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "win32/registry.h"
#include "win32/system.h"

namespace {

constexpr DWORD kDeviceChars = 512;

// The value of HKLM\SYSTEM\Setup "SystemPartition"; a system error or 0.
DWORD ReadSystemPartitionValue(char* out, DWORD size) {
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, KEY_QUERY_VALUE, &key);
    if (e != ERROR_SUCCESS) {
        dprintf("\nError %lu: Unable to open the registry key \"System\\ Setup\".", static_cast<unsigned long>(e));
        return static_cast<DWORD>(e);
    }
    // One byte is held back because a registry string may be stored without its terminator; with
    // 512 bytes the last index written is 511.
    DWORD type = 0, got = size - 1;
    e = RegQueryValueExA(key, "SystemPartition", nullptr, &type, reinterpret_cast<LPBYTE>(out), &got);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) {
        dprintf("\nError %lu: Unable reading the registry SystemPartition value.", static_cast<unsigned long>(e));
        return static_cast<DWORD>(e);
    }
    out[got < size ? got : size - 1] = '\0';
    return ERROR_SUCCESS;
}

}  // namespace

KXRESULT ntSetSystemPartition() {
    dprintf("\nntSetSystemPartition ...");
    char value[kDeviceChars] = "";
    // This stays the result when no letter leads to the named device.
    KXRESULT r = KX_ERR_NT_MISMATCH;
    if (DWORD e = ReadSystemPartitionValue(value, sizeof value)) {
        r = kxConvertOsErr(e);
    } else {
        for (char letter = 'C'; letter <= 'Z' && r != KX_OK; ++letter) {
            const char name[3] = {letter, ':', '\0'};
            char target[kDeviceChars] = "";
            // The compare ignores case, since the registry may spell the device differently from
            // the DOS device target.
            if (QueryDosDeviceA(name, target, sizeof target) == 0 || strcasecmp(target, value) != 0) continue;
            partition_info_tag* pi = kxFindPartFromDL(letter);
            if (!pi) {
                dprintf("\nntSetSystemPartition: The system pi has no drive letter.");
                // The device matches but no partition record carries the letter, so the following
                // letters are still tried.
                continue;
            }
            pi->flags |= PI_SYSTEM;
            pi->disk->flags |= DI_SYSTEM_DISK;
            r = KX_OK;
        }
    }
    dprintf("\nntSetSystemPartition complete (kxRet == %lu)  %s", static_cast<unsigned long>(r), value);
    return r;
}

KXRESULT ntGetSystemPartition(partition_info_tag** out, char* letter) {
    dprintf("\nntGetSystemPartition ...");
    *letter = '*';
    *out = nullptr;
    KXRESULT r = KX_ERR_NT_MISMATCH;
    for (disk_info_tag* di = diFirst; di && r != KX_OK; di = di->next) {
        if (!(di->flags & DI_SYSTEM_DISK)) continue;
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p->flags & PI_SYSTEM) {
                *out = p;
                *letter = p->driveLetter;
                r = KX_OK;
                // Leaves only the inner loop; r ends the outer one. A flagged disk without a
                // flagged partition lets the search go on.
                break;
            }
    }
    dprintf("\nntGetSystemPartition complete (kxRet == %lu)  %c:", static_cast<unsigned long>(r), *letter);
    return r;
}

bool kxWindowsDirectory(char* dir, u32 size) {
    // The system answers the length without its terminator when it fits.
    UINT n = GetWindowsDirectoryA(dir, size);
    // Zero means failure, and a buffer too small makes the call answer the needed size, which is
    // not below size.
    return n > 0 && n < size;
}
