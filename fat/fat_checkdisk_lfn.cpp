// Long names gathered from their entries in front of a short entry, in code
// page 850; and the path of the walk built entry by entry.
#include <cstring>

#include "fat/fat_checkdisk.h"

namespace {

// One entry holds 13 characters, so 20 parts give 260, and the extra byte keeps the gathered name
// ended by a zero even when the last part is full.
constexpr u32 LFN_CHARS = 13;
constexpr u32 LFN_MAX_PARTS = 20;
constexpr u32 LFN_BUFFER = LFN_CHARS * LFN_MAX_PARTS + 1;
constexpr u8 LFN_LAST = 0x40;

// Latin-1 0xA0..0xFF in code page 850.
constexpr u8 kLatin1To850[96] = {
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};

// Byte offsets of the 13 two-byte characters in an entry. The gaps step over the attribute, type
// and checksum bytes at 11 to 13 and the cluster field at 26.
constexpr u32 kCharOffsets[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// One gathering at a time, shared by the functions below. expected holds the number of the part
// read last, so it counts down to 1.
struct LfnState {
    u8 state = LFN_NONE;
    u8 expected = 0;
    u8 checksum = 0;
    char name[LFN_BUFFER] = {};
} gLfn;

// Bytes with no printable place, such as 0x7F to 0x9F, become an underscore. 0xE9 takes table
// index 73 and gives 0x82.
u8 To850(u8 c) {
    if ((c >= 0x20 && c <= 0x7E) || c == 0 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D) return c;
    if (c >= 0xA0) return kLatin1To850[c - 0xA0];
    return '_';
}

// Only the state is dropped; the old text stays in the buffer, so GatheredLfn means something only
// right after LFN_COMPLETE.
u8 Fail() {
    gLfn.state = LFN_NONE;
    return LFN_NONE;
}

}  // namespace

void ResetLfn() { gLfn.state = LFN_NONE; }
const char* GatheredLfn() { return gLfn.name; }

u8 LfnChksum(const u8* n) {
    u8 sum = 0;
    // The sum is rotated right by one bit before each byte is added, so the order of the bytes
    // counts.
    for (u32 i = 0; i < FAT_NAME_LEN; ++i) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + n[i]);
    return sum;
}

// Parts come highest number first, directly before their short entry. A three-part name arrives as
// 0x43, 0x02, 0x01 and then the short entry, which completes it.
u8 GatherLfn(const FAT_DIRENTRY* e) {
    const u8* raw = reinterpret_cast<const u8*>(e);
    if (!e->IsLfn()) {
        if (gLfn.state != LFN_GATHERING) return Fail();
        // A name that lacks its first part is no name.
        if (gLfn.expected != 1 || LfnChksum(e->name) != gLfn.checksum) return Fail();
        gLfn.state = LFN_COMPLETE;
        return LFN_COMPLETE;
    }
    const u8 number = raw[0] & static_cast<u8>(~LFN_LAST);
    const bool last = raw[0] & LFN_LAST;
    if (last) {
        gLfn.checksum = raw[13];
        gLfn.expected = number;
        std::memset(gLfn.name, 0, sizeof gLfn.name);
    } else {
        // After part 3 only part 2 is accepted; a gap, a repeat or a part without its start drops
        // the name.
        if (gLfn.state != LFN_GATHERING || number + 1 != gLfn.expected) return Fail();
        gLfn.expected = number;
    }
    // The range check must come before the pointer below is formed, as number indexes the buffer:
    // part 20 fills bytes 247 to 259.
    if (number < 1 || number > LFN_MAX_PARTS || raw[12] != 0 || raw[13] != gLfn.checksum) return Fail();
    char* out = gLfn.name + (number - 1) * LFN_CHARS;
    for (u32 i = 0; i < LFN_CHARS; ++i) {
        const u16 ch = static_cast<u16>(raw[kCharOffsets[i]] | (raw[kCharOffsets[i] + 1] << 8));
        // Only the part flagged as last may end early; a zero in an earlier one would cut the name
        // in the middle.
        if (ch == 0) {
            if (!last) return Fail();
            break;  // the padding after the end is not a name
        }
        if (ch > 0xFF) return Fail();
        out[i] = static_cast<char>(To850(static_cast<u8>(ch)));
    }
    gLfn.state = LFN_GATHERING;
    return LFN_GATHERING;
}

namespace {

bool Append(char* path, u32 size, u32* len, const char* text, u32 n) {
    // The sum is taken in 64 bits so that it cannot wrap, and the 1 is for the closing zero:
    // length 5 plus 3 characters needs a size of 9.
    if (u64{*len} + n + 1 > size) return false;
    std::memcpy(path + *len, text, n);
    *len += n;
    path[*len] = 0;
    return true;
}

u32 Trimmed(const u8* s, u32 n) {
    while (n && s[n - 1] == ' ') --n;
    return n;
}

}  // namespace

// Adds "\A.TXT" for "A       TXT" and "\DIR" for a name without extension. If any piece does not
// fit, the path is cut back to its old length.
bool AddPath(char* path, u32 size, u32* len, const FAT_DIRENTRY* e) {
    const u32 start = *len;
    const u32 base = Trimmed(e->name, 8), ext = Trimmed(e->name + 8, 3);
    // A path that already ends in a backslash, such as the bare root, gets no second one.
    bool ok = (start && path[start - 1] == '\\') || Append(path, size, len, "\\", 1);
    ok = ok && Append(path, size, len, reinterpret_cast<const char*>(e->name), base);
    if (ok && ext) ok = Append(path, size, len, ".", 1) && Append(path, size, len, reinterpret_cast<const char*>(e->name + 8), ext);
    if (!ok) {
        *len = start;
        path[start] = 0;
    }
    return ok;
}

bool AddLfnPath(char* path, u32 size, u32* len, const char* name) {
    const u32 start = *len;
    bool ok = (start && path[start - 1] == '\\') || Append(path, size, len, "\\", 1);
    ok = ok && Append(path, size, len, name, static_cast<u32>(std::strlen(name)));
    if (!ok) {
        *len = start;
        path[start] = 0;
    }
    return ok;
}
