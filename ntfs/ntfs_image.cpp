/*
 * Edits a record image in memory without a record object. The bytes-in-use field in the image is
 * the shared state: it bounds what moves, and Resize and Remove rewrite it last. After either,
 * pointers to later attributes are stale.
 */
#include "ntfs_image.h"

#include <cstring>

#include "core/kxle.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_layout.h"

namespace ntfsimage {

int Resize(u8* img, u32 imageSize, u8* h, u32 newLength) {
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    u32 old = kxGetLe32(h + AH_LENGTH);
    // Signed and 64-bit, so that shrinking gives a negative shift.
    s64 delta = s64{newLength} - old;
    if (delta > 0 && inUse + delta > imageSize) return NTFS_ATTR_DATA_NO_FIT;
    u8* tail = h + old;
    u8* end = img + inUse;
    std::memmove(tail + delta, tail, static_cast<std::size_t>(end - tail));
    // Clears the bytes given up at the end; growth instead clears the new room behind the old
    // attribute, after the tail has moved away.
    if (delta < 0) std::memset(end + delta, 0, static_cast<std::size_t>(-delta));
    else std::memset(tail, 0, static_cast<std::size_t>(delta));
    kxPutLe32(h + AH_LENGTH, newLength);
    kxPutLe32(img + FRS_BYTES_IN_USE, static_cast<u32>(inUse + delta));
    return KX_OK;
}

void Remove(u8* img, u8* h) {
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    u32 length = kxGetLe32(h + AH_LENGTH);
    u8* end = img + inUse;
    std::memmove(h, h + length, static_cast<std::size_t>(end - h - length));
    std::memset(end - length, 0, length);
    kxPutLe32(img + FRS_BYTES_IN_USE, inUse - length);
}

u32 PairRoom(const u8* img, u32 imageSize, const u8* h) {
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    u32 own = kxGetLe32(h + AH_LENGTH) - kxGetLe16(h + AH_PAIRS_OFFSET);
    // Tested first because the subtraction is unsigned.
    u32 free = imageSize > inUse + 8 ? imageSize - inUse - 8 : 0;
    return free + own;
}

u32 AttributeCount(const u8* img, u32 imageSize) {
    u32 n = 0;
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    for (u32 at = kxGetLe16(img + FRS_FIRST_ATTR); at + 8 <= inUse && at + 8 <= imageSize;) {
        if (kxGetLe32(img + at) == ATTR_END) break;
        u32 length = kxGetLe32(img + at + AH_LENGTH);
        // Also stops on a zero length, which would loop forever.
        if (length < AH_RESIDENT_SIZE) break;
        ++n;
        at += length;
    }
    return n;
}

}  // namespace ntfsimage
