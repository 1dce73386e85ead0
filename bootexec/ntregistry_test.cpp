// The boot-time side of the hand-over, checked with mtools and hivexget.
#include <cstring>
#include <string>
#include <vector>

#include "bootexec/ntregistry.h"
#include "bootexec_fixture.h"
#include "engine_doubles.h"
#include "diskfixture.h"
#include "core/kxmem.h"
#include "core/restart.h"
#include "fat/kxfat_file.h"

namespace {

using namespace bootexectest;

u32 le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

// Writes v low byte first, as le32 reads it: 0x0000686C becomes the bytes 6C 68 00 00.
void put32(std::vector<std::uint8_t>& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class NativeHandOver : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        KxFatFileRegister();
        make("mixed");
        c_ = at(image(0), 63);
    }
    std::vector<std::uint8_t> file(const std::string& path) {
        std::filesystem::path copy = dir_.path() / "copy";
        // A copy left by an earlier call would hide a failed mcopy, so it is removed first. A file
        // that cannot be copied out reads as empty.
        std::filesystem::remove(copy);
        auto r = testsupport::run({"mcopy", "-i", c_, path, copy.string()});
        if (r.status != 0) return {};
        return testsupport::read_file(copy);
    }
    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::path host = dir_.path() / "put";
        testsupport::write_file(host, bytes);
        ASSERT_EQ(testsupport::run({"mcopy", "-o", "-i", c_, host.string(), path}).status, 0);
    }
    // Reads the value with the hivex tool instead of the engine. Each call copies the hive out of
    // the image afresh, so it shows the file as it is now; a value that is not found gives
    // "(none)".
    std::string hivexget(const std::string& hive, const std::string& value) {
        testsupport::write_file(dir_.path() / "hive", file("::/WINNT/SYSTEM32/CONFIG/" + hive));
        auto r = testsupport::run({"hivexget", (dir_.path() / "hive").string(), "DISK", value});
        return r.status == 0 ? r.out : "(none)";
    }
    // fsck.fat on a copy of C: (it takes no offset).
    bool clean() {
        std::filesystem::path part = dir_.path() / "c.img";
        // The volume alone, 32067 sectors from sector 63 on, so that its boot sector is at byte 0,
        // where fsck.fat looks for it; -n keeps fsck.fat from changing anything.
        testsupport::write_file(part, testsupport::read_bytes(image(0), 63 * 512, 32067ull * 512));
        auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
        fsck_ = r.out;
        return r.status == 0;
    }
    std::string attributes(const std::string& path) { return testsupport::run({"mattrib", "-i", c_, path}).out; }
    // The engine running with the planned layout written as "VirtualInfo".
    std::vector<std::uint8_t> planned() {
        EXPECT_EQ(kxLibOpen(), KX_OK);
        _DISK_CONFIG_HEADER* blob = nullptr;
        EXPECT_EQ(ntDiskInfoRead(&blob), KX_OK);
        const auto* b = reinterpret_cast<const std::uint8_t*>(blob);
        // The blob's size is its 44-byte header plus the two lengths held in the header at 16 and
        // 24.
        std::vector<std::uint8_t> data(b, b + 44 + le32({b, b + 44}, 16) + le32({b, b + 44}, 24));
        // Without this change the plan would match the layout just read, and the tests could not
        // tell the planned value from the old one after a rename.
        data[44 + 4 + 8 + 40] = 'M';  // its first partition planned as M:
        EXPECT_EQ(ntDiskInfoWrite(reinterpret_cast<const _DISK_CONFIG_HEADER*>(data.data()), 1), KX_OK);
        void* p = blob;
        kxFreeMemory(&p);
        return data;
    }
    std::string c_;
    std::string fsck_;
};

TEST_F(NativeHandOver, SystemPartitionAndTheDiskRegistryValues) {
    ASSERT_EQ(kxLibOpen(), KX_OK);
    partition_info_tag* c = kxFindPartFromDL('C');
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & PI_SYSTEM);
    EXPECT_TRUE(c->disk->flags & DI_SYSTEM_DISK);
    _DISK_CONFIG_HEADER* blob = nullptr;
    ASSERT_EQ(ntDiskInfoRead(&blob), KX_OK);
    std::string info = hivexget("system", "Information");
    const auto* b = reinterpret_cast<const char*>(blob);
    EXPECT_EQ(std::string(b, b + info.size()), info);
    void* p = blob;
    kxFreeMemory(&p);

    nt::LARGE_INTEGER t0{}, t1{};
    nt::NtQuerySystemTime(&t0);
    u32 sig = ntFormDiskSignature(nullptr);
    nt::NtQuerySystemTime(&t1);
    // The signature is bits 16 to 47 of the system time, plus 1. The time counts units of 100 ns,
    // so the signature moves on every 6.5536 ms and must lie between the readings taken before and
    // after it.
    EXPECT_GE(sig, static_cast<u32>(static_cast<u64>(t0.QuadPart) >> 16) + 1);
    EXPECT_LE(sig, static_cast<u32>(static_cast<u64>(t1.QuadPart) >> 16) + 1);
}

TEST_F(NativeHandOver, TheRebuildRenamesBothValuesInBothHives) {
    std::string old = hivexget("system", "Information");
    std::vector<std::uint8_t> plan = planned();
    // With the flag at 1 the rebuild renames values in the hives; with 0 it takes another path,
    // which WithoutAPlannedLayoutNothingIsRenamed sees return 1.
    ntSet2ndRebootNeededFlag(1);
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    // In each hive Information has become Backup_Info and VirtualInfo has become Information. The
    // old value has to move first, so that its name is free for the plan.
    for (const char* hive : {"system", "system.alt"}) {
        EXPECT_EQ(hivexget(hive, "Backup_Info"), old) << hive;
        EXPECT_EQ(hivexget(hive, "Information"), std::string(plan.begin(), plan.end())) << hive;
        EXPECT_EQ(hivexget(hive, "VirtualInfo"), "(none)") << hive;
    }
    EXPECT_TRUE(clean()) << fsck_;
}

// A run cut short between the two renames of a hive: the next run's rebuild
// renames only what is still to be renamed.
TEST_F(NativeHandOver, ARebuildCutShortBetweenTheRenamesIsFinishedByTheNext) {
    std::string old = hivexget("system", "Information");
    std::vector<std::uint8_t> plan = planned();
    ntSet2ndRebootNeededFlag(1);
    // Does the first of the two renames by hand in both hives: no value is called Information when
    // the rebuild starts, and the plan is still called VirtualInfo.
    for (const char* hive : {"C:\\WINNT\\SYSTEM32\\CONFIG\\system", "C:\\WINNT\\SYSTEM32\\CONFIG\\system.alt"})
        ASSERT_EQ(ntRenameDiskKey(kxFindPartFromDL('C'), hive, "Information", "Backup_Info"), KX_OK) << hive;
    ASSERT_EQ(ntDiskInfoRebuild(), KX_OK);
    for (const char* hive : {"system", "system.alt"}) {
        EXPECT_EQ(hivexget(hive, "Backup_Info"), old) << hive;
        EXPECT_EQ(hivexget(hive, "Information"), std::string(plan.begin(), plan.end())) << hive;
        EXPECT_EQ(hivexget(hive, "VirtualInfo"), "(none)") << hive;
    }
}

// After a run the disks do not match (a change cut short and refused), the
// registry describes the disks as they are and forgets the plan.
TEST_F(NativeHandOver, DisksThatDoNotMatchThePlanGetTheirOwnLayout) {
    planned();
    // The counter is compared with its value here, so the test does not depend on what ran before
    // it.
    const int rebuilds = gLiveRebuilds;
    ASSERT_EQ(ntDiskInfoMatchDisks(), KX_OK);
    EXPECT_EQ(gLiveRebuilds, rebuilds + 1);
    for (const char* hive : {"system", "system.alt"}) EXPECT_EQ(hivexget(hive, "VirtualInfo"), "(none)") << hive;
    // Nothing planned any more: the second one only rebuilds.
    EXPECT_EQ(ntDiskInfoMatchDisks(), KX_OK);
}

TEST_F(NativeHandOver, WithoutAPlannedLayoutNothingIsRenamed) {
    std::string old = hivexget("system", "Information");
    ASSERT_EQ(kxLibOpen(), KX_OK);
    ntSet2ndRebootNeededFlag(1);
    // Nothing planned, nothing to rename: a run cut short after the renames
    // comes here again.
    EXPECT_EQ(ntDiskInfoRebuild(), KX_OK);
    EXPECT_EQ(hivexget("system", "Information"), old);
    EXPECT_EQ(hivexget("system", "Backup_Info"), "(none)");
    ntSet2ndRebootNeededFlag(0);
    EXPECT_EQ(ntDiskInfoRebuild(), 1u);  // the rebuild from the drive layouts is the windowed build's
}

// Hives whose cells say what does not fit are refused without a byte read
// outside what was read, and without a change to the file.
TEST_F(NativeHandOver, RenamingInAHiveThatDoesNotHoldTogether) {
    planned();
    const std::string path = "::/WINNT/SYSTEM32/CONFIG/system";
    std::vector<std::uint8_t> good = file(path);
    ASSERT_GE(good.size(), 8192u);
    // Where the cells are, read as the rename reads them.
    const std::size_t bin = 4096, root = bin + 32;
    std::size_t list = bin + le32(good, root + 32);
    std::size_t disk = 0;
    // Entries are 8 bytes each after the list's 8-byte head: the key's offset, then four letters
    // of its name. Offsets count from the first bin, so 4096 is added to get a place in the file.
    for (u32 i = 0; i < le32(good, root + 24); ++i)
        if (std::memcmp(&good[list + 8 + 8 * i + 4], "DISK", 4) == 0) disk = bin + le32(good, list + 8 + 8 * i);
    ASSERT_NE(disk, 0u);
    std::size_t values = bin + le32(good, disk + 44);
    std::size_t information = 0;
    for (u32 i = 0; i < le32(good, disk + 40); ++i) {
        std::size_t v = bin + le32(good, values + 4 + 4 * i);
        if (std::memcmp(&good[v + 24], "Information", 11) == 0) information = v;
    }
    ASSERT_NE(information, 0u);
    // Each case overwrites 4 bytes of a good hive. The lh case changes only the two signature
    // bytes and keeps the entry count. 0x40000000 values of 4 bytes would wrap to 0 in 32 bits. A
    // cell size of -8 means 8 bytes in use: enough for the signature check, too short for the 24
    // bytes a value needs.
    struct Case {
        const char* what;
        std::size_t at;
        u32 value;
    } cases[] = {
        {"an lh subkey list", list + 4, 0x0000686Cu | (le32(good, list + 4) & 0xFFFF0000u)},
        {"the DISK key far outside the file", list + 8, 0x7FFFFF00u},
        {"a value count beyond every list", disk + 40, 0x40000000u},
        {"a value cell of 8 bytes", information, static_cast<u32>(-8)},
        {"a data form not supported", information + 8, le32(good, information + 8) | 0x08000000u},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so the damage of one does not add to the next.
        std::vector<std::uint8_t> bad = good;
        // The position in the table is the list's first entry, which need not be DISK, so this
        // case looks for the right entry and leaves c.at unused.
        if (std::string(c.what) == "the DISK key far outside the file") {
            // The DISK entry of the list, whichever it is.
            for (u32 i = 0; i < le32(good, root + 24); ++i)
                if (std::memcmp(&good[list + 8 + 8 * i + 4], "DISK", 4) == 0) put32(bad, list + 8 + 8 * i, c.value);
        } else {
            put32(bad, c.at, c.value);
        }
        put(path, bad);
        EXPECT_EQ(ntRenameDiskKey(kxFindPartFromDL('C'), "C:\\WINNT\\SYSTEM32\\CONFIG\\system", "Information",
                                  "Backup_Info"),
                  KX_ERR_REGISTRY_FORMAT)
            << c.what;
        EXPECT_EQ(file(path), bad) << c.what;
    }
    put(path, good);
    // The same call now succeeds, which shows that the refusals came from the planted values and
    // not from the path or the names.
    EXPECT_EQ(ntRenameDiskKey(kxFindPartFromDL('C'), "C:\\WINNT\\SYSTEM32\\CONFIG\\system", "Information", "Backup_Info"),
              KX_OK);
    EXPECT_NE(hivexget("system", "Backup_Info"), "(none)");
    EXPECT_EQ(ntRenameDiskKey(kxFindPartFromDL('C'), "C:\\WINNT\\SYSTEM32\\CONFIG\\NONE", "Information", "Backup_Info"),
              KX_ERR_FILE_OPEN);
}

TEST_F(NativeHandOver, BootIniComesBackBeforeTheEngineStarts) {
    // The lengths differ on purpose: a restore that wrote 250 bytes over the old 300 without
    // cutting the file would leave 50 bytes of 'i' at its end and fail the comparison.
    std::vector<std::uint8_t> ini(300, 'i'), kxb(250, 'k');
    put("::/BOOT.INI", ini);
    // Read-only, hidden and system: the restore has to replace the file in spite of the first, and
    // the file must still show all three afterwards.
    ASSERT_EQ(testsupport::run({"mattrib", "-i", c_, "+r", "+h", "+s", "::/BOOT.INI"}).status, 0);
    put("::/BOOT.KXB", kxb);
    // Flag 0 and no kxLibOpen: here the restore runs without the engine.
    // BootIniComesBackThroughTheEngine covers the same restore with flag 1 after kxLibOpen.
    ntSet2ndRebootNeededFlag(0);
    ASSERT_EQ(ntQuickBootRestore(), KX_OK);
    EXPECT_EQ(file("::/BOOT.INI"), kxb);
    EXPECT_EQ(file("::/BOOT.KXB"), kxb);
    std::string a = attributes("::/BOOT.INI");
    EXPECT_NE(a.find("R"), std::string::npos) << a;
    EXPECT_NE(a.find("SH"), std::string::npos) << a;

    // Without a backup there is nothing to restore; a backup larger than any
    // boot.ini is refused whole.
    ASSERT_EQ(testsupport::run({"mdel", "-i", c_, "::/BOOT.KXB"}).status, 0);
    EXPECT_EQ(ntQuickBootRestore(), KX_OK);
    EXPECT_EQ(file("::/BOOT.INI"), kxb);
    // One byte over the limit. BOOT.INI must still hold the 250 bytes restored earlier, not a
    // shortened form of this backup.
    put("::/BOOT.KXB", std::vector<std::uint8_t>(BOOT_INI_MAX + 1, 'x'));
    EXPECT_NE(ntQuickBootRestore(), KX_OK);
    EXPECT_EQ(file("::/BOOT.INI"), kxb);
    // The largest boot.ini the quick boot saves comes back whole.
    const std::vector<std::uint8_t> largest(BOOT_INI_MAX, 'y');
    put("::/BOOT.KXB", largest);
    EXPECT_EQ(ntQuickBootRestore(), KX_OK);
    EXPECT_EQ(file("::/BOOT.INI"), largest);
}

TEST_F(NativeHandOver, BootIniComesBackThroughTheEngine) {
    std::vector<std::uint8_t> ini(300, 'i'), kxb(250, 'k');
    put("::/BOOT.INI", ini);
    put("::/BOOT.KXB", kxb);
    // The engine is still open when mtools reads the image below, so the restored file must be in
    // the image by the time ntQuickBootRestore returns.
    ASSERT_EQ(kxLibOpen(), KX_OK);
    ntSet2ndRebootNeededFlag(1);
    ASSERT_EQ(ntQuickBootRestore(), KX_OK);
    EXPECT_EQ(file("::/BOOT.INI"), kxb);
    EXPECT_EQ(file("::/BOOT.KXB"), kxb);
    EXPECT_TRUE(clean()) << fsck_;
}

}  // namespace
