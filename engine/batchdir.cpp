#include <cstring>

#include "engine/batchdir.h"
#include "engine/enapi.h"
#include "win32/system.h"

void GetBatchFileDir(char* out) {
    out[0] = '\0';
    char dir[KX_MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    // A result of at least the buffer's size is the length needed, and dir then holds no path.
    if (n == 0 || n >= sizeof dir) return;
    if (!enEngineHost().bootTime) {
        char* slash = std::strchr(dir, '\\');
        if (slash) slash[1] = '\0';
        if (GetDriveTypeA(dir) == DRIVE_REMOTE) std::strcpy(dir, "C:\\");
    }
    std::size_t len = std::strlen(dir);
    if (len == 0 || dir[len - 1] != '\\') {
        if (len + 2 > sizeof dir) return;
        dir[len++] = '\\';
        dir[len] = '\0';
    }
    std::memcpy(out, dir, len + 1);
}
