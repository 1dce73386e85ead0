// FAT_VOLUME::Format: a new FAT12, FAT16 or FAT32 file system on a locked
// partition.
#include <cstring>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_engine_calls.h"
#include "fat/fat_serial.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// Formats a locked partition by planning the layout and building the FAT in memory, then writing
// the volume area by area. Label, cluster size, layout and lock are checked before Format's first
// write, and the optional surface test also runs before it. Then come the reserved sectors, the
// root directory, the FAT, the partition type, the boot sector and the label, followed by a read
// test of the system area. The helpers choose the type byte, mark bad clusters and write zeros in
// pieces.
constexpr u32 TEXT_FORMATTING = 1017;
constexpr KXRESULT FAT_ERR_DATA_IN_BAD_CLUSTER = 2022;
constexpr u32 ZERO_SECTORS = 64;  // sectors of zeros written at a time
constexpr u32 SIGNED_RESERVED = 5;  // reserved sectors 1 to 5 carry the signature

// The containers of logical drives do not count as drives themselves, even with the flag set.
bool IsLogicalDrive(const partition_info_tag* pi) {
    return (pi->flags & PI_LOGICAL) && pi->fsKind != FS_EXTENDED && pi->fsKind != FS_EPBR;
}

bool EndsBeyondCylinder1024(const partition_info_tag* pi) {
    // Without a disk record the answer is false, which selects the ordinary type bytes.
    return pi->disk && kxPiEnd(pi) > pi->disk->sectorsBelow1024;
}

// The type byte a new layout gets.
u8 FormatTypeByte(const partition_info_tag* pi, const FAT_VARS* v) {
    // Only a partition that is not a logical drive and ends beyond the boundary gets an LBA type,
    // 0x0C or 0x0E. FAT12 and FAT16 below 65536 sectors keep 0x01 and 0x04 wherever they end.
    const bool high = EndsBeyondCylinder1024(pi) && !IsLogicalDrive(pi);
    if (v->fatType == FAT_TYPE_32) return high ? 0x0C : 0x0B;
    if (v->fatType == FAT_TYPE_12) return 0x01;
    if (v->totalSects < 0x10000) return 0x04;
    return high ? 0x0E : 0x06;
}

// The sectors the read test found bad, marked in the new FAT: one in the
// system area makes the partition unusable.
KXRESULT MarkFormatBadSectors(FAT_VARS* v, const BAD_SECT_LIST& list) {
    const u32 firstData = v->FirstDataSect();
    for (u32 i = 0; i < list.GetCount(); ++i) {
        const u32 s = list[i];
        // Boot sector, FATs and the fixed root directory cannot move away from a bad sector,
        // whereas a data cluster can simply be marked and avoided.
        if (s < firstData) return FAT_ERR_BAD_SECTOR_SYSTEM;
        const u32 c = v->SectToClust(s);
        if (!v->IsDataClust(c)) continue;  // in the tail the layout leaves unused
        const u32 e = v->GetNextClust(c);
        // A second bad sector in the same cluster finds FAT_BAD already there and passes. Another
        // nonzero value means the cluster is in use.
        if (e != 0 && !FatIsBad(e)) return FAT_ERR_DATA_IN_BAD_CLUSTER;
        v->SetNextClust(c, FAT_BAD);
    }
    return KX_OK;
}

// The buffer must hold ZERO_SECTORS sectors. A count of 150 goes out as 64, 64 and 22, a count of
// 0 writes nothing, and the first error ends the loop.
KXRESULT WriteSectors(u32 handle, u32 first, u32 count, const u8* zeros) {
    for (u32 done = 0; done < count;) {
        const u32 n = count - done < ZERO_SECTORS ? count - done : ZERO_SECTORS;
        if (KXRESULT r = kxLogWrite(handle, first + done, zeros, n)) return r;
        done += n;
    }
    return KX_OK;
}

}  // namespace

int FAT_VOLUME::Format(const char* label, int surfaceTest, u8 kind) {
    dprintf("\nFAT_VOLUME::Format ...");
    // Every return goes through this, so the log shows the result of each call.
    auto done = [](int r) {
        dprintf("\nFAT_VOLUME::Format complete (kxRet == %lu)", static_cast<unsigned long>(r));
        return r;
    };
    partition_info_tag* pi = partition;
    if (!pi) return done(KX_ERR_BAD_ARGUMENT);
    // The label is written last: one it cannot hold must not cost the volume.
    if (!FatLabelIsValid(label)) return done(KX_ERR_BAD_ARGUMENT);
    const bool fat32 = kind == FS_FAT32;

    u8 spc = 0;
    int r = fat32 ? SelectFat32ClustSize(pi->sectorCount, &spc) : SelectClustSize(pi->sectorCount, &spc);
    if (r != KX_OK) return done(r);
    FAT_VARS* layout = new FAT_VARS;
    if (!layout) return done(KX_ERR_NO_MEMORY);
    r = static_cast<int>(layout->CalculateVars(1, SECTOR_SIZE, pi->sectorCount, spc, 0, 2, FAT_MIN_ROOT_ENTRIES, fat32));
    if (r != KX_OK) {
        delete layout;
        return done(r);
    }
    // Once InitFV has been given the layout, cleanup is left to UnInit; the direct delete above
    // applies only before that.
    if ((r = InitFV(layout)) != KX_OK) {
        UnInit();
        return done(r);
    }

    PROGRESS scope(PROGRESS_CANCEL_FORBIDDEN);
    scope.SetText(TEXT_FORMATTING);
    u8* zeros = nullptr;
    // The buffer pointer is captured by reference, so fail can be used both before and after the
    // allocation.
    auto fail = [&](int code) {
        if (zeros) kxFreeMemory(&zeros);
        UnInit();
        return done(code);
    };
    if (!(pi->flags & PI_LOCKED)) return fail(KX_ERR_LOCK_VIOLATION);

    FAT_VARS* v = vars;
    delete v->fat;
    // The two extra entries are 0 and 1, which stand for no cluster: 1000 clusters need 1002
    // entries, numbered up to 1001.
    v->fat = new FAT_BLOCKS(v->fatType, v->clusters + 2);
    if (!v->fat || !v->fat->Valid()) return fail(KX_ERR_NO_MEMORY);
    if ((r = static_cast<int>(v->fat->MakeNewFat(0))) != KX_OK) return fail(r);
    // Entries 0 and 1 hold the media value and an end mark, so neither can be taken for a free
    // cluster.
    auto setMediaEntries = [v] {
        v->fat->SetNextCluster(0, FAT_MEDIA_ENTRY, 0);
        v->fat->SetNextCluster(1, FAT_EOC, 0);
    };
    setMediaEntries();

    // The test needs the empty FAT already in memory, because bad clusters are marked in it. It
    // gets the progress range up to 95 and leaves the rest to the writing.
    if (surfaceTest) {
        scope.SetRange(0, 95);
        BAD_SECT_LIST bad;
        r = bad.TestSects(handle, 0, pi->sectorCount, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu);
        if (r == KX_OK) r = static_cast<int>(MarkFormatBadSectors(v, bad));
        if (r != KX_OK) return fail(r);
        scope.SetRange(95, 100);
    }

    if (kxGetMemory(ZERO_SECTORS * SECTOR_SIZE, &zeros) != KX_OK) return fail(KX_ERR_NO_MEMORY);
    std::memset(zeros, 0, ZERO_SECTORS * SECTOR_SIZE);
    // The old boot sector goes: CreateBoot then writes our boot code with
    // the parameter block, whatever the partition held before.
    r = WriteSectors(handle, 0, 1, zeros);
    {
        u8 signedSector[SECTOR_SIZE] = {};
        kxPutLe16(signedSector + BS_SIGNATURE, BOOT_SIGNATURE);
        // The second bound keeps the signature inside the reserved area, so a layout with a single
        // reserved sector gets none.
        for (u32 s = 1; r == KX_OK && s <= SIGNED_RESERVED && s < v->reservedSects; ++s)
            r = static_cast<int>(kxLogWrite(handle, s, signedSector, 1));
    }
    // The guard keeps the unsigned subtraction from wrapping. With 32 reserved sectors, 1 to 5 are
    // signed and the remaining 26, from 6 to 31, are zeroed.
    if (r == KX_OK && v->reservedSects > SIGNED_RESERVED + 1)
        r = WriteSectors(handle, SIGNED_RESERVED + 1, v->reservedSects - SIGNED_RESERVED - 1, zeros);
    if (r != KX_OK) return fail(r);

    if (fat32) {
        // A FAT32 root is an ordinary cluster, so it is chosen after the bad ones are marked and
        // can avoid them. It must be entered in the FAT and in rootClust before WriteFat and
        // UpdateBoot run.
        const u32 root = v->FirstFreeClust();
        if (!v->IsDataClust(root)) return fail(FAT_ERR_BAD_SECTOR_SYSTEM);
        v->rootClust = root;
        v->fat->SetNextCluster(root, FAT_EOC, 1);
        // Old contents would otherwise be read as directory entries; a zero first byte ends the
        // directory.
        r = WriteSectors(handle, v->ClustToSect(root), v->sectsPerClust, zeros);
    } else {
        // FAT12 and FAT16 keep the root in its own sectors ahead of the data, so no cluster is
        // claimed for it.
        r = WriteSectors(handle, v->FirstRootSect(), v->GetRootSects(), zeros);
    }
    if (r != KX_OK) return fail(r);
    kxFreeMemory(&zeros);

    if ((r = scope.Update(50, 0)) != KX_OK) return fail(r);
    setMediaEntries();
    if ((r = WriteFat(0)) != KX_OK) return fail(r);

    if ((r = scope.Update(80, 0)) != KX_OK) return fail(r);
    // The volume and the partition record must carry the same serial number, set before the boot
    // sector is updated.
    v->serialNumber = GimmeUniqueID();
    pi->serialNumber = v->serialNumber;
    u8 type = FormatTypeByte(pi, v);
    // A partition that was hidden stays hidden, with the new type byte turned into its hidden
    // form.
    if (IsPartKnownHidden(pi->type)) type = ApplyHidden(type, 1);
    if ((r = static_cast<int>(kxChangePartType(pi, type, fat32 ? FS_FAT32 : FS_FAT))) != KX_OK) return fail(r);

    if ((r = scope.Update(83, 0)) != KX_OK) return fail(r);
    if ((r = UpdateBoot()) != KX_OK) return fail(r);
    if ((r = scope.Update(86, 0)) != KX_OK) return fail(r);
    // The label follows the root clearing and the FAT write, because zeroing the root afterwards
    // would erase a label entry.
    if ((r = SetVolLabel(label)) != KX_OK) return fail(r);
    if ((r = scope.Update(90, 0)) != KX_OK) return fail(r);
    u32 quarantine = 0;
    r = static_cast<int>(FatNotifyPartitionInfo(3, pi, &quarantine, pi->startSector, pi->startSector));
    if (r != KX_OK) return fail(r);

    if ((r = scope.Update(95, 0)) != KX_OK) return fail(r);
    BAD_SECT_LIST systemArea;
    // This runs even without the surface test. A bad sector here fails the format although
    // everything is already written, since the system area cannot be placed elsewhere.
    r = systemArea.TestSects(handle, 0, v->FirstDataSect(), TEXT_VERIFYING_DESTINATION, 0xFFFFFFFFu);
    if (r == KX_OK && systemArea.GetCount() != 0) r = FAT_ERR_BAD_SECTOR_SYSTEM;
    if (r != KX_OK) return fail(r);
    if ((r = scope.Done()) != KX_OK) return fail(r);
    return done(KX_OK);
}
