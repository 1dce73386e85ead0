// FAT16 volumes for the conversion tests, made by mkfs.fat and filled by
// mtools: a tree of long names, files fragmented by deletes and rewrites,
// two entries whose names meet on HPFS (a short name equal to another
// entry's long one, as DOS tools leave them), and an OS/2 attribute file
// whose sets two root entries name. What mtools extracts beforehand is the
// tree the HPFS volume must hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/kxle.h"
#include "fat_ea_fixture.h"
#include "hpfs_fixture.h"
#include "hpfs_tree_fixture.h"

namespace hpfstest {

class FatVolume : public HpfsDisk {
protected:
    std::string At() const { return img.string() + "@@" + std::to_string(std::uint64_t{PART_START} * 512); }

    void Run(const std::vector<std::string>& argv) {
        testsupport::RunResult r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out;
    }
    void Mtools(std::vector<std::string> argv) {
        argv.insert(argv.begin() + 1, {"-i", At()});
        Run(argv);
    }
    // Everything under a host folder into a FAT folder ("::/" or "::/DIR/").
    void McopyTree(const fs::path& from, const std::string& to) {
        std::vector<std::string> argv = {"mcopy", "-s", "-Q"};
        for (const auto& e : fs::directory_iterator(from)) argv.push_back(e.path().string());
        argv.push_back(to);
        Mtools(argv);
    }

    // A FAT16 partition of `cylinders` cylinders with clusters of `spc`; a
    // disk of one-sector cylinders takes a partition end anywhere.
    void MakeFat16(std::uint32_t cylinders, std::uint32_t spc, bool sectorCylinders = false) {
        MakeDisk(cylinders * 16065 - 63, sectorCylinders ? 1 : 255, sectorCylinders ? 1 : 63, 0x06);
        Run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(PART_START), "-h", std::to_string(PART_START),
             "-g", "255/63", "-F", "16", "-s", std::to_string(spc), "-a", "-n", "FATVOL", img.string(),
             std::to_string(partSectors / 2)});
    }

    // The root directory's sectors (relative to the partition) and entries.
    std::uint32_t RootFirst() {
        Bytes boot = Sector(0);
        return kxGetLe16(boot.data() + 14) + boot[16] * kxGetLe16(boot.data() + 22);
    }
    std::uint32_t RootSectors() { return (kxGetLe16(Sector(0).data() + 17) * 32 + 511) / 512; }
    // Offset (in bytes from the root's start) of the short entry named `n83`.
    long RootEntry(const std::string& n83) {
        Bytes root = Sector(RootFirst(), RootSectors());
        for (std::size_t at = 0; at + 32 <= root.size(); at += 32)
            if (std::string(reinterpret_cast<char*>(root.data() + at), 11) == n83) return static_cast<long>(at);
        return -1;
    }
    void PatchRoot(long at, std::uint32_t offset, const Bytes& bytes) {
        Patch(RootFirst() + static_cast<std::uint32_t>(at) / 512, static_cast<std::uint32_t>(at) % 512 + offset, bytes);
    }
    // A new short name for the root entry at `at`; the long-name slots in
    // front of it get the new checksum.
    void RenameShort(long at, const std::string& n83) {
        PatchRoot(at, 0, Bytes(n83.begin(), n83.end()));
        std::uint8_t sum = 0;
        for (char c : n83) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(c));
        for (long slot = at - 32; slot >= 0; slot -= 32) {
            Bytes root = Sector(RootFirst(), RootSectors());
            if (root[static_cast<std::size_t>(slot) + 11] != 0x0F) break;
            PatchRoot(slot, 13, Bytes{sum});
        }
    }

    fs::path expected;  // the tree the HPFS volume must hold

    // The whole filled volume; `expected` receives what mtools extracts,
    // with the names the conversion gives.
    void Fill() {
        const fs::path src = tmp.path() / "fatsrc";
        MakeTree(src, TreeShape{300, 12, 15, 9, {700 * 1000}});
        McopyTree(src, "::/");
        // Enough short names in one folder for a DIRBLK tree of three
        // levels (mtools makes long names slowly, one numbered tail at a
        // time).
        const fs::path wide = tmp.path() / "wide";
        fs::create_directories(wide);
        for (int i = 0; i < 2500; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "W%05d.DAT", i);
            testsupport::write_file(wide / n, Pattern(static_cast<std::size_t>(i % 7) * 100, 9000 + i));
        }
        Mtools({"mmd", "::/WIDE"});
        McopyTree(wide, "::/WIDE/");
        // Fragments: small files with every other one deleted, then one
        // large file over the holes.
        const fs::path frag = tmp.path() / "frag";
        fs::create_directories(frag);
        for (int i = 0; i < 40; ++i) testsupport::write_file(frag / ("f" + std::to_string(i) + ".bin"), Pattern(6000, 500 + i));
        Mtools({"mmd", "::/FRAG"});
        McopyTree(frag, "::/FRAG/");
        for (int i = 0; i < 40; i += 2) Mtools({"mdel", "::/FRAG/f" + std::to_string(i) + ".bin"});
        testsupport::write_file(tmp.path() / "spread.bin", Pattern(200 * 1000 + 3, 77));
        Mtools({"mcopy", (tmp.path() / "spread.bin").string(), "::/FRAG/spread.bin"});
        // Names that meet on HPFS: A's long name is B's short name.
        testsupport::write_file(tmp.path() / "Report.doc", Pattern(1000, 1));
        testsupport::write_file(tmp.path() / "bbbbbb.doc", Pattern(2000, 2));
        Mtools({"mcopy", (tmp.path() / "Report.doc").string(), "::/Report.doc"});
        Mtools({"mcopy", (tmp.path() / "bbbbbb.doc").string(), "::/bbbbbb.doc"});
        // Attributes for two root files.
        testsupport::write_file(tmp.path() / "eafile.bin", fattest::EaFile(EaSpec()));
        Mtools({"mcopy", (tmp.path() / "eafile.bin").string(), "::/EADATA.SF"});
        testsupport::write_file(tmp.path() / "with ea.txt", Pattern(300, 3));
        testsupport::write_file(tmp.path() / "EAFILE2.TXT", Pattern(300, 4));
        Mtools({"mcopy", (tmp.path() / "with ea.txt").string(), "::/with ea.txt"});
        Mtools({"mcopy", (tmp.path() / "EAFILE2.TXT").string(), "::/EAFILE2.TXT"});

        expected = tmp.path() / "expected";
        fs::create_directories(expected);
        Mtools({"mcopy", "-s", "-n", "-Q", "::/", expected.string() + "/"});
        fs::remove(expected / "EADATA.SF");
        fs::rename(expected / "bbbbbb.doc", expected / "report!1.doc");

        long a = RootEntry("REPORT  DOC"), b = RootEntry("BBBBBB  DOC");
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        RenameShort(a, "REPORT~1DOC");
        RenameShort(b, "REPORT  DOC");
        const long ea = RootEntry("EADATA  SF ");
        ASSERT_GE(ea, 0);
        PatchRoot(ea, 0, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
        PatchRoot(ea, 11, Bytes{0x27});  // read-only, hidden, system, archive
        PatchRoot(RootEntry("WITHEA~1TXT"), 20, Bytes{1, 0});
        PatchRoot(RootEntry("EAFILE2 TXT"), 20, Bytes{2, 0});
        testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", Extract("fat.img").string()});
        ASSERT_EQ(fsck.status, 0) << fsck.out;
    }

    // Two sets: the second with a value too long for the FNODE.
    static fattest::EaSpec EaSpec() {
        fattest::EaSpec s;
        s.clustBytes = 2048;
        s.sets.push_back(fattest::EaSoundList(1));
        Bytes big = fattest::EaAttr(0x80, "BIG.VALUE", Bytes(400, 0x5A));
        Bytes more = fattest::EaSoundList(7);
        big.insert(big.end(), more.begin(), more.end());
        s.sets.push_back(big);
        return s;
    }
};

}  // namespace hpfstest
