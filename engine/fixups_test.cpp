// Creating and deleting partitions of the "mixed" machine with boot.ini on C:
// (read back with mtools) and LILO in the ext2 logical drive (hda6).
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "core/kxfile.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/recrecord.h"
#include "engine/bootfiles.h"
#include "engine/enapi_fixups.h"
#include "engine/fixupnote.h"
#include "engine/lilo.h"
#include "engine/ntlayer.h"
#include "enapi_ops.h"
#include "enapi_test.h"
#include "ext2tools.h"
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

// The starts that disk 0's numbers name, off sfdisk's table rather than the
// engine's: ARC numbers count every partition but the extended one, Linux
// numbers the logical drives from 5.
struct Numbering {
    std::map<int, u64> arc, linux;
};

Numbering Numbers(const fs::path& image) {
    const std::vector<entest::SfPart> table = entest::SfdiskTable(image);
    const entest::SfPart* ext = nullptr;
    for (const entest::SfPart& p : table)
        if (p.type == 0x05 || p.type == 0x0F || p.type == 0x85) ext = &p;
    Numbering n;
    int arc = 0, logical = 5;
    for (const entest::SfPart& p : table) {
        if (&p == ext) continue;
        n.arc[++arc] = p.start;
        if (ext && p.start > ext->start && p.start < ext->start + ext->size) n.linux[logical++] = p.start;
    }
    return n;
}

// The start every "partition(N)" or logical "/dev/hdaN" at a line start
// names, in the order of the text; 0 for a number no partition has.
std::vector<u64> Targets(const std::string& text, const std::map<int, u64>& numbers, const std::regex& name) {
    std::vector<u64> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        auto found = numbers.find(std::stoi((*it)[1]));
        out.push_back(found == numbers.end() ? 0 : found->second);
    }
    return out;
}

const std::regex kArcNumber(R"(rdisk\(0\)partition\((\d+)\))"), kLinuxName(R"((?:^|\n)/dev/hda([5-9]|\d\d+)\b)");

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
        PutLinuxFile("fstab", kFstab);
        PutLinuxFile("lilo.conf", kLiloConf);
        CloseLibrary();
        Open();
    }
    std::string Device() const { return testsupport::ext2_device(Image(0), LINUX); }
    void PutLinuxFile(const std::string& name, const std::string& text) const {
        const fs::path local = tmp_.path() / name;
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::debugfs(Device(), "mkdir /etc\nwrite " + local.string() + " /etc/" + name + "\n",
                                      tmp_.path(), true);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string LinuxFile(const std::string& name) const {
        auto files = testsupport::ext2_tree(Device(), tmp_.path());
        auto& bytes = files["etc/" + name];
        return {bytes.begin(), bytes.end()};
    }
    static constexpr const char* kFstab = "/dev/hda6 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n"
                                          "/dev/hda1 /dos vfat defaults 0 0\n";
    static constexpr const char* kLiloConf = "boot=/dev/hda6\nimage=/vmlinuz\n\troot=/dev/hda6\n\tlabel=linux\n"
                                             "other=/dev/hda1\n\tlabel=dos\n";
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
    // What each entry names before, by sfdisk's numbering: after the create
    // and again after the delete, every entry names the same partition.
    const Numbering old = Numbers(Image(0));
    const std::vector<u64> arcBefore = Targets(Mtype("/BOOT.INI"), old.arc, kArcNumber);
    const std::vector<u64> linuxBefore = Targets(LinuxFile("fstab"), old.linux, kLinuxName);
    ASSERT_EQ(arcBefore.size(), 6u);
    ASSERT_EQ(std::count(arcBefore.begin(), arcBefore.end(), 0u), 1) << "all but partition(5), one past the last";
    ASSERT_EQ(linuxBefore, (std::vector<u64>{LINUX, FAT32_START}));
    char label[] = "new";
    ASSERT_EQ(enCreate(FreeAt(0, LOGICAL_FREE_START), FS_FAT, label, CYL, LOGICAL_FREE_START, 0, '*'), KX_OK)
        << Trace();
    const Numbering created = Numbers(Image(0));
    EXPECT_EQ(Targets(Mtype("/BOOT.INI"), created.arc, kArcNumber), arcBefore);
    EXPECT_EQ(Targets(LinuxFile("fstab"), created.linux, kLinuxName), linuxBefore);
    // The new drive is ARC partition 4 and hda6.
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(5, {1, 2, 3, 5, 6}));
    EXPECT_EQ(Mtools({"mattrib", "::/BOOT.INI"}), attributes);
    EXPECT_EQ(RootWord(), 0x308u);
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0309 ro");

    EXPECT_EQ(LinuxFile("fstab"), "/dev/hda7 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n"
                                  "/dev/hda1 /dos vfat defaults 0 0\n");
    EXPECT_EQ(LinuxFile("lilo.conf"), "boot=/dev/hda7\nimage=/vmlinuz\n\troot=/dev/hda7\n\tlabel=linux\n"
                                      "other=/dev/hda1\n\tlabel=dos\n");

    ASSERT_EQ(enDelete(At(0, NEW_LOGICAL)), KX_OK) << Trace();
    const Numbering deleted = Numbers(Image(0));
    EXPECT_EQ(Targets(Mtype("/BOOT.INI"), deleted.arc, kArcNumber), arcBefore);
    EXPECT_EQ(Targets(LinuxFile("fstab"), deleted.linux, kLinuxName), linuxBefore);
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(4, {1, 2, 3, 4, 5}));
    EXPECT_EQ(LinuxFile("fstab"), kFstab);
    EXPECT_EQ(LinuxFile("lilo.conf"), kLiloConf);
    EXPECT_EQ(RootWord(), 0x307u);
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0308 ro");
    auto fsck = lilotest::Fsck(Image(0), LINUX, LINUX_COUNT, tmp_.path() / "ext2");
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A boot-time run copies BOOT.KXB over boot.ini at every start, so a start
// after a cut behind the create would undo boot.ini's new numbers unless the
// backup has them too.
TEST_F(Fixups, TheBackupOfABootTimeRunIsRenumberedWithBootIni) {
    CloseLibrary();
    Put(0, C_START, "/BOOT.KXB", Ini(4, {1, 2, 3, 4, 5}));
    Open();
    char label[] = "new";
    ASSERT_EQ(enCreate(FreeAt(0, LOGICAL_FREE_START), FS_FAT, label, CYL, LOGICAL_FREE_START, 0, '*'), KX_OK)
        << Trace();
    EXPECT_EQ(Mtype("/BOOT.KXB"), Ini(5, {1, 2, 3, 5, 6}));
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(5, {1, 2, 3, 5, 6}));
}

// The record of the drive made at NEW_LOGICAL as a create leaves it once the
// drive is whole (its boot files being renumbered), written, its note begun.
testing::AssertionResult BeginRenumbering(disk_info_tag* di) {
    partition_info_tag region{};
    region.tableSector = PI_NO_TABLE_SECTOR;
    region.tableIndex = PI_NO_TABLE_INDEX;
    u32 sector = 0;
    if (kxRecordSector(di, &region, &sector) != KX_OK) return testing::AssertionFailure() << "no room for a record";
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_RENUMBER;
    rec.tableSector = PI_NO_TABLE_SECTOR;
    rec.start = NEW_LOGICAL;
    if (kxWriteRecord(di, sector, &rec) != KX_OK) return testing::AssertionFailure() << "the record is not written";
    fixnote::Begin(di, sector, rec);
    return testing::AssertionSuccess();
}

// A cut in the renumbering after a create: the record names the new drive
// and notes boot.ini and LILO's command line as written, while fstab,
// lilo.conf and the kernel's root word are still old. The next start
// renumbers those and passes over the others, so each moves once.
TEST_F(Fixups, TheNextStartFinishesARenumberingACutStopped) {
    char label[] = "new";
    ASSERT_EQ(enCreate(FreeAt(0, LOGICAL_FREE_START), FS_FAT, label, CYL, LOGICAL_FREE_START, 0, '*'), KX_OK)
        << Trace();
    const std::string bootIni = Mtype("/BOOT.INI");
    ASSERT_EQ(bootIni, Ini(5, {1, 2, 3, 5, 6}));
    disk_info_tag* di = GetDi(0);
    ASSERT_TRUE(BeginRenumbering(di));
    EXPECT_EQ(fixnote::Writing(fixnote::VolumePlace(At(0, C_START)), bootIni.data(), bootIni.size()), KX_OK);
    const Bytes cmdline = testsupport::read_bytes(Image(0), u64{LINUX + 6001} * 512, 512);
    EXPECT_EQ(fixnote::Writing(fixnote::SectorPlace(di, LINUX + 6001), cmdline.data(), cmdline.size()), KX_OK);
    fixnote::End();
    CloseLibrary();
    for (const auto& [name, text] : {std::pair{"fstab", kFstab}, std::pair{"lilo.conf", kLiloConf}}) {
        auto r = testsupport::debugfs(Device(), std::string("rm /etc/") + name + "\n", tmp_.path(), true);
        ASSERT_EQ(r.status, 0) << r.out;
        PutLinuxFile(name, text);
    }
    Bytes setup = testsupport::read_bytes(Image(0), u64{LINUX + 6002} * 512, 512);
    setup[508] = 0x07;
    lilotest::Put(Image(0), LINUX + 6002, setup);
    // The engine's start: its recovery.
    Open();
    ASSERT_EQ(enRecoverInterrupted(), KX_OK);
    EXPECT_EQ(enFinishedAtStart(), 1u);
    EXPECT_EQ(Mtype("/BOOT.INI"), Ini(5, {1, 2, 3, 5, 6}));
    EXPECT_EQ(CmdLine(), "auto BOOT_IMAGE=linux root=0309 ro");
    EXPECT_EQ(RootWord(), 0x308u);
    EXPECT_EQ(LinuxFile("fstab"), "/dev/hda7 / ext2 defaults 1 1\n/dev/hda5 /data vfat defaults 0 0\n"
                                  "/dev/hda1 /dos vfat defaults 0 0\n");
    EXPECT_EQ(LinuxFile("lilo.conf"), "boot=/dev/hda7\nimage=/vmlinuz\n\troot=/dev/hda7\n\tlabel=linux\n"
                                      "other=/dev/hda1\n\tlabel=dos\n");
    RECOVERY_RECORD left{};
    u32 at = 0;
    EXPECT_NE(kxNextRecord(GetDi(0), 1, &at, &left), KX_OK) << "the record is cleared";
    // A start without a record renumbers nothing.
    CloseLibrary();
    Open();
    ASSERT_EQ(enRecoverInterrupted(), KX_OK);
    EXPECT_EQ(enFinishedAtStart(), 0u);
    EXPECT_EQ(RootWord(), 0x308u);
    auto fsck = testsupport::e2fsck(Device());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A text torn by a cut in its write: a boot.ini of three sectors numbered
// in its first and its last with its first sector renumbered and the rest
// as it was; an fstab one byte longer written without its new length. The
// text the cut run kept on the track goes in whole; renumbered again, the
// written part's numbers would move twice.
TEST_F(Fixups, ATornTextGetsTheTextItWasGiven) {
    std::string longIni = Ini(4, {1, 2, 3, 4, 5});
    for (int i = 0; longIni.size() < 2 * 512 + 100; ++i)
        longIni += Arc(1, ("\\WINNT=\"spare " + std::to_string(i) + "\"").c_str()) + "\r\n";
    longIni += Arc(5, "\\OTHER=\"other\"") + "\r\n";
    const std::string longerFstab = std::string(kFstab) + "/dev/hda9 /spare ext2 defaults 0 0\n";
    struct Case {
        const char* name;
        std::string before;
        const char* file;
        std::function<std::string()> read;
        std::function<void(const std::string&)> put;
        u32 volume;
        // What the run wrote before it: boot.ini comes before fstab.
        bool afterBootIni;
        // The torn text from the old and the new one.
        std::function<std::string(const std::string&, const std::string&)> torn;
    } cases[] = {
        {"boot.ini", longIni, "\\BOOT.INI", [&] { return Mtype("/BOOT.INI"); },
         [&](const std::string& t) { Put(0, C_START, "/BOOT.INI", t); }, C_START, false,
         [](const std::string& was, const std::string& now) { return now.substr(0, 512) + was.substr(512); }},
        {"fstab", longerFstab, "/etc/fstab", [&] { return LinuxFile("fstab"); },
         [&](const std::string& t) {
             auto r = testsupport::debugfs(Device(), "rm /etc/fstab\n", tmp_.path(), true);
             ASSERT_EQ(r.status, 0) << r.out;
             PutLinuxFile("fstab", t);
         },
         LINUX, true, [](const std::string& was, const std::string& now) { return now.substr(0, was.size()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLibrary();
        c.put(c.before);
        Open();
        char label[] = "new";
        ASSERT_EQ(enCreate(FreeAt(0, LOGICAL_FREE_START), FS_FAT, label, CYL, LOGICAL_FREE_START, 0, '*'), KX_OK)
            << Trace();
        const std::string renumbered = c.read();
        const std::string torn = c.torn(c.before, renumbered);
        ASSERT_NE(torn, renumbered);
        ASSERT_NE(torn, c.before);

        disk_info_tag* di = GetDi(0);
        const u64 track = u64{di->sectorsPerTrack} * 512;
        const Bytes trackBefore = testsupport::read_bytes(Image(0), 0, track);
        ASSERT_TRUE(BeginRenumbering(di));
        if (c.afterBootIni) {
            const std::string bootIni = Mtype("/BOOT.INI");
            ASSERT_EQ(fixnote::Writing(fixnote::VolumePlace(At(0, C_START)), bootIni.data(), bootIni.size()), KX_OK);
        }
        std::string place = fixnote::VolumePlace(At(0, c.volume));
        if (c.volume == LINUX) place += std::string(" ") + c.file;
        ASSERT_EQ(fixnote::Writing(place, renumbered.data(), renumbered.size(), c.file), KX_OK);
        // The cut: the note's end, which clears what it kept, never came.
        const Bytes cut = testsupport::read_bytes(Image(0), 0, track);
        fixnote::End();
        CloseLibrary();
        lilotest::Put(Image(0), 0, cut);
        c.put(torn);

        Open();
        ASSERT_EQ(enRecoverInterrupted(), KX_OK);
        EXPECT_EQ(c.read(), renumbered);
        // The record and the kept text are gone from the track.
        EXPECT_EQ(testsupport::read_bytes(Image(0), 0, track), trackBefore);
        ASSERT_EQ(enDelete(At(0, NEW_LOGICAL)), KX_OK) << Trace();
    }
    auto fsck = testsupport::e2fsck(Device());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// hda5 deleted: its own line is commented out, hda6 takes its number.
TEST_F(Fixups, DeletingALogicalDriveInFrontOfLinux) {
    ASSERT_EQ(enDelete(At(0, FAT32_START)), KX_OK) << Trace();
    EXPECT_EQ(Targets(LinuxFile("fstab"), Numbers(Image(0)).linux, kLinuxName), (std::vector<u64>{LINUX}))
        << "by sfdisk's numbering the root line names the Linux partition; the commented line names none";
    EXPECT_EQ(LinuxFile("fstab"), "/dev/hda5 / ext2 defaults 1 1\n#/dev/hda5 /data vfat defaults 0 0\n"
                                  "/dev/hda1 /dos vfat defaults 0 0\n");
    EXPECT_EQ(LinuxFile("lilo.conf"), "boot=/dev/hda5\nimage=/vmlinuz\n\troot=/dev/hda5\n\tlabel=linux\n"
                                      "other=/dev/hda1\n\tlabel=dos\n");
    EXPECT_EQ(RootWord(), 0x306u);
    auto fsck = testsupport::e2fsck(Device());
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

// A delete cut short: before its entry went, after it (its boot files not
// yet following), and after the boot files followed but before the record
// was cleared. The next start makes them follow the entry as it is on the
// disk, once.
struct DeleteCut {
    const char* name;
    bool tableChanged, followed;
};
void PrintTo(const DeleteCut& c, std::ostream* out) { *out << c.name; }

class FixupsAfterADeleteCut : public Fixups, public testing::WithParamInterface<DeleteCut> {};

TEST_P(FixupsAfterADeleteCut, FollowTheEntryOnce) {
    constexpr const char* kFollowed = "/dev/hda5 / ext2 defaults 1 1\n#/dev/hda5 /data vfat defaults 0 0\n"
                                      "/dev/hda1 /dos vfat defaults 0 0\n";
    const DeleteCut& c = GetParam();
    const std::string bootIni = Mtype("/BOOT.INI");
    partition_info_tag* pi = At(0, FAT32_START);
    ASSERT_TRUE(pi);
    partition_info_tag* clone = nullptr;
    ASSERT_EQ(kxClonePi(pi, &clone), KX_OK);
    enops::DELETE_RECORD record;
    ASSERT_EQ(record.Begin(pi, false), KX_OK);
    disk_info_tag* di = GetDi(0);
    if (c.tableChanged) {
        ASSERT_EQ(kxDeletePartition(pi), KX_OK);
    }
    RECOVERY_RECORD rec{};
    u32 sector = 0;
    ASSERT_EQ(kxNextRecord(di, 1, &sector, &rec), KX_OK);
    EXPECT_EQ(rec.kind, RECREC_DELETE);
    if (c.followed) {
        fixnote::Begin(di, sector, rec);
        EXPECT_EQ(UpdateDLAndDNs(NOTIFY_DELETED, clone), KX_OK) << Trace();
        fixnote::End();
        ASSERT_EQ(LinuxFile("fstab"), kFollowed);
    }
    kxFreeClone(&clone);
    CloseLibrary();
    Open();
    ASSERT_EQ(enRecoverInterrupted(), KX_OK);
    EXPECT_EQ(enFinishedAtStart(), c.tableChanged ? 1u : 0u);
    EXPECT_EQ(LinuxFile("fstab"), c.tableChanged ? kFollowed : kFstab);
    EXPECT_EQ(RootWord(), c.tableChanged ? 0x306u : 0x307u);
    EXPECT_EQ(Mtype("/BOOT.INI"), c.tableChanged ? Ini(3, {1, 2, 3, 4}) : bootIni);
    bool there = false;
    for (partition_info_tag* p = GetDi(0)->firstPi; p; p = p->next) there = there || (p->startSector == FAT32_START && !kxIsFree(p) && !kxIsLink(p));
    EXPECT_EQ(there, !c.tableChanged);
    RECOVERY_RECORD left{};
    u32 at = 0;
    EXPECT_NE(kxNextRecord(GetDi(0), 1, &at, &left), KX_OK) << "the record is cleared";
    auto fsck = testsupport::e2fsck(Device());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

INSTANTIATE_TEST_SUITE_P(Cuts, FixupsAfterADeleteCut,
                         testing::Values(DeleteCut{"BeforeTheTable", false, false},
                                         DeleteCut{"AfterTheTable", true, false},
                                         DeleteCut{"AfterTheBootFiles", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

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

namespace {

// LILO's map file as ext2 holds it: its blocks, as debugfs lists them, are
// where the structures go, so a move that copies what ext2 uses takes them.
// The "linux" machine's ext2 revision 1 drive at cylinder 8 of disk 1 moves
// one cylinder up.
class LiloMove : public PartOps {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("linux");
        Open();
    }
};

TEST_F(LiloMove, FollowsAnExt2MoveThroughTheEngine) {
    const u32 from = 8 * CYL + 63, to = 9 * CYL + 63;
    const std::string dev = testsupport::ext2_device(Image(1), from);
    const fs::path map = tmp_.path() / "map";
    // Twelve blocks, all direct: no indirect block among them. Zeros would
    // make the file sparse.
    testsupport::write_file(map, std::vector<std::uint8_t>(12 * 1024, 0xEE));
    auto r = testsupport::debugfs(dev, "mkdir /boot\nwrite " + map.string() + " /boot/map\n", tmp_.path(), true);
    ASSERT_EQ(r.status, 0) << r.out;
    r = testsupport::debugfs(dev, "blocks /boot/map\n", tmp_.path(), false);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<u32> sectors;
    std::istringstream in(r.out.substr(r.out.find("blocks /boot/map") + 16));
    for (u32 block; in >> block;) sectors.insert(sectors.end(), {from + 2 * block, from + 2 * block + 1});
    ASSERT_EQ(sectors.size(), 24u) << r.out;

    lilotest::Write(Image(1), lilotest::InFile(sectors, from, 0x81));
    lilotest::Walker walk({{1, Image(1)}}, {});
    const lilotest::Walked before = walk.Walk(from, 1);
    ASSERT_TRUE(before.problems.empty());
    auto pre = testsupport::e2fsck(dev);
    ASSERT_EQ(pre.status, 0) << pre.out;
    CloseLibrary();
    Open();

    ASSERT_EQ(enMove(At(1, from), to, 0), KX_OK) << Trace();
    const lilotest::Walked after = walk.Walk(to, 1);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_TRUE(after.checksumOk);
    for (const auto& [what, bytes] : before.leaves) EXPECT_EQ(after.leaves.at(what), bytes) << what;
    int disk = 0;
    u32 first = 0;
    auto boot = testsupport::read_bytes(Image(1), u64{to} * 512, 512);
    ASSERT_TRUE(walk.Decode(boot, 20, &disk, &first));
    EXPECT_EQ(first, sectors[0] - from + to);
    auto fsck = testsupport::e2fsck(testsupport::ext2_device(Image(1), to));
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace
