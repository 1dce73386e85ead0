// LILO's boot data written into disk images from its layout (no Debian
// package installs LILO), and an independent walk of what it names.
#pragma once

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "diskfixture.h"
#include "entest.h"
#include "testsupport.h"

namespace lilotest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Geometry {
    u32 heads = 255;
    u32 sectors = 63;
};

// Where a run is and how its address is written.
struct Span {
    u32 sector = 0;
    std::uint8_t count = 1;
    std::uint8_t bios = 0x81;
    bool linear = true;
    bool fill = true;  // write Pattern() there
};

struct ImageDescr {
    std::string name;
    std::vector<u32> maps;              // the kernel's chain of map sectors
    std::vector<std::vector<Span>> runs; // the data runs of each map sector
    u32 ramdiskMap = 0;                 // 0: no RAM disk
    std::vector<Span> ramdiskRuns;
    bool linear = true;
};

struct Install {
    u32 boot = 0;  // sector 0 of the partition holding the boot sector
    std::uint16_t stage = 1;
    Span descr[2];
    Span cmdline{0, 0}, message{0, 0};  // none unless set
    std::vector<Span> secondary;
    std::vector<ImageDescr> images;
};

inline Bytes Addr(const Span& r, const Geometry& g) {
    Bytes a(5, 0);
    if (r.linear) {
        a[0] = static_cast<std::uint8_t>(r.sector);
        a[1] = static_cast<std::uint8_t>(r.sector >> 8);
        a[3] = static_cast<std::uint8_t>(r.sector >> 16);
        a[2] = static_cast<std::uint8_t>(r.bios | 0x40);
    } else {
        u32 c = r.sector / (g.heads * g.sectors), h = r.sector / g.sectors % g.heads, s = r.sector % g.sectors + 1;
        a[0] = static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0));
        a[1] = static_cast<std::uint8_t>(c);
        a[3] = static_cast<std::uint8_t>(h);
        a[2] = r.bios;
    }
    a[4] = r.count;
    return a;
}

// Leaf data: recognisable bytes that name the sector they were written to.
inline Bytes Pattern(u32 sector, const char* what = "DATA") {
    Bytes s(512);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(sector * 7 + i);
    std::snprintf(reinterpret_cast<char*>(s.data()), 32, "%s %u", what, sector);
    return s;
}

inline void Put(const fs::path& img, u32 sector, const Bytes& b) {
    testsupport::write_bytes(img, u64{sector} * 512, b);
}

inline std::uint16_t Checksum(const Bytes& d) {
    std::uint16_t sum = 0xABCD;
    for (std::size_t i = 2; i < 1024; i += 2) sum ^= static_cast<std::uint16_t>(d[i] | d[i + 1] << 8);
    return sum;
}

inline void PutAddr(Bytes& s, std::size_t at, const Span& r, const Geometry& g) {
    Bytes a = Addr(r, g);
    std::copy(a.begin(), a.end(), s.begin() + static_cast<long>(at));
}

// Writes the installation onto the image: data sectors get Pattern().
inline void Write(const fs::path& img, const Install& in, const Geometry& g = {}) {
    Bytes boot = testsupport::read_bytes(img, u64{in.boot} * 512, 512);
    std::memcpy(boot.data() + 2, "LILO", 4);
    boot[6] = static_cast<std::uint8_t>(in.stage);
    boot[7] = static_cast<std::uint8_t>(in.stage >> 8);
    PutAddr(boot, 20, in.descr[0], g);
    PutAddr(boot, 25, in.descr[1], g);
    for (auto [span, at, what] : {std::tuple{&in.cmdline, 30, "CMD"}, std::tuple{&in.message, 38, "MSG"}}) {
        if (!span->count) continue;
        PutAddr(boot, static_cast<std::size_t>(at), *span, g);
        Put(img, span->sector, Pattern(span->sector, what));
    }
    for (std::size_t i = 0; i < in.secondary.size(); ++i) {
        PutAddr(boot, 43 + 5 * i, in.secondary[i], g);
        for (u32 k = 0; in.secondary[i].fill && k < in.secondary[i].count; ++k)
            Put(img, in.secondary[i].sector + k, Pattern(in.secondary[i].sector + k, "LDR"));
    }
    Put(img, in.boot, boot);

    Bytes descr(1024, 0);
    for (std::size_t i = 0; i < in.images.size(); ++i) {
        const ImageDescr& im = in.images[i];
        std::size_t at = 2 + 52 * i;
        if (at + 52 > descr.size()) descr.resize(at + 52);
        std::memcpy(descr.data() + at, im.name.c_str(), std::min<std::size_t>(im.name.size(), 15));
        if (im.ramdiskMap) {
            descr[at + 32] = 0x10;  // a RAM disk size
            PutAddr(descr, at + 36, {im.ramdiskMap, 1, in.descr[0].bios, im.linear}, g);
            Bytes map(512, 0);
            for (std::size_t r = 0; r < im.ramdiskRuns.size(); ++r) {
                PutAddr(map, 5 * r, im.ramdiskRuns[r], g);
                Put(img, im.ramdiskRuns[r].sector, Pattern(im.ramdiskRuns[r].sector, "RAM"));
            }
            Put(img, im.ramdiskMap, map);
        }
        if (!im.maps.empty()) PutAddr(descr, at + 41, {im.maps[0], 1, in.descr[0].bios, im.linear}, g);
        for (std::size_t m = 0; m < im.maps.size(); ++m) {
            Bytes map(512, 0);
            for (std::size_t r = 0; r < im.runs[m].size(); ++r) {
                PutAddr(map, 5 * r, im.runs[m][r], g);
                for (u32 k = 0; k < im.runs[m][r].count; ++k)
                    Put(img, im.runs[m][r].sector + k, Pattern(im.runs[m][r].sector + k));
            }
            if (m + 1 < im.maps.size()) PutAddr(map, 505, {im.maps[m + 1], 1, in.descr[0].bios, im.linear}, g);
            Put(img, im.maps[m], map);
        }
    }
    descr.resize(1024);
    const std::uint16_t sum = Checksum(descr);
    descr[0] = static_cast<std::uint8_t>(sum);
    descr[1] = static_cast<std::uint8_t>(sum >> 8);
    Put(img, in.descr[0].sector, Bytes(descr.begin(), descr.begin() + 512));
    // One run of two sectors when the second address is empty.
    const u32 second = in.descr[1].count ? in.descr[1].sector : in.descr[0].sector + 1;
    Put(img, second, Bytes(descr.begin() + 512, descr.end()));
}

// LILO with its boot sector at `boot` and everything else in the 24
// sectors of a file of twelve blocks: the descriptors, the command line,
// a two-sector secondary loader and one image of two map sectors, whose
// runs name the file's sectors again.
inline Install InFile(const std::vector<u32>& sectors, u32 boot, std::uint8_t bios) {
    auto S = [&](std::size_t i, std::uint8_t n = 1) { return Span{sectors[i], n, bios, true}; };
    Install in;
    in.boot = boot;
    in.descr[0] = S(0);
    in.descr[1] = S(1);
    in.cmdline = S(2);
    in.secondary = {S(4, 2)};
    in.images = {{"linux", {sectors[6], sectors[7]}, {{}, {S(20, 2)}}, 0, {}, true}};
    for (std::size_t i = 0; i < 101; ++i) in.images[0].runs[0].push_back(S(8 + i % 12));
    return in;
}

// The walk of the data LILO names, decoded here on its own: for every run
// reached, the bytes it reads, keyed by what it is.
struct Walked {
    std::map<std::string, Bytes> leaves;
    bool checksumOk = false;
    std::vector<std::string> problems;
    // Every run read, as (first sector, sectors), of whichever disk.
    std::vector<std::pair<u32, u32>> runs;
};

class Walker {
public:
    Walker(std::map<int, fs::path> disks, Geometry g) : disks_(std::move(disks)), g_(g) {}

    Walked Walk(u32 bootSector, int bootDisk) const {
        Walked w;
        Bytes boot = Read(bootDisk, bootSector, 1);
        Bytes descr = ReadAddr(boot, 20, 1, w, "descr0");
        Bytes d1 = ReadAddr(boot, 25, 1, w, "descr1");
        descr.insert(descr.end(), d1.begin(), d1.end());
        if (descr.size() == 1024) w.checksumOk = Checksum(descr) == (descr[0] | descr[1] << 8);
        Leaf(boot, 30, w, "cmdline");
        Leaf(boot, 38, w, "message");
        for (std::size_t i = 0; i < 10; ++i) Leaf(boot, 43 + 5 * i, w, "secondary" + std::to_string(i));
        for (u32 i = 0; i < 19 && descr.size() == 1024; ++i) {
            std::size_t at = 2 + 52 * i;
            if (descr[at] == 0) break;
            std::string name(reinterpret_cast<const char*>(descr.data() + at));
            if (descr[at + 32] && descr[at + 40]) {
                Bytes map = ReadAddr(descr, at + 36, 1, w, name + " ramdisk map");
                for (std::size_t r = 0; map.size() == 512 && r < 101 && map[5 * r + 4]; ++r)
                    Leaf(map, 5 * r, w, name + " ramdisk " + std::to_string(r));
            }
            Bytes link(descr.begin() + static_cast<long>(at + 41), descr.begin() + static_cast<long>(at + 46));
            for (int m = 0; link[4] && m < 16; ++m) {
                Bytes map = ReadAddr(link, 0, 1, w, name + " map " + std::to_string(m));
                if (map.size() != 512) break;
                for (std::size_t r = 0; r < 101 && map[5 * r + 4]; ++r)
                    Leaf(map, 5 * r, w, name + " map " + std::to_string(m) + " run " + std::to_string(r));
                link.assign(map.begin() + 505, map.begin() + 510);
            }
        }
        return w;
    }

    // Absolute sector and disk of an address; false when it names no disk.
    bool Decode(const Bytes& s, std::size_t at, int* disk, u32* sector) const {
        const std::uint8_t dev = s[at + 2];
        if (!(dev & 0x80)) return false;
        *disk = dev & 0x3F;
        if (dev & 0x40) {
            *sector = s[at] | s[at + 1] << 8 | u32{s[at + 3]} << 16;
        } else {
            u32 c = s[at + 1] | (s[at] & 0xC0u) << 2, h = s[at + 3], sec = s[at] & 0x3Fu;
            if (sec == 0) return false;
            *sector = (c * g_.heads + h) * g_.sectors + sec - 1;
        }
        return disks_.count(*disk) != 0;
    }

private:
    Bytes Read(int disk, u32 sector, u32 count) const {
        return testsupport::read_bytes(disks_.at(disk), u64{sector} * 512, std::size_t{count} * 512);
    }
    Bytes ReadAddr(const Bytes& s, std::size_t at, u32 sectors, Walked& w, const std::string& what) const {
        int disk = 0;
        u32 sector = 0;
        if (!s[at + 4]) return {};
        if (!Decode(s, at, &disk, &sector)) {
            w.problems.push_back(what + ": no disk");
            return {};
        }
        w.runs.push_back({sector, sectors});
        return Read(disk, sector, sectors);
    }
    void Leaf(const Bytes& s, std::size_t at, Walked& w, const std::string& what) const {
        if (s[at + 4]) w.leaves[what] = ReadAddr(s, at, s[at + 4], w, what);
    }

    std::map<int, fs::path> disks_;
    Geometry g_;
};

// An ext2 file system made by mke2fs over the partition's bytes.
inline void MakeExt2(const fs::path& img, u32 start, u32 count, const fs::path& scratch) {
    testsupport::write_file(scratch, {});
    fs::resize_file(scratch, u64{count} * 512);
    auto r = testsupport::run({testsupport::sbin("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", scratch.string()});
    if (r.status != 0) ADD_FAILURE() << r.out;
    r = testsupport::run({"dd", "if=" + scratch.string(), "of=" + img.string(), "bs=512",
                          "seek=" + std::to_string(start), "conv=notrunc,sparse", "status=none"});
    if (r.status != 0) ADD_FAILURE() << r.out;
    fs::remove(scratch);
}

// e2fsck -fn over the partition's bytes: its exit status and output.
inline testsupport::RunResult Fsck(const fs::path& img, u32 start, u32 count, const fs::path& scratch) {
    auto r = testsupport::run({"dd", "if=" + img.string(), "of=" + scratch.string(), "bs=512",
                               "skip=" + std::to_string(start), "count=" + std::to_string(count), "status=none"});
    if (r.status != 0) return r;
    r = testsupport::run({testsupport::sbin("e2fsck"), "-fn", scratch.string()});
    fs::remove(scratch);
    return r;
}

}  // namespace lilotest
