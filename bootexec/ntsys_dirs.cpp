// The Windows and system directories, from the target of \SystemRoot: the
// device of the Windows partition followed by the directory's path.
#include <cstdio>
#include <cstring>

#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"

namespace {

constexpr u32 kTargetBytes = 1024;
constexpr u32 kMaxPath = 260;
constexpr char kSystem32[] = "\\system32";

}  // namespace

u32 GetWindowsDirectory(char* text, u32 size) {
    dprintf("\nGetWindowsDirectory ...");
    char target[kTargetBytes];
    if (KXRESULT r = ntGetPhysicalDeviceNameFromLogicalA("\\SystemRoot", target, sizeof target)) {
        dprintf("\nGetWindowsDirectory: Error %08X getting physical device name.", static_cast<unsigned>(r));
        return 0;
    }
    char letter = 0;
    if (KXRESULT r = ntGetDLFromPhysicalDeviceNameA(target, &letter)) {
        dprintf("\nGetWindowsDirectory: Error %08X determining the Drive Letter.", static_cast<unsigned>(r));
        return 0;
    }
    // A target without a partition device names no directory on a volume.
    const char* partition = std::strstr(target, "Partition");
    const char* path = partition ? std::strchr(partition, '\\') : nullptr;
    if (!path) {
        dprintf("\nGetWindowsDirectory: %s names no directory of a partition.", target);
        return 0;
    }
    char result[kTargetBytes + 4];
    int n = std::snprintf(result, sizeof result, "%c:%s", letter, path);
    if (n < 0) return 0;
    u32 need = static_cast<u32>(n) + 1;
    if (text && need <= size) std::memcpy(text, result, need);
    return need;
}

u32 GetSystemDirectory(char* text, u32 size) {
    dprintf("\nGetSystemDirectory ...");
    char dir[kMaxPath];
    u32 n = GetWindowsDirectory(dir, sizeof dir);
    if (n == 0 || n > sizeof dir) return 0;
    u32 len = n - 1;
    // The terminating zero needs its byte too.
    if (len + (sizeof kSystem32 - 1) + 1 > size || !text) return 0;
    std::snprintf(text, size, "%s%s", dir, kSystem32);
    return len + static_cast<u32>(sizeof kSystem32 - 1) + 1;
}
