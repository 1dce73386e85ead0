// Partition copies on the "mixed" machine, with a blank third disk of
// another geometry: tables read with sfdisk, files with mtools, volumes
// checked with fsck.fat.
#include "enapi_test.h"

#include <map>

#include "core/kxle.h"
#include "enapi_copypart.h"
#include "engine/enapi_fixups.h"

namespace {

using namespace enapitest;

constexpr u32 EXT_START = 64260;
constexpr u32 EXT2_START = 160713;
// Disk 2: 400 cylinders of 64 heads and 32 sectors.
constexpr u32 D2_HEADS = 64;
constexpr u32 D2_SPT = 32;
constexpr u32 D2_CYL = D2_HEADS * D2_SPT;

class PartCopy : public PartOps {
protected:
    // A blank disk 2 of `cylinders` x heads x sectors joins the machine.
    void AddBlankDisk(u32 cylinders, u32 heads, u32 spt) {
        CloseLibrary();
        testsupport::make_image(dir_ / "disks" / "disk2.img", u64{cylinders} * heads * spt * 512);
        AddToIni("[disk2]\npath = disks/disk2.img\nmedia = fixed\ngeometry = " + std::to_string(cylinders) + "," +
                 std::to_string(heads) + "," + std::to_string(spt) + "\nbios = 0x82");
        Open();
    }
    // Files of several sizes in the root and a directory of the volume.
    void Fill(int disk, u32 start) {
        CloseLibrary();
        auto md = testsupport::run({"mmd", "-i", At(disk, start, true), "::/COPYTEST"});
        ASSERT_EQ(md.status, 0) << md.out;
        std::string big;
        for (int i = 0; i < 30000; ++i) big += static_cast<char>('A' + (i * 7 + start) % 26);
        Put(disk, start, "/COPYTEST/BIG.DAT", big);
        Put(disk, start, "/COPYTEST/SMALL.TXT", "small file " + std::to_string(start));
        Put(disk, start, "/ROOT.TXT", std::string(5000, 'r'));
        Open();
    }
    // Every file of the volume as mcopy reads it, by path.
    std::map<std::string, std::string> Files(int disk, u32 start) const {
        auto out = tmp_.path() / ("tree" + std::to_string(disk) + "_" + std::to_string(start));
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        auto r = testsupport::run({"mcopy", "-s", "-n", "-i", At(disk, start, true), "::*", out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        std::map<std::string, std::string> files;
        for (auto& e : std::filesystem::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            auto bytes = testsupport::read_file(e.path());
            files[std::filesystem::relative(e.path(), out).string()] = std::string(bytes.begin(), bytes.end());
        }
        return files;
    }
    std::string ImageHash(int disk) const {
        auto r = testsupport::run({"sha256sum", Image(disk).string()});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out.substr(0, 64);
    }
    partition_info_tag* Extended(int disk) {
        for (partition_info_tag* p = GetDi(disk)->firstPi; p; p = p->next)
            if (p->fsKind == FS_EXTENDED) return p;
        return nullptr;
    }
};

// Nothing is written when the copy cannot go where it was asked to.
TEST_F(PartCopy, RefusalsWriteNothing) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    const auto h0 = ImageHash(0), h1 = ImageHash(1);
    // The FAT32 logical drive is five cylinders; the gap is one.
    EXPECT_EQ(enCopyPartition(At(0, FAT32_START), FreeAt(0, FREE0_START), 0, 0, '*'), KX_ERR_COPY_NO_ROOM);
    EXPECT_NE(Trace().find("Free space is too small to copy the partition"), std::string::npos);
    // Disk 1 has an extended partition, disk 0 is the source's own.
    EXPECT_EQ(enCopyPartition(Extended(0), FreeAt(1, 48195), 0, 0, '*'), KX_ERR_COPY_SECOND_EXTENDED);
    EXPECT_EQ(enCopyPartition(Extended(0), FreeAt(0, FREE0_START), 0, 0, '*'), KX_ERR_COPY_SECOND_EXTENDED);
    EXPECT_NE(Trace().find("Attempted to create a second extended partition"), std::string::npos);
    EXPECT_EQ(ImageHash(0), h0);
    EXPECT_EQ(ImageHash(1), h1);
    EXPECT_EQ(Sector(2, 0), std::vector<std::uint8_t>(512, 0));
}

// A copy cut short by a failing write goes again; the source is untouched.
TEST_F(PartCopy, FailedCopyLeavesNoEntry) {
    Reopen("[faults]\ndisk0.write." + std::to_string(FREE0_START + 100) + " = 29");
    const auto before = Table(0);
    const auto source = testsupport::read_bytes(Image(0), u64{G_START} * 512, std::size_t{G_COUNT} * 512);
    EXPECT_NE(enCopyPartition(At(0, G_START), FreeAt(0, FREE0_START), 0, 0, '*'), KX_OK);
    EXPECT_EQ(Table(0).size(), before.size());
    EXPECT_EQ(Entry(0, FREE0_START).size, 0u);
    EXPECT_EQ(testsupport::read_bytes(Image(0), u64{G_START} * 512, std::size_t{G_COUNT} * 512), source);
    partition_info_tag* gap = FreeAt(0, FREE0_START);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->startSector, FREE0_START);
    EXPECT_EQ(gap->sectorCount, CYL);
}

// An extended partition's copy is an empty one of the same size.
TEST_F(PartCopy, ExtendedBecomesAnEmptyOne) {
    AddBlankDisk(400, D2_HEADS, D2_SPT);
    partition_info_tag* ext = Extended(0);
    ASSERT_NE(ext, nullptr);
    const u32 count = ext->sectorCount;
    ASSERT_EQ(enCopyPartition(ext, FreeAt(2, 0), 0, 0, '*'), KX_OK) << Trace();
    auto table = Table(2);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, D2_SPT);
    EXPECT_EQ(table[0].size, count);
    EXPECT_EQ(table[0].type, 0x05u);
    partition_info_tag* copy = Extended(2);
    ASSERT_NE(copy, nullptr);
    for (partition_info_tag* p = copy->next; p; p = p->next) EXPECT_FALSE(kxIsLogical(p) && !kxIsFree(p) && !kxIsLink(p));
}

}  // namespace
