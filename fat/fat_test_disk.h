// Test fixture of the layout and FAT-in-memory tests: a disk image with one
// FAT partition (mkfs.fat or our own format), the machine that serves it,
// the disk library opened on it, and what the real tools say about it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/chs.h"
#include "core/kxdisk.h"
#include "core/kxle.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxswitch.h"
#include "diskfixture.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace fattest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t PART_START = 63;

class FatTestDisk : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    testsupport::RecordingBridge bridge;
    fs::path img;
    std::uint32_t partSectors = 0;
    std::uint32_t partStart = PART_START;  // set before MakeDisk
    std::vector<std::string> args{"A:\\ARDENTIX\\ardentix.exe"};
    std::vector<char*> argv;
    bool opened = false;

    // The machine comes from `ntsim create` (its disk 0 holds the system and
    // Windows volume the disk library needs); the disk under test is disk 1.
    void SetUp() override {
        testsupport::copy_machine("fat", tmp.path());
        img = tmp.path() / "disks" / "disk1.img";
    }

    void TearDown() override {
        kxCloseAllHandles();
        if (opened) kxLibClose();
        gulKxFlags = 0;
        kxSetEngineArgs(0, nullptr);
        win32::ResetForTests();
        kxSetMemoryFigures(nullptr);
        kxMemFailAfter(0xFFFFFFFFu);
    }
    // After the test's own members are gone: the reset forgets the memory
    // layer was started, so nothing may be freed after it.
    ~FatTestDisk() override {
        if (squeezed) kxMemResetForTests();
    }

    // Less usable memory than 8 bytes a FAT entry: the FAT is then held in
    // run lists.
    bool squeezed = false;
    void SqueezeMemory() {
        squeezed = true;
        kxMemSetUseVirtual();
        KX_MEMORY_FIGURES tiny{1024, 1024, 1024};
        kxSetMemoryFigures(&tiny);
    }

    // Files of the given sizes copied in with mcopy under "::/", then every
    // other one deleted and copied again, so chains are fragmented.
    void Fill(const std::vector<std::size_t>& sizes) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            fs::path src = tmp.path() / ("f" + std::to_string(i) + ".bin");
            Bytes b(sizes[i]);
            for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 7 + i);
            testsupport::write_file(src, b);
            names.push_back("F" + std::to_string(i) + ".BIN");
            auto r = Mtools({"mcopy", src.string(), "::/" + names.back()});
            ASSERT_EQ(r.status, 0) << r.out;
        }
        for (std::size_t i = 0; i < names.size(); i += 2) ASSERT_EQ(Mtools({"mdel", "::/" + names[i]}).status, 0);
        for (std::size_t i = 0; i < names.size(); i += 2) {
            auto r = Mtools({"mcopy", (tmp.path() / ("f" + std::to_string(i) + ".bin")).string(), "::/" + names[i]});
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }

    // The clusters of a file as mshowfat lists them.
    std::vector<std::uint32_t> Chain(const std::string& path) {
        auto r = Mtools({"mshowfat", path});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::uint32_t> out;
        for (std::size_t at = r.out.find('<'); at != std::string::npos; at = r.out.find('<', at + 1)) {
            std::size_t end = r.out.find('>', at);
            std::string range = r.out.substr(at + 1, end - at - 1);
            std::size_t dash = range.find('-');
            std::uint32_t a = std::stoul(range.substr(0, dash));
            std::uint32_t b = dash == std::string::npos ? a : std::stoul(range.substr(dash + 1));
            for (std::uint32_t c = a; c <= b; ++c) out.push_back(c);
        }
        return out;
    }

    // A disk with one primary partition of `sectors` at sector 63 that runs
    // to the end of the image, so mkfs.fat without a block count fills it
    // (odd sizes included); Open grows the image to whole cylinders.
    void MakeDisk(std::uint32_t sectors, std::uint8_t type, std::uint32_t start = PART_START) {
        partSectors = sectors;
        partStart = start;
        testsupport::make_image(img, (std::uint64_t{partStart} + sectors) * 512);
        WriteTable(type);
    }

    // The master boot record with the partition's entry, CHS fields as the
    // disk's 255 x 63 translation gives them.
    void WriteTable(std::uint8_t type) {
        Bytes mbr(512, 0);
        std::uint8_t* e = mbr.data() + 0x1BE;
        BIOS_HSC b{}, f{};
        b.SetTableBegin(partStart, 255, 63);
        f.SetTableEnd(partStart + partSectors - 1, 255, 63);
        e[1] = b.b[0], e[2] = b.b[1], e[3] = b.b[2];
        e[4] = type;
        e[5] = f.b[0], e[6] = f.b[1], e[7] = f.b[2];
        kxPutLe32(e + 8, partStart);
        kxPutLe32(e + 12, partSectors);
        mbr[510] = 0x55, mbr[511] = 0xAA;
        testsupport::write_bytes(img, 0, mbr);
    }

    testsupport::RunResult MkfsFat(const std::vector<std::string>& options) {
        std::vector<std::string> cmd{testsupport::sbin("mkfs.fat"), "--offset", std::to_string(partStart), "-h",
                                     std::to_string(partStart), "-g", "255/63"};
        cmd.insert(cmd.end(), options.begin(), options.end());
        cmd.push_back(img.string());
        return testsupport::run(cmd);
    }

    std::string MtoolsImage() const {
        return img.string() + "@@" + std::to_string(std::uint64_t{partStart} * 512);
    }
    // An mtools command on the partition: {"mdir", "::/"}.
    testsupport::RunResult Mtools(std::vector<std::string> cmd) {
        cmd.insert(cmd.begin() + 1, {"-i", MtoolsImage()});
        return testsupport::run(cmd);
    }

    // The partition alone, for fsck.fat, which has no offset option; only
    // the stretches of the image that hold data are copied.
    fs::path Extract() {
        fs::path part = tmp.path() / "part.img";
        const off_t from = off_t{partStart} * 512, size = off_t{partSectors} * 512;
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
    testsupport::RunResult Fsck(bool verbose = false) {
        std::vector<std::string> cmd{testsupport::sbin("fsck.fat"), "-n"};
        if (verbose) cmd.push_back("-v");
        cmd.push_back(Extract().string());
        return testsupport::run(cmd);
    }

    Bytes Sector(std::uint32_t rel) {
        return testsupport::read_bytes(img, (std::uint64_t{partStart} + rel) * 512, 512);
    }
    void Patch(std::uint32_t rel, std::uint32_t offset, const Bytes& bytes) {
        testsupport::write_bytes(img, (std::uint64_t{partStart} + rel) * 512 + offset, bytes);
    }

    // The disk library over the machine; the FAT partition of disk 1.
    // `faults` are lines of the machine's fault map ("disk1.write.100 = 29").
    partition_info_tag* Open(const std::string& faults = "") {
        // The disk library sees whole cylinders of 255 x 63 sectors only.
        const std::uint64_t cyl = 255 * 63, used = std::uint64_t{partStart} + partSectors;
        if (fs::file_size(img) < (used + cyl - 1) / cyl * cyl * 512) fs::resize_file(img, (used + cyl - 1) / cyl * cyl * 512);
        std::ofstream ini(tmp.path() / "machine.ini", std::ios::app);
        ini << "\n[disk1]\npath = disks/disk1.img\nmedia = fixed\ngeometry = auto\n";
        if (!faults.empty()) ini << "\n[faults]\n" << faults;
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
            if (p->startSector == partStart && !kxIsFree(p) && !kxIsLink(p)) return p;
        std::ostringstream seen;
        for (disk_info_tag* d = diFirst; d; d = d->next)
            for (partition_info_tag* p = d->firstPi; p; p = p->next)
                seen << " disk" << d->diskNumber << ":" << p->startSector << "+" << p->sectorCount << "/" << int{p->fsKind} << "/t" << p->tableSector;
        ADD_FAILURE() << "no partition at " << partStart << " of disk 1; records" << seen.str();
        return nullptr;
    }

    std::uint32_t Handle(partition_info_tag* pi) {
        std::uint32_t h = 0;
        EXPECT_EQ(kxLogOpen(pi, &h), KX_OK);
        return h;
    }
};

// "key: value" and "key=value" lines of a tool's report.
inline std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t at = line.find(": ");
        std::size_t eq = line.find('=');
        if (at == std::string::npos || (eq != std::string::npos && eq < at)) at = eq;
        if (at == std::string::npos) continue;
        std::string value = line.substr(at + (line[at] == ':' ? 2 : 1));
        out[line.substr(0, at)] = value;
    }
    return out;
}

// The first number of a field ("512 bytes" gives 512), -1 when absent.
inline long long Number(const std::map<std::string, std::string>& f, const std::string& key) {
    auto it = f.find(key);
    if (it == f.end()) return -1;
    return std::stoll(it->second, nullptr, 0);
}

// What fsck.fat -v says: data clusters, FAT bits, first data sector.
struct FsckView {
    long long clusters = -1, bits = -1, dataSector = -1, fatSectors = -1, total = -1;
};

inline FsckView ParseFsck(const std::string& text) {
    FsckView v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string a, b, c;
        if (line.find("data clusters") != std::string::npos) words >> v.clusters;
        if (line.find("bit entries") != std::string::npos) {
            words >> a >> b >> v.bits;  // "2 FATs, 16 bit entries"
        }
        std::size_t at = line.find("Data area starts at byte");
        if (at != std::string::npos) v.dataSector = std::stoll(line.substr(line.find("(sector ") + 8));
        at = line.find("bytes per FAT (= ");
        if (at != std::string::npos) v.fatSectors = std::stoll(line.substr(at + 17));
        if (line.find("sectors total") != std::string::npos) words >> v.total;
    }
    return v;
}

}  // namespace fattest
