// A made machine with a second disk of the test's own layout beside it, for
// boot data no Debian tool writes (the Boot Manager's menu, LILO).
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diskfixture.h"
#include "entest_engine.h"

namespace seconddisk {

inline constexpr u32 TRACK = 63;
inline constexpr u32 CYL = 255 * TRACK;

// The table form of a start: head, sector with cylinder bits 8-9, cylinder.
inline std::vector<std::uint8_t> Chs(u64 lba, u64 heads = 255, u64 sectors = TRACK) {
    u64 c = lba / (heads * sectors), h = lba / sectors % heads, s = lba % sectors + 1;
    return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0)),
            static_cast<std::uint8_t>(c)};
}

// An entry of the Boot Manager's menu table: disk byte, start address,
// flag and an 8-character name.
inline std::vector<std::uint8_t> MenuEntry(std::uint8_t disk, u64 start, std::uint8_t flag, const char* name) {
    std::vector<std::uint8_t> e(16, 0);
    e[0] = disk;
    auto chs = Chs(start);
    std::copy(chs.begin(), chs.end(), e.begin() + 1);
    e[4] = flag;
    std::memset(e.data() + 5, ' ', 8);
    std::memcpy(e.data() + 5, name, std::strlen(name));
    return e;
}

// Fills in the CHS fields of the table at `table` (extended entries of an
// EBR are relative to the extended partition at `ext`), as table checks
// expect them.
inline void WriteChs(const std::filesystem::path& img, u64 table, u64 ext, u64 heads = 255) {
    auto s = testsupport::read_bytes(img, table * 512, 512);
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* e = s.data() + 0x1BE + 16 * i;
        if (e[4] == 0) continue;
        u64 rel = entest::Le32(s, 0x1BE + 16 * i + 8), count = entest::Le32(s, 0x1BE + 16 * i + 12);
        u64 base = table == 0 ? 0 : (e[4] == 0x05 ? ext : table);
        auto put = [heads](std::uint8_t* at, u64 lba) {
            const u64 cyl = heads * TRACK;
            auto c = Chs(lba > 1023 * cyl ? 1023 * cyl + cyl - 1 : lba, heads);
            std::copy(c.begin(), c.end(), at);
        };
        put(e + 1, base + rel);
        put(e + 5, base + rel + count - 1);
    }
    testsupport::write_bytes(img, table * 512, s);
}

// A layout written onto disk1.img of the machine: the table, its CHS fields
// and, for the FAT types, a file system.
struct Layout {
    u32 cylinders;
    std::vector<testsupport::Part> primaries;
    std::vector<testsupport::Part> logicals;
    u32 heads = 255;
};

inline void WriteSecondDisk(const std::filesystem::path& machine, const Layout& l, const std::string& bios = "0x81") {
    const std::filesystem::path img = machine / "disks" / "disk1.img";
    testsupport::make_image(img, u64{l.cylinders} * l.heads * TRACK * 512);
    testsupport::write_layout(img, l.primaries, l.logicals);
    u64 ext = 0;
    for (const auto& p : l.primaries)
        if (p.type == 0x05) ext = p.start;
    WriteChs(img, 0, ext, l.heads);
    for (const auto& p : l.logicals) WriteChs(img, p.start - TRACK, ext, l.heads);
    for (const auto* list : {&l.primaries, &l.logicals})
        for (const auto& p : *list)
            if (p.type == 0x06 || p.type == 0x01)
                testsupport::make_fat(img, {p.type, p.start, p.sectors & ~1ull}, p.type == 0x01 ? 12 : 16);
    std::ofstream(machine / "machine.ini", std::ios::binary | std::ios::app)
        << "\n[disk1]\npath = disks/disk1.img\nbios = " << bios << "\n"
        << (l.heads == 255 ? std::string() : "geometry = " + std::to_string(l.cylinders) + "," +
                                                 std::to_string(l.heads) + "," + std::to_string(TRACK) + "\n");
}

}  // namespace seconddisk
