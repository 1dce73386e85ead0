// The mapping-pair codec: a header byte with the sizes of the length and the
// offset field, then both fields little-endian and sign-extended.
#include <cstring>

#include "ntfs/ntfs_helpers.h"

u64 ntfsGetMappingElement(u32 size, const u8* bytes) {
    if (size == 0 || size > 8) return 0;
    u64 v = 0;
    // The highest byte goes in first, so bytes 34 12 give 0x1234.
    for (u32 i = size; i-- > 0;) v = (v << 8) | bytes[i];
    // A set top bit makes the field negative: the single byte 80 becomes 0xFFFFFFFFFFFFFF80. A
    // full eight-byte field carries its own sign, and shifting a u64 by 64 bits would be
    // undefined.
    if (size < 8 && (bytes[size - 1] & 0x80)) v |= ~u64{0} << (8 * size);
    return v;
}

u32 ntfsSetMappingElement(u64 value, u8* out) {
    u8 b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<u8>(value >> (8 * i));
    u32 count = 8;
    if (b[7] == 0x00 || b[7] == 0xFF) {
        u8 fill = b[7];
        int top = 7;
        while (top > 0 && b[top] == fill) --top;
        count = static_cast<u32>(top) + 1;
        bool signBit = (b[top] & 0x80) != 0;
        // The last byte kept must show the sign by itself. 128 needs 80 00, since 80 alone would
        // read back as -128, while -128 fits in the one byte 80.
        if (fill == 0x00 ? signBit : !signBit) ++count;
        if (count > 8) count = 8;
    }
    std::memcpy(out, b, count);
    return count;
}

// A null *next marks a failure; the returned 0 cannot, as it is also a valid offset. *offsetSize
// tells an omitted offset (0) from a stored zero.
u64 ntfsGetMappingPair(const u8* pair, const u8* end, const u8** next, u64* length, u32* offsetSize) {
    *next = nullptr;
    *length = 0;
    if (offsetSize) *offsetSize = 0;
    if (pair >= end) return 0;
    u32 lengthBytes = pair[0] & 0x0F, offsetBytes = pair[0] >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return 0;
    if (static_cast<u64>(end - pair) < 1u + lengthBytes + offsetBytes) return 0;
    *length = ntfsGetMappingElement(lengthBytes, pair + 1);
    u64 offset = ntfsGetMappingElement(offsetBytes, pair + 1 + lengthBytes);
    if (offsetSize) *offsetSize = offsetBytes;
    *next = pair + 1 + lengthBytes + offsetBytes;
    return offset;
}

const u8* ntfsSetMappingPair(u64 length, u64 distance, int omitZero, u32* size) {
    // One header byte and two fields of at most eight bytes. The buffer is shared by all calls, so
    // a result must be used or copied before the next one.
    static u8 pairBuffer[17];
    u32 lengthBytes = ntfsSetMappingElement(length, pairBuffer + 1);
    u32 offsetBytes = 0;
    // The element writer turns zero into one 00 byte, so leaving the field out has to be decided
    // here. Length 0x10 with distance 0x1234 gives 21 10 34 12.
    if (!(distance == 0 && omitZero)) offsetBytes = ntfsSetMappingElement(distance, pairBuffer + 1 + lengthBytes);
    pairBuffer[0] = static_cast<u8>((offsetBytes << 4) | lengthBytes);
    *size = 1 + lengthBytes + offsetBytes;
    return pairBuffer;
}
