// Path components in the 11-byte form of a directory entry.
#include <cstring>

#include "core/codepage.h"
#include "fat/fat_volume.h"

int FAT_VOLUME::FileNameToDirEntry(const char* name, u8* out) {
    std::memset(out, ' ', FAT_NAME_LEN);
    if (!name) return 0;
    const char* p = name;
    // A drive prefix only counts before the first separator.
    const char* colon = std::strchr(p, ':');
    const char* sep = std::strchr(p, '\\');
    if (colon && (!sep || colon < sep)) p = colon + 1;
    if (*p == '\\') ++p;
    u32 o = 0, limit = 8;
    for (; *p && *p != '\\'; ++p) {
        if (*p == '.') {
            o = 8;
            limit = FAT_NAME_LEN;
            continue;
        }
        if (o < limit) out[o++] = static_cast<u8>(cptoupper(CP_KX_OEM, static_cast<u8>(*p)));
    }
    return static_cast<int>(p - name);
}
