// VOLUME_BASE over partition records of a machine's first disk.
#include <gtest/gtest.h>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/volbase.h"
#include "enginemachine.h"

namespace {

using enginetest::EngineMachine;

// Inside the FAT32 logical drive's free clusters: room for a test sector.
constexpr u32 kScratch = 100000;

// The records live in the tests' own stack frames. A volume has to be gone, or moved to another
// record, before its record is, because its destructor still clears the link in there.
class VolumeBase : public EngineMachine {
protected:
    // The empty braces leave volume null, and the VOLUME_BASE constructor takes a record only in
    // that state. The letter '*' means that the partition has none.
    partition_info_tag record(u32 start, u8 kind = FS_FAT, u32 flags = 0, u32 table = 0) {
        partition_info_tag pi{};
        pi.disk = &disk_;
        pi.startSector = start;
        pi.sectorCount = 1000;
        pi.savedCount = 1000;
        pi.fsKind = kind;
        pi.flags = PI_VALID | flags;
        pi.tableSector = table;
        pi.driveLetter = '*';
        return pi;
    }
    // Null means that the handle is not open, which is how the tests see that a volume has closed
    // it.
    static partition_info_tag* handle_pi(u32 handle) {
        partition_info_tag* pi = nullptr;
        return kxQueryLogPi(handle, &pi) == 0 ? pi : nullptr;
    }
};

TEST_F(VolumeBase, OneVolumePerRecordAndNoLinkLeftBehind) {
    partition_info_tag pi = record(cStart_);
    auto* first = new VOLUME_BASE(&pi);
    EXPECT_EQ(pi.volume, first);
    EXPECT_EQ(first->Init(), 0);
    u32 h = first->GetHandle();
    EXPECT_EQ(handle_pi(h), &pi);

    // A second volume for the same record holds nothing and changes nothing.
    auto* second = new VOLUME_BASE(&pi);
    // The constructor found pi.volume taken and returned before SetPi, so ownsLink was not set and
    // Init reports the conflict.
    EXPECT_EQ(second->Init(), static_cast<int>(KX_ERR_VOLUME_IN_USE));
    EXPECT_EQ(second->GetPi(), nullptr);
    EXPECT_EQ(second->GetHandle(), VOL_NO_HANDLE);
    delete second;
    EXPECT_EQ(pi.volume, first);

    // UnInit gives the record up; the handle lives until destruction.
    EXPECT_EQ(first->UnInit(), 0);
    EXPECT_EQ(pi.volume, nullptr);
    EXPECT_EQ(handle_pi(h), &pi);
    auto* third = new VOLUME_BASE(&pi);
    EXPECT_EQ(third->Init(), 0);
    // By now third holds the record. Detach compares the link with its own volume first, so
    // deleting first closes its handle but leaves third's link alone.
    delete first;
    EXPECT_EQ(pi.volume, third);
    EXPECT_EQ(handle_pi(h), nullptr);
    delete third;
    EXPECT_EQ(pi.volume, nullptr);
}

TEST_F(VolumeBase, SetPiMovesTheLinkToTheNewRecord) {
    partition_info_tag before = record(cStart_);
    partition_info_tag after = record(cStart_ + 100);
    auto* v = new VOLUME_BASE(&before);
    // SetPi closes the old handle and clears the old link before it takes the new record, so the
    // volume is never linked from two records.
    v->SetPi(&after);
    EXPECT_EQ(before.volume, nullptr);
    EXPECT_EQ(after.volume, v);
    EXPECT_EQ(v->GetPi(), &after);
    EXPECT_EQ(handle_pi(v->GetHandle()), &after);
    delete v;
    EXPECT_EQ(before.volume, nullptr);
    EXPECT_EQ(after.volume, nullptr);
}

TEST_F(VolumeBase, LockAndUnlock) {
    partition_info_tag pi = record(cStart_);
    VOLUME_BASE v(&pi);
    // Never locked: nothing reaches the partition lock.
    EXPECT_EQ(v.Unlock(0), 0);
    ASSERT_EQ(v.Lock(), 0);
    EXPECT_EQ(v.IsLocked(), 1u);
    EXPECT_NE(pi.flags & PI_LOCKED, 0u);
    EXPECT_EQ(v.Unlock(0), 0);
    EXPECT_EQ(v.IsLocked(), 0u);
    EXPECT_EQ(pi.flags & PI_LOCKED, 0u);

    // Locked by someone else: the code passes through and this volume holds no lock.
    pi.flags |= PI_LOCKED;
    EXPECT_EQ(v.Lock(), static_cast<int>(KX_ERR_ALREADY_LOCKED));
    EXPECT_EQ(v.IsLocked(), 0u);
    // The failed Lock left locked at 0, so Unlock returns before it reaches kxLogUnlock. Otherwise
    // it would lift the other holder's lock and the flag checked below would be gone.
    EXPECT_EQ(v.Unlock(0), 0);
    EXPECT_NE(pi.flags & PI_LOCKED, 0u);
}

TEST_F(VolumeBase, BitmapMarksEveryBlockUsed) {
    // An unformatted area is one block whatever its savedCount, here 1 for 500 sectors; the other
    // kinds get one block per saved sector.
    struct Case {
        u8 kind;
        u32 savedCount;
        u32 blocks;
    } cases[] = {
        {FS_UNFORMATTED, 500, 1},
        {FS_UNKNOWN, 500, 500},
        {FS_HPFS, 33, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        partition_info_tag pi = record(cStart_, c.kind);
        pi.savedCount = c.savedCount;
        VOLUME_BASE v(&pi);
        STATE_MAP* map = nullptr;
        u32 blockSize = 0, blocks = 0, count = 0;
        // Twice: the second map replaces the first (the leak check sees it go).
        for (int i = 0; i < 2; ++i) {
            // The volume owns the map it hands out and deletes it on the next call, so a caller
            // must neither free the pointer nor keep it across calls.
            ASSERT_EQ(v.GenerateBitmap(&map, &blockSize, &blocks, 0, &count), 0);
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map, v.GetStateMap());
            EXPECT_EQ(blockSize, 1u);
            EXPECT_EQ(blocks, c.blocks);
            EXPECT_EQ(count, c.blocks);
            EXPECT_EQ(map->GetSize(), c.blocks);
            EXPECT_EQ(map->GetSetCount(0, c.blocks - 1, c.blocks), c.blocks);
        }
    }

    partition_info_tag pi = record(cStart_);
    VOLUME_BASE v(&pi);
    STATE_MAP* map = nullptr;
    u32 blockSize = 0, blocks = 0;
    kxMemFailAfter(0);
    EXPECT_EQ(v.GenerateBitmap(&map, &blockSize, &blocks, 0, nullptr), static_cast<int>(KX_ERR_NO_MEMORY));
    kxMemFailAfter(0xFFFFFFFF);
    // GenerateBitmap drops the old map first and stores the new one only after its Init has
    // succeeded, so a failure leaves the volume without a map.
    EXPECT_EQ(v.GetStateMap(), nullptr);
}

TEST_F(VolumeBase, BeginMoveRefusesAnAreaWithBadSectors) {
    partition_info_tag pi = record(cStart_);
    VOLUME_BASE v(&pi);
    BAD_SECT_LIST bad;
    STATE_MAP* map = nullptr;
    u32 blockSize = 0, blocks = 0;
    // An empty list is no obstacle, since the count decides and not the pointer. The call then
    // goes on to GenerateBitmap, which gives 1000 blocks for 1000 saved sectors.
    ASSERT_EQ(v.BeginMove(&map, &bad, nullptr, &blockSize, &blocks), 0);
    EXPECT_EQ(blocks, 1000u);
    EXPECT_EQ(map, v.GetStateMap());

    partition_info_tag other = record(cStart_ + 10);
    VOLUME_BASE x(&other);
    ASSERT_EQ(bad.AddSectToList(77), 0);
    STATE_MAP callers;
    STATE_MAP* untouched = &callers;
    // Points at a real map and not at null, so that a refusal which overwrote the output would be
    // noticed.
    map = untouched;
    EXPECT_EQ(x.BeginMove(&map, &bad, &pi, &blockSize, &blocks), static_cast<int>(KX_ERR_BAD_SECTOR_IN_AREA));
    EXPECT_EQ(map, untouched);
    EXPECT_EQ(x.GetStateMap(), nullptr);
}

TEST_F(VolumeBase, UpdateHiddenSectsWritesOnlyABootSector) {
    std::vector<std::uint8_t> boot = sector(cStart_);
    // Without the signature HasBootSector would turn the sector down, and the cases that expect a
    // write would test nothing.
    ASSERT_EQ(kxGetLe16(boot.data() + 510), 0xAA55);
    std::vector<std::uint8_t> foreign(512);
    // Bytes 510 and 511 come out as 0xF2 and 0xF9 (510 * 7 = 3570, cut to a byte), so the pattern
    // does not end in the signature.
    for (u32 i = 0; i < 512; ++i) foreign[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> unformatted(512, 0xF6);
    // A primary's hidden count is its start, 100000. A logical drive counts from its table sector,
    // 100000 - 99937 = 63, and without one falls back to the disk's sectors per track. An extended
    // record is left before the sector is even read.
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* content;
        u8 kind;
        u32 flags;
        u32 table;
        bool written;
        u32 hidden;
    } cases[] = {
        {"primary", &boot, FS_FAT, 0, 0, true, kScratch},
        {"logical one track after its table", &boot, FS_FAT, PI_LOGICAL, kScratch - 63, true, 63},
        {"logical 2048 sectors after its table", &boot, FS_FAT, PI_LOGICAL, kScratch - 2048, true, 2048},
        {"logical without a table sector", &boot, FS_FAT, PI_LOGICAL, PI_NO_TABLE_SECTOR, true, 63},
        {"extended", &boot, FS_EXTENDED, 0, 0, false, 0},
        {"foreign file system", &foreign, FS_UNKNOWN, 0, 0, false, 0},
        {"unformatted", &unformatted, FS_UNFORMATTED, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> s = *c.content;
        // The marker tells a written field from an untouched one, even if the copied sector
        // already held the expected number.
        kxPutLe32(s.data() + BOOT_HIDDEN_SECTORS_OFFSET, 0xDEADBEEF);
        put_sector(kScratch, s);
        partition_info_tag pi = record(kScratch, c.kind, c.flags, c.table);
        VOLUME_BASE v(&pi);
        EXPECT_EQ(v.UpdateHiddenSects(), 0);
        std::vector<std::uint8_t> after = sector(kScratch);
        EXPECT_EQ(kxGetLe32(after.data() + BOOT_HIDDEN_SECTORS_OFFSET), c.written ? c.hidden : 0xDEADBEEF);
        // With the marker put back, the whole sector must match what was stored: nothing but the
        // four bytes of the hidden count may have changed.
        kxPutLe32(after.data() + BOOT_HIDDEN_SECTORS_OFFSET, 0xDEADBEEF);
        EXPECT_EQ(after, s);
    }
}

}  // namespace
