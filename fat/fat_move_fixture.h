// Test volumes for the move, vacate and relocation tests: a FAT partition
// made by mkfs.fat on disk 1 of an `ntsim create` machine, filled by mtools
// from a host tree that keeps what the volume must hold (deep directories,
// long names, directories of several clusters, files deleted and others
// copied in after them so chains are fragmented). The machine can be opened
// again after the engine changed the disk, with or without a fault map, and
// the image put back as it was.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxswitch.h"
#include "diskfixture.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace fatmove {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t START = 63;
inline constexpr std::uint64_t CYLINDER = 255 * 63;

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A whole image in one read.
inline Bytes ReadImage(const fs::path& p) {
    Bytes out(fs::file_size(p));
    std::ifstream in(p, std::ios::binary);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

class MoveVolume : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    fs::path img, pristine, tree;
    std::string baseIni;
    std::uint32_t partSectors = 0;
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv;
    bool opened = false;
    bool squeezed = false;
    partition_info_tag* pi = nullptr;
    FAT_VOLUME* vol = nullptr;
    // The layout of the last volume mounted, for reading images after it is gone.
    std::uint32_t firstData = 0, clusterSectors = 0;

    void SetUp() override {
        testsupport::make_machine(tmp.path(), "fat");
        baseIni = ReadText(tmp.path() / "machine.ini");
        img = tmp.path() / "disks" / "disk1.img";
        pristine = tmp.path() / "pristine.img";
        tree = tmp.path() / "tree";
        fs::create_directories(tree);
    }
    void TearDown() override {
        Close();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
        kxSetMemoryFigures(nullptr);
        kxMemFailAfter(0xFFFFFFFFu);
    }
    // The reset forgets that the memory layer was started, so it comes after
    // everything the test allocated is gone.
    ~MoveVolume() override {
        if (squeezed) kxMemResetForTests();
    }

    // mkfs.fat over a partition of `sectors` at sector 63 of disk 1.
    void Make(int bits, std::uint32_t sectors, int spc, std::vector<std::string> extra = {}) {
        Close();
        fs::remove_all(tree);
        fs::create_directories(tree);
        partSectors = sectors;
        std::uint8_t type = bits == 12 ? 0x01 : bits == 16 ? 0x06 : 0x0B;
        testsupport::make_image(img, (std::uint64_t{START} + sectors) * 512);
        WriteTable(type);
        std::vector<std::string> cmd{testsupport::sbin("mkfs.fat"), "--offset", std::to_string(START), "-h",
                                     std::to_string(START), "-g", "255/63", "-F", std::to_string(bits), "-s",
                                     std::to_string(spc), "-n", "MOVES", "--invariant"};
        cmd.insert(cmd.end(), extra.begin(), extra.end());
        cmd.push_back(img.string());
        auto r = testsupport::run(cmd);
        ASSERT_EQ(r.status, 0) << r.out;
        // The disk library sees whole cylinders only.
        std::uint64_t used = std::uint64_t{START} + sectors;
        fs::resize_file(img, (used + CYLINDER - 1) / CYLINDER * CYLINDER * 512);
    }

    // The MBR with one entry, its CHS fields as NT writes them.
    void WriteTable(std::uint8_t type) {
        Bytes mbr(512, 0);
        std::uint8_t* e = mbr.data() + 0x1BE;
        auto chs = [](std::uint64_t lba, std::uint8_t* at) {
            std::uint64_t c = lba / CYLINDER, h = lba / 63 % 255, sec = lba % 63 + 1;
            if (c > 1023) c = 1023, h = 254, sec = 63;
            at[0] = static_cast<std::uint8_t>(h);
            at[1] = static_cast<std::uint8_t>(sec | ((c >> 2) & 0xC0));
            at[2] = static_cast<std::uint8_t>(c);
        };
        chs(START, e + 1);
        e[4] = type;
        chs(std::uint64_t{START} + partSectors - 1, e + 5);
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<std::uint8_t>(START >> (8 * b));
            e[12 + b] = static_cast<std::uint8_t>(partSectors >> (8 * b));
        }
        mbr[510] = 0x55, mbr[511] = 0xAA;
        testsupport::write_bytes(img, 0, mbr);
    }

    std::string MtoolsImage() const { return img.string() + "@@" + std::to_string(std::uint64_t{START} * 512); }
    testsupport::RunResult Mtools(std::vector<std::string> cmd) {
        cmd.insert(cmd.begin() + 1, {"-i", MtoolsImage()});
        return testsupport::run(cmd);
    }

    static Bytes Content(std::mt19937& rng, std::size_t size) {
        Bytes b(size);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    }
    void HostFile(const fs::path& rel, const Bytes& b) {
        fs::create_directories((tree / rel).parent_path());
        testsupport::write_file(tree / rel, b);
    }
    void CopyIn(const fs::path& rel) {
        auto r = Mtools({"mcopy", "-s", "-n", (tree / rel).string(), "::/" + rel.generic_string()});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // A tree of about `files` files of mixed sizes up to `maxSize`: a chain
    // of nested directories, wide directories of long names, a few root
    // files; a third deleted, then a second batch copied into the holes.
    void Fill(std::uint32_t seed, int files, std::size_t maxSize) {
        std::mt19937 rng(seed);
        const std::size_t sizes[] = {0, 1, 100, 511, 512, 513, 1500, 4096, 9000, 30000};
        auto size = [&]() {
            std::size_t s = sizes[rng() % std::size(sizes)];
            if (rng() % 4 == 0) s = rng() % (maxSize + 1);
            return std::min(s, maxSize);
        };
        std::vector<fs::path> made;
        fs::path deep;
        for (int d = 1; d <= 7; ++d) deep /= "Level " + std::to_string(d) + " of the nested folders";
        for (int i = 0; i < files; ++i) {
            fs::path rel;
            switch (i % 5) {
                case 0: rel = deep / ("deep file " + std::to_string(i) + ".dat"); break;
                case 1: rel = fs::path("Wide folder A") / ("A file with a rather long name " + std::to_string(i) + ".txt"); break;
                case 2: rel = fs::path("WIDE_B") / ("B" + std::to_string(i) + ".BIN"); break;
                case 3: rel = fs::path("Wide folder A") / "Inner" / ("inner " + std::to_string(i)); break;
                default: rel = i < 25 ? fs::path("ROOT" + std::to_string(i) + ".TXT") : fs::path("WIDE_B") / ("x" + std::to_string(i));
            }
            HostFile(rel, Content(rng, size()));
            made.push_back(rel);
        }
        for (const auto& top : TopLevel()) CopyIn(top);
        for (std::size_t i = 0; i < made.size(); i += 3) {
            auto r = Mtools({"mdel", "::/" + made[i].generic_string()});
            ASSERT_EQ(r.status, 0) << r.out;
            fs::remove(tree / made[i]);
        }
        for (int i = 0; i < files / 3; ++i) {
            fs::path rel = fs::path("Later") / ("Second batch file number " + std::to_string(i) + ".bin");
            HostFile(rel, Content(rng, size() + 3000));
        }
        CopyIn("Later");
    }
    // Deletes every `every`-th file of the tree (in name order) from the
    // volume and the host, leaving holes all over the volume.
    void Thin(int every) {
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) files.push_back(fs::relative(it->path(), tree));
        std::sort(files.begin(), files.end());
        for (std::size_t i = 0; i < files.size(); i += every) {
            auto r = Mtools({"mdel", "::/" + files[i].generic_string()});
            ASSERT_EQ(r.status, 0) << r.out;
            fs::remove(tree / files[i]);
        }
    }
    std::vector<fs::path> TopLevel() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tree)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    void SaveImage() { fs::copy_file(img, pristine, fs::copy_options::overwrite_existing); }
    void RestoreImage() { fs::copy_file(pristine, img, fs::copy_options::overwrite_existing); }

    // The disk library over the machine; `faults` are fault-map lines.
    partition_info_tag* Open(const std::string& faults = "") {
        Close();
        std::ofstream ini(tmp.path() / "machine.ini", std::ios::trunc);
        ini << baseIni << "\n[disk1]\npath = disks/disk1.img\nmedia = fixed\ngeometry = auto\n";
        if (!faults.empty()) ini << "\n[faults]\n" << faults << "\n";
        ini.close();
        testsupport::use_machine(tmp.path());
        win32::ResetForTests();
        argv.clear();
        for (auto& a : args) argv.push_back(a.data());
        kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
        opened = true;
        EXPECT_EQ(kxLibOpen(), KX_OK);
        disk_info_tag* di = GetDi(1);
        for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
            if (p->startSector == START && !kxIsFree(p) && !kxIsLink(p)) return p;
        std::ostringstream seen;
        for (disk_info_tag* d = diFirst; d; d = d->next)
            for (partition_info_tag* p = d->firstPi; p; p = p->next)
                seen << " disk" << d->diskNumber << ":" << p->startSector << "+" << p->sectorCount << "/" << int{p->fsKind} << "/t" << p->tableSector;
        ADD_FAILURE() << "no partition at " << START << " of disk 1; records" << seen.str();
        return nullptr;
    }
    // The volume of disk 1, read.
    void Mount(const std::string& faults = "") {
        pi = Open(faults);
        ASSERT_NE(pi, nullptr);
        vol = new FAT_VOLUME(pi);
        ASSERT_EQ(vol->Init(), KX_OK);
        firstData = vol->vars->FirstDataSect();
        clusterSectors = vol->vars->sectsPerClust;
    }
    void Close() {
        delete vol;
        vol = nullptr;
        pi = nullptr;
        if (!opened) return;
        kxCloseAllHandles();
        kxLibClose();
        opened = false;
    }

    // A mover queue of at most `jobs` clusters: the memory figures then
    // leave that much room for its buffer.
    void SqueezeQueue(std::uint32_t jobs) {
        squeezed = true;
        kxMemSetUseVirtual();
        std::uint32_t bytes = jobs * 2 * vol->vars->sectsPerClust * SECTOR_SIZE;
        KX_MEMORY_FIGURES f{bytes, bytes, bytes};
        kxSetMemoryFigures(&f);
    }

    // The partition alone, for fsck.fat, which has no offset option.
    fs::path Extract() {
        fs::path part = tmp.path() / "part.img";
        const off_t from = off_t{START} * 512, size = off_t{partSectors} * 512;
        int in = ::open(img.c_str(), O_RDONLY);
        int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_TRUE(in >= 0 && out >= 0 && ::ftruncate(out, size) == 0);
        std::vector<char> buf(1 << 20);
        for (off_t at = from; at < from + size;) {
            off_t data = ::lseek(in, at, SEEK_DATA);
            if (data < 0 || data >= from + size) break;
            off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), from + size);
            for (off_t p = data; p < hole;) {
                ssize_t n = ::pread(in, buf.data(), std::min<off_t>(hole - p, off_t(buf.size())), p);
                if (n <= 0 || ::pwrite(out, buf.data(), size_t(n), p - from) != n) break;
                p += n;
            }
            at = hole;
        }
        ::close(in);
        ::close(out);
        return part;
    }
    testsupport::RunResult Fsck() {
        return testsupport::run({testsupport::sbin("fsck.fat"), "-n", Extract().string()});
    }
    // What fsck.fat finds beyond its banner and summary. With `lostAllowed`
    // what an interrupted move may leave passes as well: clusters that
    // belong to no file, a stale free count, a second FAT copy that lags
    // behind an intact first one.
    std::string FsckFindings(bool lostAllowed) {
        auto r = Fsck();
        std::istringstream in(r.out);
        std::string line, found;
        while (std::getline(in, line)) {
            if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
                line == "Leaving filesystem unchanged.")
                continue;
            if (lostAllowed && (line.rfind("Reclaimed ", 0) == 0 || line.find("Free cluster summary") != std::string::npos ||
                                line == "FATs differ but appear to be intact." || line == "  Using first FAT."))
                continue;
            found += line + "\n";
        }
        if (found.empty() && r.status != 0 && !lostAllowed) found = "fsck.fat exit " + std::to_string(r.status);
        return found;
    }

    // "" when the volume holds exactly the host tree, else what differs.
    std::string TreeDifference() {
        fs::path out = tmp.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        auto r = Mtools({"mcopy", "-s", "-n", "-m", "::*", out.string() + "/"});
        if (r.status != 0) return "mcopy: " + r.out;
        std::string diff;
        auto collect = [](const fs::path& root) {
            std::vector<std::string> names;
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
                names.push_back(fs::relative(it->path(), root).generic_string() + (it->is_directory() ? "/" : ""));
            std::sort(names.begin(), names.end());
            return names;
        };
        auto want = collect(tree), got = collect(out);
        if (want != got) {
            for (const auto& n : want)
                if (!std::binary_search(got.begin(), got.end(), n)) diff += "missing " + n + "\n";
            for (const auto& n : got)
                if (!std::binary_search(want.begin(), want.end(), n)) diff += "extra " + n + "\n";
        }
        for (const auto& n : want) {
            if (n.back() == '/' || !std::binary_search(got.begin(), got.end(), n)) continue;
            if (testsupport::read_file(tree / n) != testsupport::read_file(out / n)) diff += "content of " + n + "\n";
        }
        return diff;
    }

    // The bytes of a cluster in an image, by the last mounted layout.
    Bytes ClusterOf(const fs::path& image, std::uint32_t cluster) const {
        std::uint64_t at = (std::uint64_t{START} + firstData + std::uint64_t{cluster - 2} * clusterSectors) * 512;
        return testsupport::read_bytes(image, at, std::size_t{clusterSectors} * 512);
    }
};

}  // namespace fatmove
