// Machines made by the built ntsim, looked at with sfdisk, the checkers, mtools and raw reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "geometry.h"
#include "layouts.h"
#include "plan.h"
#include "samples.h"
#include "test_images.h"
#include "testsupport.h"
#include "umlinux.h"

namespace ntsim {
namespace {

namespace fs = std::filesystem;
using ntsim_test::le32;
using ntsim_test::read_sectors;

constexpr std::uint32_t C = 255 * 63;  // sectors per cylinder

// Written out here rather than taken from the code under test.
std::string chs_text(std::uint32_t lba) {
    // The first sector of a track is number 1 while cylinders and heads count from 0, so LBA 63
    // gives 0/1/1 and LBA 16065 gives 1/0/1. A cylinder field holds ten bits: past 1023 the
    // cylinder stays at 1023 while head and sector keep their computed values, so LBA 1024 * 16065
    // + 63 gives 1023/1/1.
    std::uint32_t c = lba / 63 / 255, h = lba / 63 % 255, s = lba % 63 + 1;
    if (c > 1023) c = 1023;
    return std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
}

// One 16-byte slot of a partition table as it stands on disk. The start is the stored number,
// which in an extended partition's tables is relative, so the caller adds the base before
// comparing it with a planned LBA.
struct RawEntry {
    std::uint8_t boot, type;
    std::uint32_t start, count;
    std::string begin_chs, end_chs;
};

// Reads slot 0 to 3 of a table sector, which must hold the full 512 bytes; slot 1 begins at 0x1CE.
RawEntry raw_entry(const std::vector<std::uint8_t>& sector, int index) {
    const std::size_t at = 0x1BE + 16 * static_cast<std::size_t>(index);
    auto chs = [&](std::size_t o) {
        // The second CHS byte is shared: six bits of sector number below, cylinder bits 8 and 9 on
        // top. The bytes FE FF FF decode to head 254, sector 63 and cylinder 0x300 | 0xFF = 1023.
        const std::uint32_t h = sector[o], s = sector[o + 1] & 0x3F, c = ((sector[o + 1] & 0xC0u) << 2) | sector[o + 2];
        return std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
    };
    return {sector[at], sector[at + 4], le32(sector, at + 8), le32(sector, at + 12), chs(at + 1), chs(at + 5)};
}

// Every test runs once per layout name, against a machine made afresh in its own temporary
// directory. The plans say what should be on the disks, and the tests compare the image files with
// them through outside tools or raw sector reads.
class LayoutTest : public ::testing::TestWithParam<std::string> {
protected:
    // plans[d], layout->disks[d] and the image of disk d share one index, which the tests rely on.
    // A failed assertion here keeps the test body from running, so the bodies may use layout
    // without a null check.
    void SetUp() override {
        machine = testsupport::make_machine(tmp.path() / "machine", GetParam());
        layout = find_layout(GetParam());
        ASSERT_NE(layout, nullptr);
        for (const auto& d : layout->disks) plans.push_back(plan_disk(d));
    }
    fs::path image(std::size_t d) const { return machine / "disks" / ("disk" + std::to_string(d) + ".img"); }
    // The mtools take a byte offset after @@, so a volume at sector 63 gets @@32256. The start is
    // widened to 64 bits first, as the product passes 32 bits from sector 8388608 on, which is 4
    // GiB into the disk.
    std::string mtools_target(std::size_t d, const PlannedVolume& v) const {
        return image(d).string() + "@@" + std::to_string(std::uint64_t{v.start} * 512);
    }

    // Linux's own driver mounts the HPFS volume strictly and finds exactly
    // the sample files on it.
    void ExpectHpfsWithSamples(const fs::path& img, const PlannedVolume& v) {
        // A fatal failure in this helper returns from the helper alone; the calling test goes on
        // to its next volume.
        ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS check needs Linux's driver";
        // The samples are laid out as a plain directory tree, so that one recursive diff can show
        // a missing file, an extra file or changed contents.
        const fs::path want = tmp.path() / "samples";
        for (const auto& f : sample_files()) {
            fs::create_directories((want / f.path).parent_path());
            testsupport::write_file(want / f.path, f.bytes);
        }
        // The image is the one disk handed to the guest, hence ubda, with the partition number
        // appended.
        const std::string dev = "/dev/ubda" + std::to_string(v.arc_partition);
        testsupport::UmlResult r = testsupport::run_uml(
            {{img, false}},
            "M=$WORK/mnt; mkdir -p $M\nmount -t hpfs -o ro,check=strict " + dev + " $M && diff -r " + want.string() +
                " $M && echo SAME\numount $M\n",
            tmp.path() / "uml");
        EXPECT_TRUE(r.finished) << r.problem;
        // The && chain prints SAME when both the mount and the diff succeeded. The umount stands
        // on its own line and runs either way, so it cannot hide a failure.
        EXPECT_NE(r.output.find("SAME"), std::string::npos) << r.output;
        // Matching files are not enough: the driver must not have reported errors while reading
        // them.
        EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
    }

    testsupport::TempDir tmp;
    fs::path machine;
    const Layout* layout = nullptr;
    std::vector<DiskPlan> plans;
};

TEST_P(LayoutTest, SfdiskListsThePlannedPartitions) {
    for (std::size_t d = 0; d < plans.size(); ++d) {
        SCOPED_TRACE("disk " + std::to_string(d));
        const auto table = ntsim_test::sfdisk_json(image(d));
        // A plan without tables means a disk left untouched: sfdisk must refuse it and its first
        // sector must be 512 zero bytes.
        if (plans[d].tables.empty()) {
            EXPECT_FALSE(table.ok) << table.raw;
            const auto mbr = read_sectors(image(d), 0, 1);
            EXPECT_EQ(mbr, std::vector<std::uint8_t>(512)) << "a blank disk has no table";
            continue;
        }
        ASSERT_TRUE(table.ok) << table.raw;
        std::vector<ntsim_test::SfdiskPartition> want;
        // The expected list follows sfdisk's order: used MBR slots first, the extended partition
        // among them, then the logical drives. The MBR sits at sector 0, so its relative starts
        // are already absolute, while for logical drives the volume's absolute start is taken.
        for (const auto& e : plans[d].tables[0].entries)
            if (e.type != 0) want.push_back({e.relative_start, e.count, e.type, e.boot == kBootActive});
        for (const auto& v : plans[d].volumes)
            if (v.logical) want.push_back({v.start, v.count, v.type, false});
        // The sizes must agree before the loop, which indexes both lists together.
        ASSERT_EQ(table.partitions.size(), want.size()) << table.raw;
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("partition " + std::to_string(i));
            EXPECT_EQ(table.partitions[i].start, want[i].start);
            EXPECT_EQ(table.partitions[i].size, want[i].size);
            EXPECT_EQ(table.partitions[i].type, want[i].type);
            EXPECT_EQ(table.partitions[i].bootable, want[i].bootable);
        }
        // For an MBR disk, sfdisk's disk id is the four-byte signature at offset 440.
        EXPECT_EQ(table.id, le32(read_sectors(image(d), 0, 1), 440));
        auto verify = testsupport::run({"sfdisk", "--verify", image(d).string()});
        EXPECT_EQ(verify.status, 0) << verify.out;
    }
}

// Cylinder boundaries, one track between a table and its partition, links relative to the
// extended start, CHS fields matching the LBAs, the active flag on C: alone.
TEST_P(LayoutTest, TablesFollowNtRules) {
    // Kept across the disk loop, so that two disks of one machine sharing a signature are caught.
    std::set<std::uint32_t> signatures;
    for (std::size_t d = 0; d < plans.size(); ++d) {
        SCOPED_TRACE("disk " + std::to_string(d));
        if (plans[d].tables.empty()) continue;
        const std::uint32_t disk_end = layout->disks[d].cylinders * C;
        const auto mbr = read_sectors(image(d), 0, 1);
        ASSERT_EQ(mbr[510], 0x55);
        ASSERT_EQ(mbr[511], 0xAA);
        EXPECT_NE(mbr[0], 0) << "boot code";
        const std::uint32_t signature = le32(mbr, 440);
        EXPECT_NE(signature, 0u);
        EXPECT_TRUE(signatures.insert(signature).second) << "disk signatures repeat";

        // Both stay zero when the MBR has no entry of type 0x05, and then the chain walk below is
        // skipped and no logical drives may be planned.
        std::uint32_t ext_start = 0, ext_count = 0;
        std::vector<std::uint32_t> active;
        for (int i = 0; i < 4; ++i) {
            const RawEntry e = raw_entry(mbr, i);
            if (e.type == 0) continue;
            SCOPED_TRACE("MBR entry " + std::to_string(i));
            // A partition starts one track after the MBR or on a cylinder boundary, and ends on a
            // boundary in both cases: start 63 with 16002 sectors ends at 16065, exactly one
            // cylinder.
            EXPECT_TRUE(e.start == 63 || e.start % C == 0) << e.start;
            EXPECT_EQ((e.start + e.count) % C, 0u);
            EXPECT_LE(e.start + e.count, disk_end);
            EXPECT_EQ(e.begin_chs, chs_text(e.start));
            // The end field names the last sector inside the partition, hence the minus one. For
            // start 63 and 16002 sectors that is LBA 16064, written 0/254/63.
            EXPECT_EQ(e.end_chs, chs_text(e.start + e.count - 1));
            if (e.boot == 0x80) active.push_back(e.start);
            else EXPECT_EQ(e.boot, 0);
            if (e.type == 0x05) {
                ext_start = e.start;
                ext_count = e.count;
            }
        }
        // Comparing whole lists also covers disks without a Windows volume, where no MBR entry may
        // be active.
        std::vector<std::uint32_t> want_active;
        for (const auto& v : plans[d].volumes)
            if (v.windows) want_active.push_back(v.start);
        EXPECT_EQ(active, want_active);

        std::vector<std::uint32_t> logical_starts;
        // The walk starts at the extended partition's first sector, which holds the first table,
        // and moves on by the link in slot 1. The guard ends it after 64 tables should the links
        // form a loop.
        std::uint32_t ebr = ext_start;
        for (int guard = 0; ext_count != 0 && guard < 64; ++guard) {
            SCOPED_TRACE("EBR at " + std::to_string(ebr));
            EXPECT_EQ(ebr % C, 0u);
            const auto sector = read_sectors(image(d), ebr, 1);
            ASSERT_EQ(sector[510], 0x55);
            ASSERT_EQ(sector[511], 0xAA);
            // The two slots count from different bases: the data entry from the table it stands
            // in, the link from the start of the extended partition.
            const RawEntry data = raw_entry(sector, 0), link = raw_entry(sector, 1);
            ASSERT_NE(data.type, 0);
            EXPECT_EQ(data.boot, 0);
            EXPECT_EQ(data.start, 63u) << "one track after its table";
            const std::uint32_t data_end = ebr + data.start + data.count;
            EXPECT_EQ(data_end % C, 0u);
            EXPECT_LE(data_end, ext_start + ext_count);
            EXPECT_EQ(data.begin_chs, chs_text(ebr + data.start));
            EXPECT_EQ(data.end_chs, chs_text(data_end - 1));
            // Tables in the chain use two slots; the other two must be empty.
            EXPECT_EQ(raw_entry(sector, 2).type, 0);
            EXPECT_EQ(raw_entry(sector, 3).type, 0);
            logical_starts.push_back(ebr + data.start);
            // An empty link marks the last logical drive.
            if (link.type == 0) break;
            EXPECT_EQ(link.type, 0x05);
            // With the extended partition at 160650 and a first drive filling one cylinder, the
            // link stores 16065 and the next table is at 176715. Adding the current table's
            // position instead would go wrong from the second link on.
            const std::uint32_t next = ext_start + link.start;
            EXPECT_GE(next, data_end) << "the chain runs toward the disk's end";
            EXPECT_EQ(link.begin_chs, chs_text(next));
            EXPECT_EQ(link.end_chs, chs_text(next + link.count - 1));
            const RawEntry next_data = raw_entry(read_sectors(image(d), next, 1), 0);
            // A link counts the next drive's table track as well as its data: 63 + 16002 = 16065
            // for a drive of one cylinder.
            EXPECT_EQ(link.count, next_data.start + next_data.count) << "the link spans the next drive";
            ebr = next;
        }
        std::vector<std::uint32_t> want_logical;
        for (const auto& v : plans[d].volumes)
            if (v.logical) want_logical.push_back(v.start);
        // Comparing in order shows lost, extra and misplaced logical drives in one step.
        EXPECT_EQ(logical_starts, want_logical);

        // sfdisk decodes the CHS fields on its own.
        for (const auto& row : ntsim_test::sfdisk_chs(image(d)))
            EXPECT_EQ(row.begin, chs_text(row.start)) << row.start;
    }
}

// Each volume is probed in place with blkid and then handed to checks for its own file system. The
// checkers run in modes that do not repair, so a damaged volume shows up as a failure and is not
// mended on the way.
TEST_P(LayoutTest, VolumesAreCleanAndWholeInsideTheirPartitions) {
    for (std::size_t d = 0; d < plans.size(); ++d) {
        for (std::size_t i = 0; i < plans[d].volumes.size(); ++i) {
            const PlannedVolume& v = plans[d].volumes[i];
            SCOPED_TRACE("disk " + std::to_string(d) + " volume " + v.label);
            const std::string offset = std::to_string(std::uint64_t{v.start} * 512);
            auto id = testsupport::run({"blkid", "-p", "-O", offset, "-o", "export", image(d).string()});
            // The old swap format has no room for a label, the Boot Manager's partition no file system.
            if (v.fs != FsKind::swap && v.fs != FsKind::boot_manager) {
                EXPECT_NE(id.out.find("LABEL=" + v.label + "\n"), std::string::npos) << id.out;
            }
            if (is_fat(v.fs)) {
                const auto boot = read_sectors(image(d), v.start, 1);
                // FAT has two total fields: the 16-bit one at 19 counts when it is not zero,
                // otherwise the 32-bit one at 32.
                const std::uint32_t total = ntsim_test::le16(boot, 19) ? ntsim_test::le16(boot, 19) : le32(boot, 32);
                EXPECT_EQ(total, v.count);
                // Hidden sectors are counted from the table that describes the volume. That gives
                // 63 for a logical drive wherever it lies on the disk, and the absolute start for
                // a primary partition.
                EXPECT_EQ(le32(boot, 28), v.logical ? 63u : v.start) << "hidden sectors";
                EXPECT_EQ(ntsim_test::le16(boot, 24), 63u);
                EXPECT_EQ(ntsim_test::le16(boot, 26), 255u);
                EXPECT_NE(id.out.find("TYPE=vfat"), std::string::npos) << id.out;
                const std::string version = v.fs == FsKind::fat32 ? "FAT32" : v.fs == FsKind::fat16 ? "FAT16" : "FAT12";
                EXPECT_NE(id.out.find("VERSION=" + version), std::string::npos) << id.out;
                const fs::path part = tmp.path() / "part.img";
                // fsck.fat works on a file that begins with the boot sector, so the partition is
                // copied out at exactly its planned length.
                ntsim_test::extract(image(d), v.start, v.count, part);
                auto check = testsupport::run({"fsck.fat", "-n", part.string()});
                EXPECT_EQ(check.status, 0) << check.out;
            } else if (v.fs == FsKind::ntfs) {
                const auto boot = read_sectors(image(d), v.start, 1);
                EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "NTFS    ");
                // NTFS leaves the partition's last sector out of its own total, because the copy
                // of the boot sector lives there. The check two lines down reads that sector.
                EXPECT_EQ(le32(boot, 40), v.count - 1) << "total sectors";
                EXPECT_EQ(le32(boot, 28), v.logical ? 63u : v.start) << "hidden sectors";
                EXPECT_EQ(read_sectors(image(d), v.start + v.count - 1, 1), boot) << "the copy at the end";
                EXPECT_NE(id.out.find("TYPE=ntfs"), std::string::npos) << id.out;
                const fs::path part = tmp.path() / "part.img";
                ntsim_test::extract(image(d), v.start, v.count, part);
                auto check = testsupport::run({"/usr/bin/ntfsfix", "-n", part.string()});
                EXPECT_EQ(check.status, 0) << check.out;
                auto info = testsupport::run({"/usr/bin/ntfsinfo", "-m", "-f", part.string()});
                // NT 4.0 writes volume version 1.2; later systems use higher numbers.
                EXPECT_NE(info.out.find("Volume Version: 1.2"), std::string::npos) << info.out;
            } else if (is_ext2(v.fs)) {
                EXPECT_NE(id.out.find("TYPE=ext2"), std::string::npos) << id.out;
                const std::string dev = image(d).string() + "?offset=" + offset;
                auto check = testsupport::run({"e2fsck", "-fn", dev});
                EXPECT_EQ(check.status, 0) << check.out;
                auto info = testsupport::run({"dumpe2fs", "-h", dev});
                // The blocks are 1 KiB, two sectors each, so a partition of 16002 sectors must
                // report 8001 blocks.
                EXPECT_NE(info.out.find("Block count:              " + std::to_string(v.count / 2) + "\n"),
                          std::string::npos)
                    << info.out;
                const char* revision = v.fs == FsKind::ext2 ? "0 (original)" : "1 (dynamic)";
                EXPECT_NE(info.out.find(std::string("Filesystem revision #:    ") + revision), std::string::npos)
                    << info.out;
                if (v.fs == FsKind::ext2_rev1) {
                    // The text runs from the field's name to the line's end, so any further
                    // feature makes the match fail.
                    EXPECT_NE(info.out.find("Filesystem features:      filetype sparse_super\n"), std::string::npos)
                        << info.out;
                }
            } else if (v.fs == FsKind::swap) {
                EXPECT_NE(id.out.find("TYPE=swap"), std::string::npos) << id.out;
                EXPECT_NE(id.out.find("VERSION=0"), std::string::npos) << id.out;
                // Eight sectors make one 4 KiB page, and the ten-byte signature fills its last
                // bytes, from 4086 on.
                const auto page = read_sectors(image(d), v.start, 8);
                EXPECT_EQ(std::string(page.begin() + 4086, page.end()), "SWAP-SPACE");
                EXPECT_EQ(page[0], 0xFE) << "every page but the signature's usable";
                // The old format begins with a bitmap, one bit per usable page. A partition of
                // 16002 sectors has 2000 pages, so the last is 1999: bit 7 of byte 249 must be
                // set, and bit 0 of byte 250, for the page past the end, must be clear.
                const std::uint32_t last = v.count / 8 - 1;
                EXPECT_TRUE(page[last / 8] & (1u << (last % 8)));
                EXPECT_FALSE(page[(last + 1) / 8] & (1u << ((last + 1) % 8)));
            } else if (v.fs == FsKind::boot_manager) {
                const auto bm = read_sectors(image(d), v.start, 6);
                EXPECT_EQ(std::string(bm.begin() + 3, bm.begin() + 9), "APJ&WN");
                EXPECT_EQ(ntsim_test::le16(bm, 510), 0xAA55u);
                // The timer gives about 18 ticks a second, so 30 seconds are stored as 540.
                EXPECT_EQ(ntsim_test::le16(bm, 512 + 6), 30u * 18) << "the timeout in ticks";
                // The default and every primary in the menu, by name in the table.
                const std::string table(bm.begin() + 3 * 512, bm.end());
                for (const PlannedVolume& listed : plans[d].volumes) {
                    if (listed.menu_name.empty()) continue;
                    // Names are compared as fixed fields of eight characters, padded with blanks
                    // or cut: a menu name of DOS is sought as DOS followed by five blanks.
                    const std::string name = (listed.menu_name + "        ").substr(0, 8);
                    if (listed.menu_default) {
                        EXPECT_EQ(std::string(bm.begin() + 512 + 20, bm.begin() + 512 + 28), name);
                    }
                    // Logical drives with a menu name are not looked for in this table; if one is
                    // the default, its name was still checked above.
                    if (!listed.logical) {
                        EXPECT_NE(table.find(name), std::string::npos) << listed.menu_name;
                    }
                }
            } else if (v.fs == FsKind::hpfs) {
                EXPECT_NE(id.out.find("TYPE=hpfs"), std::string::npos) << id.out;
                ExpectHpfsWithSamples(image(d), v);
            } else {
                // Any kind not named in the branches above lands here and is checked as swap of
                // the newer format, so a new file system kind needs a branch of its own.
                EXPECT_NE(id.out.find("TYPE=swap"), std::string::npos) << id.out;
                const auto page = read_sectors(image(d), v.start, 8);
                EXPECT_EQ(std::string(page.begin() + 4086, page.end()), "SWAPSPACE2");
                EXPECT_EQ(le32(page, 1024), 1u) << "version";
                // The header stores the number of the last page, not the page count: 16002 sectors
                // make 2000 pages, so 1999.
                EXPECT_EQ(le32(page, 1028), v.count / 8 - 1) << "last page";
            }
        }
    }
}

TEST_P(LayoutTest, FatVolumesHoldTheirFiles) {
    // Compared byte for byte below, including the CR LF line ends.
    const std::string boot_ini =
        "[boot loader]\r\n"
        "timeout=30\r\n"
        "default=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\n"
        "[operating systems]\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Server Version 4.00\"\r\n"
        "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT Server Version 4.00 [VGA mode]\" /basevideo /sos\r\n";
    for (std::size_t d = 0; d < plans.size(); ++d) {
        for (const auto& v : plans[d].volumes) {
            if (!is_fat(v.fs)) continue;
            SCOPED_TRACE("disk " + std::to_string(d) + " volume " + v.label);
            const std::string target = mtools_target(d, v);
            for (const auto& f : sample_files()) {
                auto r = testsupport::run({"mtype", "-i", target, "::/" + f.path});
                EXPECT_EQ(r.status, 0) << f.path;
                // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing the whole
                // file, which may be binary.
                EXPECT_TRUE(r.out == std::string(f.bytes.begin(), f.bytes.end())) << f.path;
            }
            // Asked of every FAT volume, as the file must be missing from those without Windows
            // just as it must be present on the one with it.
            auto ini = testsupport::run({"mtype", "-i", target, "::/boot.ini"});
            if (!v.windows) {
                EXPECT_NE(ini.status, 0) << "boot.ini only on C:";
                continue;
            }
            EXPECT_EQ(ini.status, 0);
            EXPECT_EQ(ini.out, boot_ini);
            auto attrs = testsupport::run({"mattrib", "-i", target, "::/boot.ini"});
            // mattrib prints the attributes as letters side by side; SH means system and hidden.
            EXPECT_NE(attrs.out.find("SH"), std::string::npos) << attrs.out;
            for (const char* dir : {"::/WINNT/SYSTEM32/CONFIG", "::/ARDENTIX"}) {
                auto r = testsupport::run({"mdir", "-b", "-i", target, dir});
                EXPECT_EQ(r.status, 0) << dir << ": " << r.out;
            }
        }
    }
}

TEST_P(LayoutTest, NtfsVolumesHoldTheirFiles) {
    for (std::size_t d = 0; d < plans.size(); ++d) {
        for (const auto& v : plans[d].volumes) {
            if (v.fs != FsKind::ntfs) continue;
            SCOPED_TRACE("disk " + std::to_string(d) + " volume " + v.label);
            const fs::path part = tmp.path() / "part.img";
            // The ntfs tools expect the volume at the start of the file they open, so the
            // partition is copied out first.
            ntsim_test::extract(image(d), v.start, v.count, part);
            auto cat = [&](const std::string& path) {
                return testsupport::run({"/usr/bin/ntfscat", "-f", part.string(), path});
            };
            for (const auto& f : sample_files()) {
                auto r = cat(f.path);
                EXPECT_EQ(r.status, 0) << f.path;
                EXPECT_TRUE(r.out == std::string(f.bytes.begin(), f.bytes.end())) << f.path;
            }
            auto ini = cat("boot.ini");
            // One comparison checks both directions: reading succeeds exactly when the volume
            // holds Windows.
            EXPECT_EQ(ini.status == 0, v.windows) << "boot.ini only on C:";
            if (!v.windows) continue;
            EXPECT_NE(ini.out.find("[boot loader]\r\n"), std::string::npos) << ini.out;
            auto ls = testsupport::run({"/usr/bin/ntfsls", "-a", "-l", "-f", part.string()});
            for (const char* name : {"WINNT", "ARDENTIX", "boot.ini"})
                EXPECT_NE(ls.out.find(name), std::string::npos) << name << "\n" << ls.out;
            auto hive = cat("WINNT/SYSTEM32/CONFIG/system");
            // Registry hives begin with these four letters. If the file could not be read, the
            // output is short or different and the comparison fails.
            EXPECT_EQ(hive.out.substr(0, 4), "regf");
        }
    }
}

TEST_P(LayoutTest, Ext2VolumesHoldTheirFiles) {
    for (std::size_t d = 0; d < plans.size(); ++d) {
        for (const auto& v : plans[d].volumes) {
            if (!is_ext2(v.fs)) continue;
            SCOPED_TRACE("disk " + std::to_string(d) + " volume " + v.label);
            const std::string dev = image(d).string() + "?offset=" + std::to_string(std::uint64_t{v.start} * 512);
            for (const auto& f : sample_files()) {
                // The inner quotes keep a path with blanks together as one argument of debugfs's
                // cat command.
                auto r = testsupport::run({"debugfs", "-R", "cat \"/" + f.path + "\"", dev});
                EXPECT_EQ(r.status, 0) << f.path;
                // The contents are searched for within the output, so other text printed by
                // debugfs around them does no harm.
                EXPECT_NE(r.out.find(std::string(f.bytes.begin(), f.bytes.end())), std::string::npos) << f.path;
            }
            auto ls = testsupport::run({"debugfs", "-R", "ls -l /", dev});
            // The listing shows modes in octal: 120777 is a symbolic link with full permissions,
            // and 10000 a named pipe with no permission bits set.
            EXPECT_NE(ls.out.find("120777"), std::string::npos) << "a symbolic link: " << ls.out;
            EXPECT_NE(ls.out.find(" 10000 "), std::string::npos) << "a named pipe: " << ls.out;
        }
    }
}

TEST_P(LayoutTest, ImagesAreSparseAndNamedInMachineIni) {
    const auto bytes = ntsim_test::read_whole(machine / "machine.ini");
    const std::string ini(bytes.begin(), bytes.end());
    for (std::size_t d = 0; d < plans.size(); ++d) {
        SCOPED_TRACE("disk " + std::to_string(d));
        const std::string n = std::to_string(d);
        // The path line must directly follow its section heading, and it is relative to the
        // machine's directory.
        EXPECT_NE(ini.find("[disk" + n + "]\npath = disks/disk" + n + ".img\n"), std::string::npos) << ini;
        struct stat st {};
        ASSERT_EQ(stat(image(d).c_str(), &st), 0);
        // The file has the disk's full length even where nothing was written: 100 cylinders give
        // 100 * 16065 * 512 = 822528000 bytes.
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), std::uint64_t{layout->disks[d].cylinders} * C * 512);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so this is
        // the space really allocated. It must stay below a quarter of the length.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_size) / 4);
    }
    // The number after the last disk must not have a section, which catches an ini naming more
    // disks than the layout has.
    EXPECT_EQ(ini.find("[disk" + std::to_string(plans.size()) + "]"), std::string::npos);
}

// A layout is tested once its name stands in this list. The name also becomes the test's suffix,
// so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest,
                         ::testing::Values("empty", "fat", "mixed", "linux", "handover", "hpfs", "crash", "demo", "ntfs",
                                           "restart", "bootman"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace ntsim
