// The partition-table editor's own reading of a disk: its library started
// with partition lists (the chain walked, every table checked, each
// partition's file system read and its free space counted), with repairs
// off and on, then every table the editor shows and every boot sector its
// boot-record forms show, formatted and read back as a save would. The
// input is the disk's sectors (support/sectors.h).
#include "engine_disk.h"
#include "sectors.h"

#include "codec/boot_record.h"
#include "codec/table_chain.h"
#include "codec/table_codec.h"
#include "disklib/kxpartition.h"
#include "disklib/kxsystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kCylinders = 512;

[[noreturn]] void fail(const char* what, unsigned long long sector) {
    std::fprintf(stderr, "fuzz harness: %s (sector %llu)\n", what, sector);
    std::abort();
}

// The platform's system, but a write must be one sector: the first, or a
// table sector whose boot code stays as it was.
class GuardedSystem : public KXWinNTSystem {
public:
    using KXWinNTSystem::KXWinNTSystem;
    u32 WriteSectors(KXDrive* drive, u32 sector, const void* buffer, u32 count) override {
        if (repair == 0) fail("a write without repair", sector);
        if (count != 1) fail("a write of more than one sector", sector);
        if (sector != 0) {
            u8 old[512];
            if (ReadSectors(drive, sector, old, 1) != KXD_OK) fail("a write over a sector that cannot be read", sector);
            if (kxdGet16(old + 510) != 0xAA55) fail("a write over a sector that was no table", sector);
            if (std::memcmp(old, buffer, codec::kTableOffset) != 0) fail("a table's boot code rewritten", sector);
        }
        return KXWinNTSystem::WriteSectors(drive, sector, buffer, count);
    }
};

// What the grid shows of a table is saved back unchanged when it passes,
// but for the signature a table with an entry is given.
void tableReadsBack(KXDrive* d, const u8* image, u32 sector) {
    u8 out[512];
    if (!codec::ParseTable(codec::FormatTable(image), image, d->heads, d->sectorsPerTrack, out).empty()) return;
    u8 want[512];
    std::memcpy(want, image, sizeof want);
    bool anyEntry = false;
    for (int r = 0; r < 4; ++r) anyEntry = anyEntry || want[codec::kTableOffset + codec::kEntrySize * r + 4] != 0;
    if (anyEntry) kxdPut16(want + 510, 0xAA55);
    if (std::memcmp(out, want, sizeof out) != 0) fail("a table shown and saved changed", sector);
    (void)codec::RowDescription(codec::FormatTable(image)[0]);
}

// Every field a boot-record form shows reads back to the same bytes.
void bootSectorReadsBack(const u8* boot, codec::BootRecordKind kind, u64 sector) {
    for (const codec::BootField& f : codec::BootRecordFields(kind)) {
        if (f.shown == codec::Shown::readOnly) continue;
        u8 copy[512];
        std::memcpy(copy, boot, sizeof copy);
        const std::string text = codec::FormatBootField(f, boot);
        if (!codec::ParseBootField(f, text, copy).empty()) fail("a boot field shown is refused when saved", sector);
        if (std::memcmp(copy, boot, sizeof copy) != 0) fail("a boot field shown and saved changed", sector);
    }
}

void walkAsTheEditor(KXSystem& s) {
    for (KXDrive* d = s.firstDrive; d; d = d->next) {
        codec::TableChain chain;
        u8 image[512];
        do {
            if (s.ReadSectors(d, chain.Current(), image, 1) != KXD_OK) break;
            tableReadsBack(d, image, chain.Current());
        } while (chain.Descend(image));
        while (chain.Ascend()) {
        }
        for (KXPartition* p = d->firstPartition; p; p = p->next) {
            if (p->start > 0xFFFFFFFFu) continue;
            u8 boot[512];
            if (s.ReadSectors(d, static_cast<u32>(p->start), boot, 1) != KXD_OK) continue;
            if (p->fsCode == KXD_FS_FAT) bootSectorReadsBack(boot, codec::BootRecordKind::fat, p->start);
            else if (p->fsCode == KXD_FS_FAT32) bootSectorReadsBack(boot, codec::BootRecordKind::fat32, p->start);
            else if (p->fsCode == KXD_FS_NTFS || codec::IsNtfsBootSector(boot))
                bootSectorReadsBack(boot, codec::BootRecordKind::ntfs, p->start);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EngineDisk& e = fuzz::EngineDisk::start(kCylinders);
    SetMessageSink([](const std::string&) {});
    e.reset();
    fuzz::lay_sectors(e.image(), {data, size}, 0, e.sectors());
    for (int repair : {0, 1}) {
        GuardedSystem s(KXD_OPT_READ_BOOT | KXD_OPT_COUNT_FREE, repair);
        gDiskSystem = &s;  // as the library's start: partitions read while it opens reach the disk through it
        s.Open();  // a list that could not be built still leaves the drives the editor shows
        walkAsTheEditor(s);
        s.Close();
        gDiskSystem = nullptr;
    }
    e.reset();
    return 0;
}
