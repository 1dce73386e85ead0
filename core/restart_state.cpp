/*
 * Reads and changes the restart bits in the shared gulKxFlags, decides from a flag or the file
 * system kind whether a partition may be moved, and works out the program's folder.
 */
#include <cstring>

#include "core/kxdebug.h"
#include "core/restart.h"
#include "win32/system.h"

u32 kxQueryForceRebootFlag() { return (gulKxFlags & KXF_FORCE_REBOOT) ? 1 : 0; }

void kxClearForceRebootFlag() { gulKxFlags &= ~KXF_FORCE_REBOOT; }

// Gives the masked bit itself and not 1, so callers should test for nonzero.
u32 enQueryInRebootProcess() { return gulKxFlags & KXF_IN_REBOOT; }

void enSetInRebootProcess(int flag) {
    if (flag)
        gulKxFlags |= KXF_IN_REBOOT;
    else
        gulKxFlags &= ~KXF_IN_REBOOT;
}

bool kxCanMoveUnknownPartTypes() { return (gulKxFlags & KXF_MOVE_UNKNOWN) != 0; }

bool kxCanMovePartType(const partition_info_tag* pi) {
    if (kxCanMoveUnknownPartTypes()) return true;
    switch (pi->fsKind) {
        case FS_FAT: case FS_NTFS: case FS_HPFS: case FS_EXT2: case FS_LINUX_SWAP: case FS_FAT32:
        case FS_UNFORMATTED:
            return true;
        default: return false;
    }
}

u32 kxGetLaunchPath(char* buffer, u32 size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    // A path cut to the buffer would name some other folder.
    if (n == 0 || n >= size) {
        buffer[0] = '\0';
        n = 0;
    } else {
        char* slash = std::strrchr(buffer, '\\');
        n = slash ? static_cast<DWORD>(slash + 1 - buffer) : 0;
        buffer[n] = '\0';
    }
    dprintf("\nkxGetLaunchPath == %s", buffer);
    return n;
}
