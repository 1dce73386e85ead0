// What a copy writes into its new volume's boot sector, on the volumes of
// the "mixed" machine, read back with minfo.
#include "enapi_test.h"

#include "core/kxhandle.h"
#include "engine/enapi_fixups.h"

namespace {

using namespace enapitest;

class CopyBoot : public PartOps {
protected:
    std::string Minfo(u32 start) const {
        return testsupport::run({"minfo", "-i", At(0, start, true), "::"}).out;
    }
    // Runs f with a handle on the partition at start.
    template <typename F>
    KXRESULT WithHandle(u32 start, F f) {
        u32 h = 0;
        EXPECT_EQ(kxLogOpen(At(0, start), &h), KX_OK);
        KXRESULT r = f(h);
        kxLogClose(h);
        return r;
    }
    void PatchSector0(u32 start, std::size_t at, std::vector<std::uint8_t> bytes) {
        auto s = Sector(0, start);
        std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
        testsupport::write_bytes(Image(0), std::uint64_t{start} * 512, s);
    }
};

TEST_F(CopyBoot, SerialGoesWhereTheSignatureSaysItIs) {
    struct Case {
        const char* name;
        u32 start;
        u8 kind;
    };
    const Case cases[] = {{"FAT12", G_START, FS_FAT}, {"FAT32", FAT32_START, FS_FAT32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithHandle(c.start, [&](u32 h) { return AssignSerialNumber(h, 0x12345678, c.kind, 0); }), KX_OK);
        EXPECT_NE(Minfo(c.start).find("serial number: 12345678"), std::string::npos) << Minfo(c.start);
        auto fsck = Fsck(0, c.start, At(0, c.start)->sectorCount);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

// Without the extended signature the bytes after it are boot code.
TEST_F(CopyBoot, OldStyleBootSectorKeepsItsCode) {
    PatchSector0(G_START, 38, {0x90});
    auto before = Sector(0, G_START);
    EXPECT_EQ(WithHandle(G_START, [](u32 h) { return AssignSerialNumber(h, 0x12345678, FS_FAT, 0); }), KX_OK);
    EXPECT_EQ(Sector(0, G_START), before);
}

TEST_F(CopyBoot, GeometryOnlyWhereAParameterBlockIs) {
    EXPECT_EQ(WithHandle(G_START, [](u32 h) { return SetBootGeometry(h, FS_FAT, 16, 32); }), KX_OK);
    std::string info = Minfo(G_START);
    EXPECT_NE(info.find("heads: 16"), std::string::npos) << info;
    EXPECT_NE(info.find("sectors per track: 32"), std::string::npos) << info;

    // A loader's first stage keeps its addresses at bytes 20 to 29.
    const u32 ext2 = 160713;
    PatchSector0(ext2, 0, {0xEB, 0x48, 0x90, 'L', 'I', 'L', 'O', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                           16, 17, 18, 19, 20, 21, 22, 23});
    auto before = Sector(0, ext2);
    EXPECT_EQ(WithHandle(ext2, [](u32 h) { return SetBootGeometry(h, FS_EXT2, 16, 32); }), KX_OK);
    EXPECT_EQ(WithHandle(ext2, [](u32 h) { return AssignSerialNumber(h, 0x12345678, FS_EXT2, 0); }), KX_OK);
    EXPECT_EQ(Sector(0, ext2), before);
}

}  // namespace
