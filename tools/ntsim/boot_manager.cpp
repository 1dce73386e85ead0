/*
 * Writes the Boot Manager's data into a disk image from the disk's plan. Its partition gets a
 * signature sector, a settings sector and a three-sector menu table, in which this disk fills its
 * own slot; the names of logical drives go into their extended boot records instead. Those records
 * must already be in the image, as they are read, changed and written back. A failed read or write
 * throws, and what was written before it stays.
 */
#include "boot_manager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry.h"

namespace ntsim {
namespace {

constexpr std::uint32_t kSettingsSector = 1, kTableSector = 3, kTableBytes = 3 * kSectorBytes;
// 24 slots of 64 bytes make 1536 bytes, the three sectors of the table; disk 2 has its slot at
// byte 128.
constexpr std::uint32_t kSlotBytes = 64, kEntryBytes = 16, kEntriesPerSlot = 4, kSlots = 24;
constexpr std::size_t kTimeoutAt = 6, kAdvancedAt = 9, kDefaultAt = 20;
constexpr std::size_t kEbrFlagAt = 0x18A, kEbrNameAt = 0x18B;
// 30 seconds at 18 ticks each are 540, 0x021C, stored low byte first as 1C 02.
constexpr std::uint16_t kTimeoutTicks = 30 * 18;

// Fills the 8-byte field with blanks first, so a short name is padded and a longer one cut; no
// terminating zero is written.
void put_name(std::uint8_t* at, const std::string& name) {
    std::memset(at, ' ', 8);
    std::memcpy(at, name.data(), std::min<std::size_t>(name.size(), 8));
}

void write_at(const std::filesystem::path& image, std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(sector * kSectorBytes));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open, seek or write leaves the stream failed, so this one check after the flush
    // covers them all.
    if (!f.flush()) throw std::runtime_error(image.string() + ": cannot write the Boot Manager");
}

std::vector<std::uint8_t> read_at(const std::filesystem::path& image, std::uint64_t sector) {
    std::vector<std::uint8_t> s(kSectorBytes);
    std::ifstream f(image, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(sector * kSectorBytes));
    if (!f.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size())))
        throw std::runtime_error(image.string() + ": cannot read an extended boot record");
    return s;
}

}  // namespace

void write_boot_manager(const std::filesystem::path& image, const DiskPlan& plan, std::uint32_t disk_number) {
    const auto bm = std::find_if(plan.volumes.begin(), plan.volumes.end(),
                                 [](const PlannedVolume& v) { return v.fs == FsKind::boot_manager; });
    if (bm == plan.volumes.end()) return;
    // The disk number selects the slot below, so 24 or more would point past the table.
    if (bm->logical || disk_number >= kSlots)
        throw std::runtime_error("the Boot Manager must be a primary partition of one of the first 24 disks");

    std::vector<std::uint8_t> boot(kSectorBytes, 0);
    std::memcpy(boot.data() + 3, "APJ&WN", 6);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    write_at(image, bm->start, boot);

    std::vector<std::uint8_t> settings(kSectorBytes, 0);
    settings[kTimeoutAt] = static_cast<std::uint8_t>(kTimeoutTicks);
    settings[kTimeoutAt + 1] = static_cast<std::uint8_t>(kTimeoutTicks >> 8);
    settings[kAdvancedAt] = 1;
    // Stays blank when no volume is the default; with several, the last one in the plan wins.
    put_name(settings.data() + kDefaultAt, "");
    for (const PlannedVolume& v : plan.volumes)
        if (v.menu_default) put_name(settings.data() + kDefaultAt, v.menu_name);
    write_at(image, bm->start + kSettingsSector, settings);

    // Primaries and the extended partition in start order, as the table has them.
    struct Listed {
        std::uint32_t start;
        bool self;
        const PlannedVolume* volume;
    };
    std::vector<Listed> listed;
    for (const PlannedVolume& v : plan.volumes)
        if (!v.logical) listed.push_back({v.start, &v == &*bm, &v});
    if (plan.extended_count) listed.push_back({plan.extended_start, false, nullptr});
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.start < b.start; });
    std::vector<std::uint8_t> table(kTableBytes, 0);
    std::uint8_t* slot = table.data() + disk_number * kSlotBytes;
    for (std::size_t i = 0; i < listed.size() && i < kEntriesPerSlot; ++i) {
        std::uint8_t* e = slot + i * kEntryBytes;
        // The disk number with the top bit marking the Boot Manager's own entry: 0x81 for it on
        // disk 1, 0x01 for the others there.
        e[0] = static_cast<std::uint8_t>(disk_number | (listed[i].self ? 0x80 : 0));
        const auto chs = pack_begin_chs(listed[i].start);
        std::copy(chs.begin(), chs.end(), e + 1);
        const std::string name = listed[i].self ? "BOOTMGR" : listed[i].volume ? listed[i].volume->menu_name : "";
        // The extended partition has no volume behind it, so it is listed with a blank name and
        // this flag at 0.
        e[4] = listed[i].volume && !listed[i].self && !name.empty() ? 1 : 0;
        put_name(e + 5, name);
    }
    write_at(image, bm->start + kTableSector, table);

    for (const PlannedVolume& v : plan.volumes) {
        if (!v.logical) continue;
        // Read first, so that the rest of the record, its partition entries included, is written
        // back unchanged.
        auto ebr = read_at(image, v.table_sector);
        ebr[kEbrFlagAt] = v.menu_name.empty() ? 0 : 1;
        put_name(ebr.data() + kEbrNameAt, v.menu_name);
        write_at(image, v.table_sector, ebr);
    }
}

}  // namespace ntsim
