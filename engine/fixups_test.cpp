// Creating and deleting partitions of the "mixed" machine with boot.ini on C:
// (read back with mtools) and LILO in the ext2 logical drive (hda6).
#include "core/kxfile.h"
#include "core/kxhandle.h"
#include "engine/bootfiles.h"
#include "engine/enapi_fixups.h"
#include "engine/lilo.h"
#include "enapi_test.h"
#include "lilo_fixture_test.h"
#include "ntfs/ntfs_format.h"
#include "seconddisk_test.h"

namespace {

using namespace enapitest;
namespace fs = std::filesystem;
using lilotest::Bytes;
using lilotest::Span;

constexpr u32 LINUX = 160713, LINUX_COUNT = 16002;
constexpr u32 NEW_LOGICAL = LOGICAL_FREE_START + 63;

std::string Arc(int partition, const char* rest = "\\WINNT=\"NT\"") {
    return "multi(0)disk(0)rdisk(0)partition(" + std::to_string(partition) + ")" + rest;
}

std::string Ini(int def, std::initializer_list<int> entries) {
    std::string s = "[boot loader]\r\ntimeout=30\r\ndefault=" + Arc(def, "\\WINNT") + "\r\n[operating systems]\r\n";
    for (int e : entries) s += Arc(e) + "\r\n";
    s += "C:\\=\"MS-DOS\"\r\n";
    return s;
}

Span InLinux(u32 offset) { return Span{LINUX + offset, 1, 0x80, true}; }

class Fixups : public PartOps {
protected:
    void SetUp() override {
        PartOps::SetUp();
        Put(0, C_START, "/BOOT.INI", Ini(4, {1, 2, 3, 4, 5}));
        Mtools({"mattrib", "+r", "+h", "+s", "::/BOOT.INI"});
        // LILO in hda6: one image whose kernel says root is hda7, and whose
        // command line says hda8.
        lilotest::Install in;
        in.boot = LINUX;
        in.descr[0] = InLinux(4000);
        in.descr[1] = InLinux(4001);
        in.images = {{"linux", {LINUX + 5000}, {{InLinux(6000), InLinux(6001), InLinux(6002)}}, 0, {}, true}};
        lilotest::Write(Image(0), in);
        Bytes text(512, 0);
        std::string cmd = "auto BOOT_IMAGE=linux root=0308 ro";
        std::copy(cmd.begin(), cmd.end(), text.begin());
        lilotest::Put(Image(0), LINUX + 6001, text);
        Bytes setup = lilotest::Pattern(LINUX + 6002);
        setup[508] = 0x07;
        setup[509] = 0x03;
        lilotest::Put(Image(0), LINUX + 6002, setup);
        CloseLibrary();
        Open();
    }
    std::string CmdLine() const {
        auto b = testsupport::read_bytes(Image(0), u64{LINUX + 6001} * 512, 40);
        return std::string(reinterpret_cast<const char*>(b.data()));
    }
    unsigned RootWord() const {
        auto b = testsupport::read_bytes(Image(0), u64{LINUX + 6002} * 512 + 508, 2);
        return b[0] | b[1] << 8;
    }
};

TEST_F(Fixups, CreateAndDeleteOfALogicalDriveRenumber) {
    const std::string attributes = Mtools({"mattrib", "::/BOOT.INI"});
    ASSERT_NE(attributes.find("SHR"), std::string::npos) << attributes;
    char label[] = "new";
    ASSERT_EQ(enCreate(FreeAt(0, LOGICAL_FREE_START), FS_FAT, label, CYL, LOGICAL_FREE_START, 0, '*'), KX_OK)
        << Trace();
    // The new drive is ARC partition 4 and hda6.
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(5, {1, 2, 3, 5, 6}));
    EXPECT_EQ(Mtools({"mattrib", "::/BOOT.INI"}), attributes);
    EXPECT_EQ(RootWord(), 0x308u);
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0309 ro");

    ASSERT_EQ(enDelete(At(0, NEW_LOGICAL)), KX_OK) << Trace();
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(4, {1, 2, 3, 4, 5}));
    EXPECT_EQ(RootWord(), 0x307u);
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0308 ro");
    auto fsck = lilotest::Fsck(Image(0), LINUX, LINUX_COUNT, tmp_.path() / "ext2");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// Deleting hda6 itself: the numbers above it come down, its own stays.
TEST_F(Fixups, DeletingALinuxPartitionLeavesItsOwnNumber) {
    Bytes setup = lilotest::Pattern(LINUX + 6002);
    setup[508] = 0x06;
    setup[509] = 0x03;
    lilotest::Put(Image(0), LINUX + 6002, setup);
    partition_info_tag* linux = At(0, LINUX);
    ASSERT_EQ(UpdateLiloDevNum(linux, testsupport::read_bytes(Image(0), u64{LINUX} * 512, 512).data(), 0, 6, 4),
              KX_OK);
    EXPECT_EQ(RootWord(), 0x306u);
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0307 ro");
}

TEST_F(Fixups, DeletingAPrimaryDropsItsEntries) {
    Put(0, C_START, "/BOOT.INI", Ini(2, {1, 2, 3, 4}));
    ASSERT_EQ(enDelete(At(0, G_START)), KX_OK) << Trace();
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(1, {1, 2, 3})) << "the default was the deleted entry: the first one left";
    EXPECT_EQ(RootWord(), 0x307u) << "a primary renumbers no Linux partition";
}

// boot.ini of a volume the engine reaches through its own FAT code (G:
// locked): a failed write is reported and leaves the file as it was.
TEST_F(Fixups, AFailedRewriteLeavesBootIniAsItWas) {
    const std::string old = Ini(4, {1, 2, 3, 4, 5});
    Put(0, G_START, "/BOOT.INI", old);
    Reopen("[faults]\ndisk0.write." + std::to_string(G_START + 1) + "-" + std::to_string(G_START + G_COUNT - 1) +
           " = 29");
    u32 h = 0;
    partition_info_tag* g = At(0, G_START);
    ASSERT_EQ(kxLogOpen(g, &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    EXPECT_EQ(UpdateNTBootFiles(3, At(0, FAT32_START)), KX_ERR_FILE_WRITE) << Trace();
    kxLogUnlock(h, 0);
    kxLogClose(h);
    EXPECT_EQ(Type(0, G_START, "/BOOT.INI"), old);
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(5, {1, 2, 4, 5, 6})) << "C: came first and stays rewritten";
}

}  // namespace

// boot.ini on an NTFS partition of disk 0, reached through the engine's NTFS
// files while the volume is locked; ntfs-3g's tools read it back.
class NtfsBootIni : public entest::EngineTest {};

TEST_F(NtfsBootIni, IsRenumberedInPlace) {
    Make("fat");
    CloseLibrary();
    const u32 start = 7 * CYL, count = CYL;
    auto mbr = Sector(0, 0);
    std::vector<std::uint8_t> e(16, 0);
    e[4] = 0x07;
    for (int b = 0; b < 4; ++b) {
        e[8 + b] = static_cast<std::uint8_t>(start >> (8 * b));
        e[12 + b] = static_cast<std::uint8_t>(count >> (8 * b));
    }
    std::copy(e.begin(), e.end(), mbr.begin() + 0x1BE + 32);
    testsupport::write_bytes(Image(0), 0, mbr);
    seconddisk::WriteChs(Image(0), 0, 0);
    Open();
    auto find = [&] { return kxFindPart(GetDi(0)->firstPi, start, start, FIND_PRIMARY); };
    ASSERT_NE(find(), nullptr);
    ASSERT_EQ(ntfsFormat(find(), nullptr, 0), KX_OK) << Trace();
    const fs::path part = tmp_.path() / "ntfs.img", ini = tmp_.path() / "boot.ini";
    const std::string old = "[boot loader]\r\ndefault=" + Arc(3, "\\WINNT") + "\r\n[operating systems]\r\n" + Arc(3) +
                            "\r\n" + Arc(1) + "\r\n";
    testsupport::write_file(ini, {old.begin(), old.end()});
    testsupport::write_file(part, testsupport::read_bytes(Image(0), u64{start} * 512, std::size_t{count} * 512));
    auto r = testsupport::run({testsupport::sbin("ntfscp"), "-f", part.string(), ini.string(), "BOOT.INI"});
    ASSERT_EQ(r.status, 0) << r.out;
    testsupport::write_bytes(Image(0), u64{start} * 512, testsupport::read_file(part));
    CloseLibrary();
    Open();

    u32 h = 0;
    ASSERT_EQ(kxLogOpen(find(), &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    // A partition created in front of ARC number 2.
    ASSERT_EQ(UpdateNTBootFiles(3, find()), KX_OK) << Trace();
    kxLogUnlock(h, 0);
    kxLogClose(h);

    testsupport::write_file(part, testsupport::read_bytes(Image(0), u64{start} * 512, std::size_t{count} * 512));
    r = testsupport::run({testsupport::sbin("ntfscat"), "-f", part.string(), "BOOT.INI"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string want = "[boot loader]\r\ndefault=" + Arc(4, "\\WINNT") + "\r\n[operating systems]\r\n" +
                             Arc(4) + "\r\n" + Arc(1) + "\r\n";
    EXPECT_EQ(r.out, want);
    r = testsupport::run({testsupport::sbin("ntfsfix"), "-n", part.string()});
    EXPECT_EQ(r.status, 0) << r.out;
}
