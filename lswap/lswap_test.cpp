// The swap page: its size in pages, format, check, resize and move, judged
// by blkid and by the bytes of the page; a swap area of today's format is
// recognised and never written.
#include <gtest/gtest.h>

#include <cstring>

#include "core/kxhandle.h"
#include "engine/enapi.h"
#include "fat_test_disk.h"
#include "lswap/lswap.h"

namespace {

using fattest::Bytes;
namespace fs = std::filesystem;

constexpr std::uint32_t CYL = 255 * 63;

TEST(SwapPages, SizeInPages) {
    EXPECT_EQ(lswapSizeInPages(261503), 32687u);
    EXPECT_EQ(lswapSizeInPages(261504), 32688u);
    EXPECT_EQ(lswapSizeInPages(261505), 32688u);
    EXPECT_EQ(lswapSizeInPages(80), 10u);
    EXPECT_EQ(lswapSizeInPages(0xFFFFFFFFu), 32688u);
}

class Swap : public fattest::FatTestDisk {
protected:
    void TearDown() override {
        enUnlinkEngineCalls();
        fattest::FatTestDisk::TearDown();
    }
    partition_info_tag* OpenSwap(const std::string& faults = "") {
        partition_info_tag* pi = Open(faults);
        enLinkEngineCalls();
        return pi;
    }
    Bytes Page() { return testsupport::read_bytes(img, std::uint64_t{partStart} * 512, 4096); }
    void WritePage(const Bytes& page) { testsupport::write_bytes(img, std::uint64_t{partStart} * 512, page); }
    static bool Usable(const Bytes& page, std::uint32_t i) { return page[i / 8] & (1u << (i % 8)); }
    std::string Blkid() {
        return testsupport::run({testsupport::sbin("blkid"), "-p", "-O", std::to_string(std::uint64_t{partStart} * 512),
                                 img.string()})
            .out;
    }
    // A page as this engine writes it: pages 1 to pages - 1 usable.
    static Bytes OldPage(std::uint32_t pages) {
        Bytes page(4096, 0);
        for (std::uint32_t i = 1; i < pages; ++i) page[i / 8] = static_cast<std::uint8_t>(page[i / 8] | (1u << (i % 8)));
        std::memcpy(page.data() + 4086, "SWAP-SPACE", 10);
        return page;
    }
    // mkswap's page, copied to the partition.
    void Mkswap() {
        const fs::path area = tmp.path() / "swap.area";
        {
            std::ofstream f(area, std::ios::binary);
            f.seekp(std::streamoff{partSectors} * 512 - 1);
            f.put('\0');
        }
        auto r = testsupport::run({testsupport::sbin("mkswap"), "-q", area.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        WritePage(testsupport::read_bytes(area, 0, 4096));
    }
    KXRESULT Locked(partition_info_tag* pi, KXRESULT (*op)(partition_info_tag*, u32), u32 arg) {
        const std::uint32_t h = Handle(pi);
        EXPECT_EQ(kxLogLock(h), KX_OK);
        const KXRESULT r = op(pi, arg);
        kxLogUnlock(h, 0);
        kxLogClose(h);
        return r;
    }
};

TEST_F(Swap, FormatOfEightyAndSeventyNineSectors) {
    MakeDisk(CYL - 63, 0x82);
    partition_info_tag* pi = OpenSwap();
    ASSERT_NE(pi, nullptr);
    const std::uint32_t count = pi->sectorCount;
    pi->sectorCount = 79;
    EXPECT_EQ(lswapFormat(pi, nullptr, 0), LSWAP_ERR_TOO_SMALL);
    EXPECT_EQ(Page(), Bytes(4096, 0));
    pi->sectorCount = 80;
    ASSERT_EQ(lswapFormat(pi, nullptr, 0), KX_OK);
    EXPECT_EQ(Page(), OldPage(10)) << "pages 1 to 9";
    pi->sectorCount = count;
    const std::string id = Blkid();
    EXPECT_NE(id.find("TYPE=\"swap\""), std::string::npos) << id;
    EXPECT_NE(id.find("VERSION=\"0\""), std::string::npos) << id;
}

TEST_F(Swap, FormatThroughTheEngineWithItsTest) {
    MakeDisk(2 * CYL - 63, 0x83);
    // Sector 17 lies in page 2.
    partition_info_tag* pi = OpenSwap("disk1.read." + std::to_string(63 + 17) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(enFormat(pi, FS_LINUX_SWAP, nullptr, 1), KX_OK);
    EXPECT_EQ(pi->fsKind, FS_LINUX_SWAP);
    EXPECT_EQ(pi->type, 0x82);
    Bytes want = OldPage(pi->sectorCount / 8);
    want[0] = static_cast<std::uint8_t>(want[0] & ~(1u << 2));
    EXPECT_EQ(Page(), want);
    EXPECT_NE(Blkid().find("TYPE=\"swap\""), std::string::npos);
    lswap_info_tag info{};
    ASSERT_EQ(lswapCheck(pi, &info), KX_OK);
    EXPECT_EQ(info.usedSectors, 8u);
    EXPECT_EQ(info.badSectors, 8u);
    EXPECT_EQ(info.freeSectors, pi->sectorCount - 16);
    fs_info_tag all{};
    ASSERT_EQ(enInfo(pi, &all), KX_OK);
    EXPECT_EQ(all.kind, INFO_LINUX_SWAP);
    EXPECT_EQ(all.lswap.badSectors, 8u);
    EXPECT_EQ(all.lswap.head.firstSector, 63u);
}

TEST_F(Swap, BadSectorsPastTheMapAreIgnored) {
    MakeDisk(CYL - 63, 0x82);
    partition_info_tag* pi = OpenSwap();
    ASSERT_NE(pi, nullptr);
    LSWAP_VOLUME vol(pi);
    ASSERT_EQ(vol.Init(1), KX_OK);
    BAD_SECT_LIST list;
    ASSERT_EQ(list.AddSectToList(17), 0);
    ASSERT_EQ(list.AddSectToList(261504), 0);
    ASSERT_EQ(list.AddSectToList(300000), 0);
    ASSERT_EQ(vol.AddBadSectors(&list), KX_OK);
    EXPECT_FALSE(vol.Page()->IsSet(2));
    EXPECT_TRUE(vol.Page()->IsSet(3));
    EXPECT_TRUE(vol.Page()->IsSet(32687) || vol.PageCount() <= 32687);
    vol.ClearDirty();
}

struct PageCase {
    const char* name;
    void (*spoil)(Bytes& page);
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class SpoiltPage : public Swap, public ::testing::WithParamInterface<PageCase> {};

TEST_P(SpoiltPage, CheckFindsIt) {
    MakeDisk(CYL - 63, 0x82);
    Bytes page = OldPage((CYL - 63) / 8);
    GetParam().spoil(page);
    WritePage(page);
    partition_info_tag* pi = OpenSwap();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(lswapCheck(pi, nullptr), LSWAP_ERR_BAD_PAGE);
}

INSTANTIATE_TEST_SUITE_P(
    Swap, SpoiltPage,
    ::testing::Values(PageCase{"FirstPageUsable", [](Bytes& p) { p[0] |= 1; }},
                      PageCase{"SignatureChanged", [](Bytes& p) { p[4095] = 'X'; }},
                      PageCase{"PageBeyondTheArea", [](Bytes& p) { p[32000 / 8] |= 1; }}),
    [](const auto& p) { return std::string(p.param.name); });

// Today's format is swap too, and every change of it is refused without a
// byte written: taken for the old map it would lose its header.
TEST_F(Swap, TodaysFormatIsRecognisedAndRefused) {
    MakeDisk(CYL - 63, 0x82);
    Mkswap();
    if (HasFatalFailure()) return;
    const Bytes before = Page();
    partition_info_tag* pi = OpenSwap();
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->fsKind, FS_LINUX_SWAP);
    EXPECT_EQ(lswapCheck(pi, nullptr), LSWAP_ERR_NEW_FORMAT);
    EXPECT_EQ(Locked(pi, [](partition_info_tag* p, u32 s) { return lswapResize(p, s, 0); }, CYL / 2),
              LSWAP_ERR_NEW_FORMAT);
    EXPECT_EQ(pi->sectorCount, CYL - 63);
    lswap_info_tag info{};
    EXPECT_EQ(GetLswapInfo(pi, &info), LSWAP_ERR_NEW_FORMAT);
    LSWAP_VOLUME vol(pi);
    EXPECT_EQ(vol.Init(), static_cast<int>(LSWAP_ERR_NEW_FORMAT));
    EXPECT_EQ(Page(), before);
}

// A shrink from 100 pages to 50 gives up pages 50 to 99 on disk before the
// entry gives up their sectors.
TEST_F(Swap, ShrinkWritesThePageFirst) {
    MakeDisk(CYL - 63, 0x82);
    WritePage(OldPage(100));
    partition_info_tag* pi = OpenSwap();
    ASSERT_NE(pi, nullptr);
    pi->sectorCount = 800;  // 100 pages, as the page says
    ASSERT_EQ(Locked(pi, [](partition_info_tag* p, u32 s) { return lswapResize(p, s, 0); }, 400), KX_OK);
    EXPECT_EQ(Page(), OldPage(50));
    EXPECT_EQ(pi->sectorCount, 400u);
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
    EXPECT_NE(sf.out.find("size=         400"), std::string::npos) << sf.out;
}

TEST_F(Swap, AShrinkWhosePageCannotBeWrittenKeepsTheEntry) {
    MakeDisk(CYL - 63, 0x82);
    WritePage(OldPage((CYL - 63) / 8));
    partition_info_tag* pi = OpenSwap("disk1.write.65 = 29\n");
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(Locked(pi, [](partition_info_tag* p, u32 s) { return lswapResize(p, s, 0); }, 4000), KX_OK);
    EXPECT_EQ(pi->sectorCount, CYL - 63);
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
    EXPECT_NE(sf.out.find("size=       " + std::to_string(CYL - 63)), std::string::npos) << sf.out;
}

TEST_F(Swap, GrowMarksTheAddedPagesAndTestsThem) {
    MakeDisk(CYL - 63, 0x82);
    fs::resize_file(img, std::uint64_t{3} * CYL * 512);
    WritePage(OldPage((CYL - 63) / 8));
    const std::uint32_t bad = 63 + CYL + 100;  // a sector the grow adds
    partition_info_tag* pi = OpenSwap("disk1.read." + std::to_string(bad) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(Locked(pi, [](partition_info_tag* p, u32 s) { return lswapResize(p, s, 1); }, 2 * CYL - 63), KX_OK);
    EXPECT_EQ(pi->sectorCount, 2 * CYL - 63);
    Bytes want = OldPage((2 * CYL - 63) / 8);
    const std::uint32_t page = (bad - 63) / 8;
    want[page / 8] = static_cast<std::uint8_t>(want[page / 8] & ~(1u << (page % 8)));
    EXPECT_EQ(Page(), want);
    EXPECT_EQ(lswapCheck(pi, nullptr), KX_OK);
}

// A grow cut after the entry: the page, written last, lists the old area's
// pages or, torn, some of the added ones too, never a page past the grown
// entry; a page written first would list pages of an entry never grown.
TEST_F(Swap, AGrowCutInItsPageKeepsTheAreaInsideTheEntry) {
    MakeDisk(CYL - 63, 0x82);
    fs::resize_file(img, std::uint64_t{3} * CYL * 512);
    const std::uint32_t oldPages = (CYL - 63) / 8, newSize = 2 * CYL - 63;
    WritePage(OldPage(oldPages));
    // The page's third sector: its first two, with the map, are written.
    partition_info_tag* pi = OpenSwap("disk1.write.65 = 29\n");
    ASSERT_NE(pi, nullptr);
    EXPECT_NE(Locked(pi, [](partition_info_tag* p, u32 s) { return lswapResize(p, s, 0); }, newSize), KX_OK);
    auto sf = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
    EXPECT_NE(sf.out.find("size=       " + std::to_string(newSize)), std::string::npos) << sf.out;
    const Bytes page = Page();
    for (std::uint32_t i = 1; i < oldPages; ++i) ASSERT_TRUE(Usable(page, i)) << "old page " << i;
    for (std::uint32_t i = lswapSizeInPages(newSize); i < 4086 * 8; ++i) ASSERT_FALSE(Usable(page, i)) << "page " << i;
    EXPECT_EQ(std::string(page.begin() + 4086, page.end()), "SWAP-SPACE");
    EXPECT_NE(Blkid().find("TYPE=\"swap\""), std::string::npos) << Blkid();
    EXPECT_EQ(lswapCheck(pi, nullptr), KX_OK);
}

// A move up by two pages over the area's own sectors read-tests the part
// the target shares with it once a page there is unusable: the target's
// offset is counted in pages of the map.
TEST_F(Swap, AMoveOverItselfTestsTheSharedPart) {
    MakeDisk(CYL - 63, 0x82);
    // Whole pages, so no sector past the last page is left to test.
    constexpr std::uint32_t SECTORS = 16000;
    Bytes page = OldPage(SECTORS / 8);
    page[0] = static_cast<std::uint8_t>(page[0] & ~(1u << 5));  // page 5: sectors 40 to 47
    WritePage(page);
    const std::uint32_t bad = 63 + 1000;
    partition_info_tag* pi = OpenSwap("disk1.read." + std::to_string(bad) + " = 23\n");
    ASSERT_NE(pi, nullptr);
    pi->sectorCount = SECTORS;
    LSWAP_VOLUME vol(pi);
    ASSERT_EQ(vol.Init(), KX_OK);
    partition_info_tag target = *pi;
    target.startSector = pi->startSector + 16;
    target.volume = nullptr;
    BAD_SECT_LIST list;
    STATE_MAP* map = nullptr;
    u32 perUnit = 0, units = 0;
    ASSERT_EQ(vol.BeginMove(&map, &list, &target, &perUnit, &units), KX_OK);
    EXPECT_EQ(perUnit, 8u);
    EXPECT_EQ(units, SECTORS / 8);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetSetCount(0, units - 1, units), 1u) << "only the signature page holds data";
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0], bad) << "disk sectors, as the move lists them";
}

}  // namespace
