#include <functional>

#include "engine/lilo.h"
#include "lilo_fixture_test.h"
#include "seconddisk_test.h"

namespace {

namespace fs = std::filesystem;
using namespace lilotest;
using seconddisk::CYL;
using testsupport::Part;

// Disk 1: ext2 "root" holding LILO's boot sector, a free cylinder, ext2
// "boot" of two cylinders holding LILO's files (the partition that moves),
// three free cylinders, a FAT partition and a free cylinder.
constexpr u32 ROOT = CYL, BOOT = 3 * CYL, BOOT_COUNT = 2 * CYL, FAT = 8 * CYL;

class Lilo : public entest::EngineTest {
protected:
    // A machine: "fat" with disk 1 of `layout`, its ext2 partitions made,
    // then `build` run over it; made once per name.
    void Use(const std::string& name, const seconddisk::Layout& layout,
             const std::function<void(const fs::path&)>& build) {
        CloseLibrary();
        static testsupport::TempDir dir;
        static std::map<std::string, fs::path> made;
        if (!made.count(name)) {
            fs::path m = testsupport::make_machine(dir.path() / name, "fat");
            seconddisk::WriteSecondDisk(m, layout);
            for (const Part& p : layout.primaries)
                if (p.type == 0x83)
                    MakeExt2(m / "disks" / "disk1.img", static_cast<u32>(p.start), static_cast<u32>(p.sectors),
                             dir.path() / "scratch");
            build(m / "disks" / "disk1.img");
            made[name] = m;
        }
        dir_ = tmp_.path() / "m";
        fs::remove_all(dir_);
        auto r = testsupport::run({"cp", "-r", "--sparse=always", made[name].string(), dir_.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::use_machine(dir_);
        cAt_ = ImageAt(0, 63);
        win32::ResetForTests();
        Open();
        heads_ = layout.heads;
    }
    void UseStandard(const std::string& name, const std::function<void(const fs::path&)>& build) {
        Use(name, {10, {Part{0x83, ROOT, CYL}, Part{0x83, BOOT, BOOT_COUNT}, Part{0x01, FAT, CYL}}, {}}, build);
    }

    fs::path Disk1() const { return Image(1); }
    Walker Walk() const { return Walker({{0, Image(0)}, {1, Image(1)}}, {heads_, 63}); }

    // The partition in MBR slot `slot` of disk 1 moved as a move leaves it:
    // its bytes at the new start, the entry changed, the library read again.
    partition_info_tag* Move(int slot, u32 from, u32 to, u32 count) {
        auto data = testsupport::read_bytes(Disk1(), u64{from} * 512, std::size_t{count} * 512);
        testsupport::write_bytes(Disk1(), u64{to} * 512, data);
        // What the new extent does not cover is cleared, so an address left
        // behind reads nothing of what it named.
        for (u64 s = from; s < u64{from} + count; ++s)
            if (s < to || s >= u64{to} + count) testsupport::write_bytes(Disk1(), s * 512, Bytes(512, 0));
        auto mbr = testsupport::read_bytes(Disk1(), 0, 512);
        for (int b = 0; b < 4; ++b) mbr[0x1BE + 16 * slot + 8 + b] = static_cast<std::uint8_t>(to >> (8 * b));
        testsupport::write_bytes(Disk1(), 0, mbr);
        seconddisk::WriteChs(Disk1(), 0, 0, heads_);
        CloseLibrary();
        Open();
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            if (p->startSector == to) return p;
        std::string seen;
        for (partition_info_tag* p = GetDi(1)->firstPi; p; p = p->next)
            seen += " " + std::to_string(p->startSector) + "+" + std::to_string(p->sectorCount) + "/" +
                    std::to_string(p->fsKind);
        ADD_FAILURE() << "nothing at " << to << ":" << seen << Trace();
        return nullptr;
    }
    Bytes Sectors(u32 at, u32 n = 1) const {
        return testsupport::read_bytes(Disk1(), u64{at} * 512, std::size_t{n} * 512);
    }

    u32 heads_ = 255;
};

// LILO's files at offsets into "boot" that lie in free ext2 blocks.
u32 In(u32 offset) { return BOOT + offset; }
Span L(u32 sector, std::uint8_t count = 1) { return Span{sector, count, 0x81, true}; }

Install Standard() {
    Install in;
    in.boot = ROOT;
    in.descr[0] = L(In(4000));
    in.descr[1] = L(In(4001));
    in.cmdline = L(In(4002));
    in.message = L(In(4003));
    in.secondary = {L(In(4004), 2), L(In(4010)),
                    // The old extent's last sector follows; the one after it does not.
                    L(BOOT + BOOT_COUNT - 1), L(BOOT + BOOT_COUNT),
                    // The same sector number on the first disk is another sector.
                    Span{In(4010), 1, 0x80, true, false}};
    // A kernel whose map fills two sectors and spills into a third.
    ImageDescr linux{"linux", {In(5000), In(5001), In(20000)}, {{}, {}, {L(In(24000), 2)}}, 0, {}, true};
    for (u32 i = 0; i < 101; ++i) linux.runs[0].push_back(L(In(6000 + 4 * i), i % 4 + 1));
    for (u32 i = 0; i < 101; ++i) linux.runs[1].push_back(L(In(8000 + i)));
    ImageDescr rescue{"rescue", {In(5002)}, {{L(In(9000), 3)}}, In(5003), {L(In(9100), 8), L(In(25000))}, true};
    in.images = {linux, rescue};
    return in;
}

// A greeting whose text happens to read like an address into the moved
// partition: it is text, and stays as it is.
void WriteStandard(const fs::path& img) {
    Write(img, Standard());
    Bytes text = Pattern(In(4003), "MSG");
    const Bytes like = Addr(L(In(7000)), {});
    std::copy(like.begin(), like.end(), text.begin() + 40);
    Put(img, In(4003), text);
}

TEST_F(Lilo, AddressesFollowTheMove) {
    UseStandard("standard", WriteStandard);
    const Walked before = Walk().Walk(ROOT, 1);
    ASSERT_TRUE(before.problems.empty());
    ASSERT_TRUE(before.checksumOk);
    ASSERT_EQ(before.leaves.size(), 2u + 5 + 101 + 101 + 1 + 1 + 2);
    const Bytes bootBefore = Sectors(ROOT);

    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();

    const Walked after = Walk().Walk(ROOT, 1);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_TRUE(after.checksumOk);
    EXPECT_EQ(after.leaves.size(), before.leaves.size());
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;

    const Bytes boot = Sectors(ROOT);
    for (std::size_t i = 0; i < 512; ++i)
        if (i < 20 || i >= 43 + 50) {
            EXPECT_EQ(boot[i], bootBefore[i]) << "byte " << i << " is no address";
        }
    int disk = 0;
    u32 sector = 0;
    ASSERT_TRUE(Walk().Decode(boot, 43 + 5 * 2, &disk, &sector));
    EXPECT_EQ(sector, 6 * CYL + BOOT_COUNT - 1);
    ASSERT_TRUE(Walk().Decode(boot, 43 + 5 * 3, &disk, &sector));
    EXPECT_EQ(sector, BOOT + BOOT_COUNT);
    ASSERT_TRUE(Walk().Decode(boot, 43 + 5 * 4, &disk, &sector));
    EXPECT_EQ(disk, 0);
    EXPECT_EQ(sector, In(4010));
    EXPECT_EQ(Fsck(Disk1(), 6 * CYL, BOOT_COUNT, tmp_.path() / "fsck").status, 0);
    EXPECT_EQ(Fsck(Disk1(), ROOT, CYL, tmp_.path() / "fsck").status, 0);
}

// Two images over one kernel share its maps; a move that lands inside the
// old extent must not move their addresses twice.
TEST_F(Lilo, SharedMapsOverlappingMoveArePatchedOnce) {
    UseStandard("shared", [](const fs::path& img) {
        Install in = Standard();
        in.images[1] = in.images[0];
        in.images[1].name = "linux-sos";
        Write(img, in);
    });
    const Walked before = Walk().Walk(ROOT, 1);
    partition_info_tag* moved = Move(1, BOOT, 2 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 2 * CYL), KX_OK) << Trace();
    const Walked after = Walk().Walk(ROOT, 1);
    EXPECT_TRUE(after.problems.empty());
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;
}

TEST_F(Lilo, DescriptorsOutsideExt2LeaveTheInstallationAlone) {
    UseStandard("outside", [](const fs::path& img) {
        Install in = Standard();
        in.descr[0] = L(FAT + 10000);
        in.descr[1] = L(FAT + 10001);
        Write(img, in);
    });
    const Bytes boot = Sectors(ROOT), descr = Sectors(FAT + 10000, 2), map = Sectors(In(5000));
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    EXPECT_EQ(Sectors(ROOT), boot);
    EXPECT_EQ(Sectors(FAT + 10000, 2), descr);
    EXPECT_EQ(Sectors(6 * CYL + 5000), map) << "the map is where the move put it, unchanged";
}

// Every sector of a run must be LILO's: descriptors that start in the last
// sector of "root" and reach past it are not.
TEST_F(Lilo, ARunReachingPastItsPartitionIsNotLilos) {
    UseStandard("pastend", [](const fs::path& img) {
        Install in = Standard();
        in.descr[0] = L(ROOT + CYL - 1, 2);
        in.descr[1] = Span{0, 0};
        Write(img, in);
    });
    const Bytes boot = Sectors(ROOT), descr = Sectors(ROOT + CYL - 1, 2);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    EXPECT_EQ(Sectors(ROOT), boot);
    EXPECT_EQ(Sectors(ROOT + CYL - 1, 2), descr);
}

TEST_F(Lilo, AMapOutsideEndsOnlyItsOwnChain) {
    UseStandard("badmap", [](const fs::path& img) {
        Install in = Standard();
        in.images[0].maps[1] = FAT + 10000;
        Write(img, in);
    });
    const Walked before = Walk().Walk(ROOT, 1);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    const Walked after = Walk().Walk(ROOT, 1);
    EXPECT_TRUE(after.checksumOk);
    EXPECT_EQ(after.leaves.at("linux map 0 run 5"), before.leaves.at("linux map 0 run 5"));
    EXPECT_EQ(after.leaves.at("rescue map 0 run 0"), before.leaves.at("rescue map 0 run 0"));
    EXPECT_EQ(after.leaves.at("rescue ramdisk 1"), before.leaves.at("rescue ramdisk 1"));
}

// Descriptors and maps outside the moved partition, data inside it: the
// maps change, the descriptors and their checksum do not.
TEST_F(Lilo, DescriptorsAreRewrittenOnlyWhenTheirOwnAddressesChange) {
    UseStandard("mapsinroot", [](const fs::path& img) {
        Install in = Standard();
        in.descr[0] = L(ROOT + 4000);
        in.descr[1] = L(ROOT + 4001);
        in.images[0].maps = {ROOT + 5000};
        in.images[0].runs = {{L(In(7000)), L(In(7001))}};
        in.images[1].maps = {ROOT + 5001};
        in.images[1].ramdiskMap = ROOT + 5002;
        Write(img, in);
    });
    const Walked before = Walk().Walk(ROOT, 1);
    const Bytes descr = Sectors(ROOT + 4000, 2), map = Sectors(ROOT + 5000);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    EXPECT_EQ(Sectors(ROOT + 4000, 2), descr);
    EXPECT_NE(Sectors(ROOT + 5000), map);
    const Walked after = Walk().Walk(ROOT, 1);
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;
}

TEST_F(Lilo, OnlyFirstStageBootSectorsArePatched) {
    UseStandard("stage2", [](const fs::path& img) {
        Install in = Standard();
        in.stage = 2;
        Write(img, in);
    });
    const Bytes boot = Sectors(ROOT), descr = Sectors(In(4000), 2);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    EXPECT_EQ(Sectors(ROOT), boot);
    EXPECT_EQ(Sectors(6 * CYL + 4000, 2), descr);
}

// Nineteen descriptors fit the two sectors; a twentieth would not.
TEST_F(Lilo, TwentiethDescriptorIsNotRead) {
    UseStandard("twenty", [](const fs::path& img) {
        Install in = Standard();
        in.images.clear();
        for (u32 i = 0; i < 20; ++i)
            in.images.push_back({"image" + std::to_string(i), {In(5000 + i)}, {{L(In(7000 + i))}}, 0, {}, true});
        Write(img, in);
    });
    const Walked before = Walk().Walk(ROOT, 1);
    ASSERT_EQ(before.leaves.count("image18 map 0 run 0"), 1u);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    ASSERT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_OK) << Trace();
    const Walked after = Walk().Walk(ROOT, 1);
    EXPECT_TRUE(after.checksumOk);
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;
}

TEST_F(Lilo, AWriteFailureIsReported) {
    UseStandard("standard", WriteStandard);
    partition_info_tag* moved = Move(1, BOOT, 6 * CYL, BOOT_COUNT);
    AddToIni("[faults]\ndisk1.write." + std::to_string(6 * CYL + 5001) + " = 29");
    CloseLibrary();
    Open();
    moved = kxFindPart(GetDi(1)->firstPi, 6 * CYL, 6 * CYL, FIND_PRIMARY);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(UpdateLiloAddr(moved, BOOT, 6 * CYL), KX_ERR_WRITE_FAULT);
}

// Cylinder 300 needs the upper cylinder bits; a disk of 16 heads puts it
// within 160 MB.
constexpr u32 H16 = 16 * 63;

TEST_F(Lilo, ChsAddressesKeepTheUpperCylinderBits) {
    const u32 root = 10 * H16, boot = 300 * H16, count = 20 * H16, to = 350 * H16;
    Use("chs", {400, {Part{0x83, root, 20 * H16}, Part{0x83, boot, count}}, {}, 16}, [=](const fs::path& img) {
        Geometry g{16, 63};
        auto C = [](u32 s, std::uint8_t n = 1) { return Span{s, n, 0x81, false}; };
        Install in;
        in.boot = root;
        in.descr[0] = C(boot + 4000);
        in.descr[1] = C(boot + 4001);
        ImageDescr im{"linux", {boot + 5000}, {{C(boot + 6000, 2), C(boot + 6100)}}, 0, {}, false};
        in.images = {im};
        Write(img, in, g);
    });
    const Walked before = Walk().Walk(root, 1);
    ASSERT_TRUE(before.problems.empty());
    partition_info_tag* moved = Move(1, boot, to, count);
    ASSERT_EQ(UpdateLiloAddr(moved, boot, to), KX_OK) << Trace();
    const Walked after = Walk().Walk(root, 1);
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;
    const Bytes b = Sectors(root);
    EXPECT_EQ(b[20] & 0xC0, 0x40) << "cylinder 354 has bit 8 set";
    EXPECT_EQ(b[21], (to + 4000) / H16 & 0xFF);
    EXPECT_EQ(b[22], 0x81);
}

// A move to past 8 GB: neither the linear nor the CHS form reaches there,
// and nothing is written.
TEST_F(Lilo, AddressesOutOfReachStopTheUpdateBeforeAnyWrite) {
    const u32 boot = 1000 * CYL, to = 1045 * CYL;
    for (bool linear : {true, false}) {
        const std::string name = linear ? "far-linear" : "far-chs";
        Use(name, {1050, {Part{0x83, ROOT, CYL}, Part{0x83, boot, CYL}}, {}}, [=](const fs::path& img) {
            auto R = [linear](u32 s, std::uint8_t n = 1) { return Span{s, n, 0x81, linear}; };
            Install in;
            in.boot = ROOT;
            in.descr[0] = R(ROOT + 4000);
            in.descr[1] = R(ROOT + 4001);
            in.cmdline = R(ROOT + 4002);
            in.images = {{"linux", {boot + 5000}, {{R(boot + 6000)}}, 0, {}, linear}};
            Write(img, in);
        });
        const Bytes boot0 = Sectors(ROOT), descr = Sectors(ROOT + 4000, 2);
        partition_info_tag* moved = Move(1, boot, to, CYL);
        const Bytes map = Sectors(to + 5000);
        EXPECT_EQ(UpdateLiloAddr(moved, boot, to), KX_ERR_LILO_OUT_OF_REACH) << name;
        EXPECT_EQ(Sectors(ROOT), boot0) << name;
        EXPECT_EQ(Sectors(ROOT + 4000, 2), descr) << name;
        EXPECT_EQ(Sectors(to + 5000), map) << name;
    }
}

}  // namespace

namespace {

void PutText(const fs::path& img, u32 sector, const std::string& text) {
    Bytes s(512, 0);
    std::copy(text.begin(), text.end(), s.begin());
    Put(img, sector, s);
}

void PutRoot(const fs::path& img, u32 sector, unsigned device) {
    Bytes s = Pattern(sector);
    s[508] = static_cast<std::uint8_t>(device);
    s[509] = static_cast<std::uint8_t>(device >> 8);
    Put(img, sector, s);
}

// Images over kernels of hda7 ("a", also listed as "c"), hda5 ("b"),
// hda6 ("d") and hda8 ("e", whose boot sector opens a run of four, as a
// compact map lists it); their command lines name more devices.
void RootDevices(const fs::path& img) {
    Install in = Standard();
    auto kernel = [](const char* name, u32 map, u32 data, std::uint8_t setup = 1) {
        return ImageDescr{name, {map}, {{L(data), L(data + 1), L(data + 2, setup)}}, 0, {}, true};
    };
    in.images = {kernel("a", In(5000), In(7000)), kernel("b", In(5001), In(7010)), kernel("c", In(5000), In(7000)),
                 kernel("d", In(5002), In(7020)), kernel("e", In(5003), In(7030), 4)};
    Write(img, in);
    PutText(img, In(7001), "BOOT_IMAGE=a root=0308 root=0345 root=08 root=0306 root=305");
    PutRoot(img, In(7002), 0x307);
    PutText(img, In(7011), "BOOT_IMAGE=b");
    PutRoot(img, In(7012), 0x33F);
    PutText(img, In(7021), "BOOT_IMAGE=d root=0306");
    PutRoot(img, In(7022), 0x306);
    PutRoot(img, In(7032), 0x308);
}

}  // namespace

TEST_F(Lilo, RootDevicesFollowLinuxNumbers) {
    struct Case {
        const char* name;
        int change;
        unsigned a, b, d, e;
        const char* aText;
        const char* dText;
    };
    // Partition 6 of the first disk: on deletion the numbers above it come
    // down and its own stays; a kernel listed twice moves once.
    for (const Case& c : {Case{"deleted", 4, 0x306, 0x33E, 0x306, 0x307,
                               "BOOT_IMAGE=a root=0307 root=0345 root=08 root=0306 root=305", "BOOT_IMAGE=d root=0306"},
                          Case{"created", 3, 0x308, 0x33F, 0x307, 0x309,
                               "BOOT_IMAGE=a root=0309 root=0345 root=08 root=0307 root=305", "BOOT_IMAGE=d root=0307"}}) {
        SCOPED_TRACE(c.name);
        UseStandard("rootdevices", RootDevices);
        partition_info_tag* root = kxFindPart(GetDi(1)->firstPi, ROOT, ROOT, FIND_PRIMARY);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(UpdateLiloDevNum(root, Sectors(ROOT).data(), 0, 6, c.change), KX_OK) << Trace();
        auto word = [this](u32 at) { Bytes s = Sectors(at); return unsigned{s[508]} | unsigned{s[509]} << 8; };
        auto text = [this](u32 at) {
            Bytes s = Sectors(at);
            return std::string(reinterpret_cast<const char*>(s.data()));
        };
        EXPECT_EQ(word(In(7002)), c.a);
        EXPECT_EQ(word(In(7012)), c.b) << "partition 63 has no number above it to go to";
        EXPECT_EQ(word(In(7022)), c.d);
        EXPECT_EQ(word(In(7032)), c.e) << "a boot sector at the head of a longer run";
        for (u32 k = 1; k < 4; ++k) EXPECT_EQ(Sectors(In(7032) + k), Pattern(In(7032) + k)) << "the rest of its run";
        EXPECT_EQ(text(In(7001)), c.aText);
        EXPECT_EQ(text(In(7021)), c.dText);
        Bytes rest = Sectors(In(7002));
        rest.resize(508);
        Bytes want = Pattern(In(7002));
        want.resize(508);
        EXPECT_EQ(rest, want) << "only the root word of the kernel's boot sector changes";
        EXPECT_EQ(UpdateLiloDevNum(root, Sectors(ROOT).data(), 4, 6, c.change), KX_OK);
        EXPECT_EQ(word(In(7002)), c.a) << "a fifth disk has no Linux name here";
    }
}
