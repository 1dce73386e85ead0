// Fixed data of a new volume: the attribute definitions of NTFS 1.2 and the
// boot code. No NT loader can be started here, so the boot code only says
// that the volume does not start a system.
#include <cstring>

#include "core/kxle.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_helpers.h"

namespace {

struct AttrDef {
    const char* name;
    u32 type, collation, flags;
    u64 minSize, maxSize;
};

// Flags: 0x02 indexed, 0x40 always resident, 0x80 may be non-resident.
constexpr AttrDef kDefs[14] = {
    {"$STANDARD_INFORMATION", 0x10, 0, 0x40, 48, 48},
    {"$ATTRIBUTE_LIST", 0x20, 0, 0x80, 0, ~u64{0}},
    {"$FILE_NAME", 0x30, 1, 0x42, 68, 578},
    {"$VOLUME_VERSION", 0x40, 0, 0x40, 8, 8},
    {"$SECURITY_DESCRIPTOR", 0x50, 0, 0x80, 0, ~u64{0}},
    {"$VOLUME_NAME", 0x60, 0, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0, 0x40, 12, 12},
    {"$DATA", 0x80, 0, 0x00, 0, ~u64{0}},
    {"$INDEX_ROOT", 0x90, 0, 0x40, 0, ~u64{0}},
    {"$INDEX_ALLOCATION", 0xA0, 0, 0x80, 0, ~u64{0}},
    {"$BITMAP", 0xB0, 0, 0x80, 0, ~u64{0}},
    {"$SYMBOLIC_LINK", 0xC0, 0, 0x80, 0, ~u64{0}},
    {"$EA_INFORMATION", 0xD0, 0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0x00, 0, 65536},
};

struct Tables {
    u8 defs[2240] = {};
    u8 boot[428] = {};
    Tables() {
        for (int i = 0; i < 14; ++i) {
            u8* e = defs + 160 * i;
            for (u32 c = 0; kDefs[i].name[c]; ++c) kxPutLe16(e + 2 * c, static_cast<u8>(kDefs[i].name[c]));
            kxPutLe32(e + 128, kDefs[i].type);
            kxPutLe32(e + 136, kDefs[i].collation);
            kxPutLe32(e + 140, kDefs[i].flags);
            ntfsPutLe64(e + 144, kDefs[i].minSize);
            ntfsPutLe64(e + 152, kDefs[i].maxSize);
        }
        // At offset 84 of the sector: prints the message through the BIOS and halts.
        static const char kMessage[] = "This NTFS volume does not start a system.\r\n";
        const u8 code[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xD8, 0xFB, 0xBE, 0x00, 0x00,
                           0xFC, 0xAC, 0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xEB,
                           0xF2, 0xF4, 0xEB, 0xFD};
        std::memcpy(boot, code, sizeof code);
        u32 messageAt = sizeof code;
        kxPutLe16(boot + 12, static_cast<u16>(0x7C00 + 84 + messageAt));
        std::memcpy(boot + messageAt, kMessage, sizeof kMessage);
        boot[426] = 0x55;
        boot[427] = 0xAA;
    }
};

const Tables& Data() {
    static const Tables t;
    return t;
}

}  // namespace

const u8* NTFSBootCode() { return Data().boot; }
const u8* NtfsAttributeDefinitions() { return Data().defs; }
