/*
 * Checks the address conversions against tables of worked values, most of them on the common
 * 255/63 geometry. Each table row is run through the function under a trace message, so that a
 * failure names its row. Together the tables cover both directions, the limit at cylinder 1023 and
 * the addresses that carry no usable position.
 */
#include "disklib/kxchs.h"
#include "disklib/kxsystem.h"

#include <gtest/gtest.h>

namespace {

struct Geometry {
    u32 heads, spt;
};

KXDrive* drive(Geometry g) {
    // One static drive serves every call: the geometry is overwritten and the same pointer comes
    // back, so a result is good only until the next call.
    static KXDrive d;
    d.cylinders = 1024;
    d.heads = g.heads;
    d.sectorsPerTrack = g.spt;
    return &d;
}

TEST(EditorChs, LbaToChs) {
    struct Case {
        Geometry g;
        u32 lba, c, h, s;
    };
    // 255 heads of 63 sectors make 16065 sectors a cylinder, so 16064 is the last of cylinder 0.
    // 0xFFFFFFFF is track 68174084 with 3 left over: sector 4, and the track splits into cylinder
    // 267349, head 89.
    const Case cases[] = {
        {{255, 63}, 0, 0, 0, 1},
        {{255, 63}, 63, 0, 1, 1},
        {{255, 63}, 16064, 0, 254, 63},
        {{255, 63}, 16065, 1, 0, 1},
        {{255, 63}, 16450560, 1024, 0, 1},  // not cut to 10 bits
        {{16, 63}, 1008, 1, 0, 1},
        {{255, 63}, 0xFFFFFFFFu, 267349, 89, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.lba << " on " << k.g.heads << "/" << k.g.spt);
        u32 c, h, s;
        LbaToChs(drive(k.g), k.lba, &c, &h, &s);
        EXPECT_EQ(c, k.c);
        EXPECT_EQ(h, k.h);
        EXPECT_EQ(s, k.s);
    }
}

// 768 * 16065 + 2 * 63 + 4 is cylinder 768, head 2, sector 5, and 5 | 0xC0 gives the 0xC5.
TEST(EditorChs, PackedAddressesRoundTrip) {
    struct Case {
        u32 lba;
        u8 bytes[3];
    };
    // 255/63: cylinder 768 has bits 8-9 set, beyond 1023 the cylinder stays 1023.
    const Case cases[] = {
        {63, {1, 0x01, 0x00}},
        {768 * 16065 + 2 * 63 + 4, {2, 0xC5, 0x00}},
        {1023 * 16065 + 16064, {254, 0xFF, 0xFF}},
        {1500 * 16065, {0, 0xC1, 0xFF}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lba);
        // The filling shows up if a byte is left unwritten or old bits survive in one.
        u8 chs[3] = {0xAA, 0xAA, 0xAA};
        LbaToChsBytes(drive({255, 63}), k.lba, chs);
        EXPECT_EQ(chs[0], k.bytes[0]);
        EXPECT_EQ(chs[1], k.bytes[1]);
        EXPECT_EQ(chs[2], k.bytes[2]);
        // From cylinder 1024 on the packed cylinder no longer tells the sector, so only lower ones
        // come back.
        if (k.lba < 1024u * 16065) {
            EXPECT_EQ(ChsToLba(drive({255, 63}), chs), k.lba);
        }
    }
}

TEST(EditorChs, SetChsCylinderKeepsTheSectorBits) {
    struct Case {
        u32 cylinder;
        u8 byte1, byte2;
    };
    // 256 >> 2 is 0x40, which joins 0x3F to give 0x7F.
    const Case cases[] = {{0, 0x3F, 0x00}, {255, 0x3F, 0xFF}, {256, 0x7F, 0x00}, {1023, 0xFF, 0xFF},
                          {1024, 0xFF, 0xFF}, {1500, 0xFF, 0xFF}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cylinder);
        u8 chs[3] = {7, 0x3F, 0x55};  // sector 63, cylinder bits 8-9 clear
        SetChsCylinder(chs, k.cylinder);
        EXPECT_EQ(chs[0], 7);
        EXPECT_EQ(chs[1], k.byte1);
        EXPECT_EQ(chs[2], k.byte2);
        EXPECT_EQ(ChsSector(chs), 63u);
    }
}

TEST(EditorChs, ChsToLbaUsesTheHighCylinderBits) {
    // The top bits of 0x85 are worth 0x200; dropping them would leave cylinder 0x10.
    const u8 chs[3] = {3, 0x85, 0x10};  // cylinder 0x210, head 3, sector 5
    EXPECT_EQ(ChsCylinder(chs), 0x210u);
    EXPECT_EQ(ChsToLba(drive({16, 63}), chs), (0x210u * 16 + 3) * 63 + 4);
}

TEST(EditorChs, RangesOverlap) {
    struct Case {
        u64 a, b, c, d;
        bool overlap;
    };
    // Ranges are half-open: the end of one may equal the start of the other.
    const Case cases[] = {
        {0, 10, 10, 20, false},  // adjacent
        {10, 20, 0, 10, false},
        {0, 10, 20, 30, false},
        {0, 10, 5, 15, true},
        {5, 15, 0, 10, true},
        {0, 100, 10, 20, true},  // containment, both ways
        {10, 20, 0, 100, true},
        {0, 10, 0, 10, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "[" << k.a << "," << k.b << ") [" << k.c << "," << k.d << ")");
        EXPECT_EQ(RangesOverlap(k.a, k.b, k.c, k.d), k.overlap);
    }
}

TEST(EditorChs, UnverifiableAddresses) {
    struct Case {
        Geometry g;
        u8 chs[3];
        u8 type;
        bool unverifiable;
    };
    // 0xC1, 0xFE is 768 + 254, cylinder 1022, sector 1.
    const Case cases[] = {
        {{128, 63}, {127, 0xFF, 0xFF}, 0x06, true},   // 1023 / last head / last sector
        {{128, 63}, {126, 0xFF, 0xFF}, 0x06, false},
        {{128, 63}, {255, 0xFF, 0xFF}, 0x06, true},   // 1023/255/63 on any geometry
        {{255, 63}, {0, 0xC1, 0xFE}, 0x65, true},     // cylinder 1022 of type 0x65
        {{255, 63}, {0, 0xC1, 0xFE}, 0x06, false},
        {{255, 63}, {1, 1, 0}, 0x0C, true},            // addressed by LBA
        {{255, 63}, {1, 1, 0}, 0x0E, true},
        {{255, 63}, {1, 1, 0}, 0x0F, true},
        {{255, 63}, {1, 1, 0}, 0x1C, true},
        {{255, 63}, {1, 1, 0}, 0x1E, true},
        {{255, 63}, {1, 1, 0}, 0x0B, false},
    };
    for (const Case& k : cases) {
        // The casts print numbers; a byte would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(k.chs[0]) << " " << int(k.chs[1]) << " " << int(k.chs[2]) << " type "
                                        << int(k.type));
        EXPECT_EQ(IsChsUnverifiable(drive(k.g), k.chs, k.type), k.unverifiable);
    }
}

}  // namespace
