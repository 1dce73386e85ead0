// ntfsConvertFat: the FAT volume is read whole, the NTFS structures are
// placed in its free sectors and built there through the formatter's own
// builders, and sector 0 is written last. Every write before it goes to
// sectors the FAT volume does not use; a capture of the partition holds
// sector 0 and catches any write that would reach the FAT volume's own.
#include <cstring>
#include <string>
#include <vector>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/statemap.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_convert.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_convert_fat.h"
#include "ntfs_convert_internal.h"
#include "ntfs_format_index.h"

namespace {

constexpr u32 kMinSectors = 4096;
constexpr u32 kBootClusters = 16;     // $Boot: 8192 bytes at cluster 0
constexpr u32 kFrsSize = 1024;
constexpr u32 kFirstMftClusters = 16 * kFrsSize / SECTOR_SIZE;
constexpr u32 kMirrorClusters = 8;
constexpr u32 kSlack = 64;             // data extents, rounding

int Refuse(NTFS_CONVERT_REPORT* report, int code, const std::string& why) {
    report->why = why;
    dprintf("ntfsConvertFat: %s (%d)\n", why.c_str(), code);
    return code;
}

u32 Clusters(u64 bytes) { return static_cast<u32>((bytes + SECTOR_SIZE - 1) / SECTOR_SIZE); }

// The sectors the NTFS structures take, a little more rather than less.
u32 Records(const FAT_TREE& t) {
    return FRS_FIRST_USER + static_cast<u32>(t.nodes.size()) + ExtensionRecords(t, kFrsSize);
}

u32 NeededSectors(const FAT_TREE& t, u32 sectors) {
    u32 records = Records(t);
    u32 n = Clusters(ntfsLogFileSize(u64{sectors} * SECTOR_SIZE)) + Clusters(131072) + Clusters(36000) +
            Clusters((u64{sectors} + 63) / 64 * 8) + 1 + kMirrorClusters + (records + 7) / 8 * 8 * 2;
    for (const FAT_NODE& d : t.nodes) {
        if (!d.dir) continue;
        u32 bytes = 0;
        for (u32 c : d.children) {
            const FAT_NODE& k = t.nodes[c];
            bytes += ntfsRound8(16 + 66 + 2 * static_cast<u32>(k.longName.size() + k.shortName.size()));
        }
        // Buffers fill to at least half; one more for the level above.
        if (bytes > 256) n += (bytes / 2000 + 2) * 8;
    }
    return n + kSlack;
}

// The first run of `length` free sectors not yet taken; 0 when none.
u32 FirstRun(const std::vector<u8>& freeMap, u32 length) {
    u32 run = 0;
    for (u32 s = kBootClusters; s < freeMap.size(); ++s) {
        run = freeMap[s] ? run + 1 : 0;
        if (run == length) return s + 1 - length;
    }
    return 0;
}

struct Placement {
    u32 mftBitmap = 0, mft = 0, mirror = 0;
};

bool Place(std::vector<u8> freeMap, u32 records, Placement* p) {
    p->mftBitmap = FirstRun(freeMap, 1);
    if (!p->mftBitmap) return false;
    freeMap[p->mftBitmap] = 0;
    // All records in one piece where a piece is that large.
    p->mft = FirstRun(freeMap, records * 2);
    if (!p->mft) p->mft = FirstRun(freeMap, kFirstMftClusters);
    if (!p->mft) return false;
    for (u32 i = 0; i < kFirstMftClusters; ++i) freeMap[p->mft + i] = 0;
    p->mirror = FirstRun(freeMap, kMirrorClusters);
    return p->mirror != 0;
}

void SetRuns(NTFS_VOLUME* vol, const std::vector<u8>& sectors, u32 from, u32 to, u8 state, bool set) {
    for (u32 s = from; s < to;) {
        if (sectors[s] != state) {
            ++s;
            continue;
        }
        u32 e = s;
        while (e < to && sectors[e] == state) ++e;
        if (set) vol->volumeBitmap->SetRange(s, e - s);
        else vol->volumeBitmap->ClearRange(s, e - s);
        s = e;
    }
}

// Any write that the capture kept but sector 0's is one that would have
// reached the FAT volume's own sectors.
bool OnlyBootSector(const SECTOR_CAPTURE& cap) {
    return cap.sectors.size() == 1 && cap.sectors.begin()->first == 0;
}

}  // namespace

int ntfsConvertFat(partition_info_tag* pi, NTFS_CONVERT_REPORT* report) {
    if (!pi || !report) return KX_ERR_BAD_ARGUMENT;
    if (pi->fsKind != FS_FAT && pi->fsKind != FS_FAT32)
        return Refuse(report, CONVERT_NOT_FAT, "the volume is not a FAT volume");
    if (pi->sectorCount < kMinSectors) return Refuse(report, NTFS_TOO_SMALL, "the volume is too small for NTFS");
    FAT_TREE tree;
    auto read = [&]() -> int {
        tree = FAT_TREE{};
        int r = ReadFatTree(pi, &tree);
        if (r == CONVERT_DAMAGED) return Refuse(report, r, "the FAT volume has errors (" + tree.damage + ")");
        if (r == CONVERT_NOT_FAT) return Refuse(report, r, "the volume is not a FAT volume");
        return r ? Refuse(report, r, "the FAT volume cannot be read") : KX_OK;
    };
    if (int r = read()) return r;
    const u32 last = pi->sectorCount - 1;
    const FIXED_PLACES way = InTheWay(tree);
    if (way.lastBad) return Refuse(report, CONVERT_LAST_SECTOR, "the volume's last sector is bad");
    if (way.lowBad) return Refuse(report, CONVERT_NO_ROOM, "a bad cluster lies in the first sixteen sectors");
    if (way.low || way.lastCluster) {
        u32 free = 0;
        for (u32 s = 0; s < last; ++s) free += tree.sectors[s] == FAT_SECT_FREE;
        report->freeSectors = free;
        report->neededSectors = NeededSectors(tree, pi->sectorCount) + way.sectors;
        if (report->neededSectors > free)
            return Refuse(report, CONVERT_NO_ROOM, "too little free space to move the data in the way of NTFS");
        if (int r = MoveOutOfTheWay(pi, way))
            return Refuse(report, r,
                          "the data in the way of NTFS could not be moved (error " + std::to_string(r) + ")");
        if (int r = read()) return r;
    }
    for (const FAT_NODE& n : tree.nodes) ++(n.dir ? report->directories : report->files);
    --report->directories;  // the root
    if (tree.sectors[last] != FAT_SECT_FREE)
        return Refuse(report, CONVERT_LAST_SECTOR, "the volume's last sector holds file data");
    for (u32 s = 1; s < kBootClusters; ++s)
        if (tree.sectors[s] == FAT_SECT_DATA || tree.sectors[s] == FAT_SECT_BAD)
            return Refuse(report, CONVERT_NO_ROOM, "file data lies in the first sixteen sectors");

    std::vector<u8> freeMap(last, 0);
    u32 free = 0;
    for (u32 s = 0; s < last; ++s) {
        freeMap[s] = tree.sectors[s] == FAT_SECT_FREE;
        free += freeMap[s];
    }
    report->freeSectors = free;
    report->neededSectors = NeededSectors(tree, pi->sectorCount);
    u32 records = Records(tree);
    Placement place;
    if (report->neededSectors > free || !Place(freeMap, records, &place))
        return Refuse(report, CONVERT_NO_ROOM, "too little free space for the NTFS structures");

    BAD_SECT_LIST bad;
    for (u32 s = 0; s < last; ++s)
        if (tree.sectors[s] == FAT_SECT_BAD) bad.AddSectToList(s);
    bad.SortBadSects();

    // Sector 0 stays in memory; a write to any other sector the FAT volume
    // uses is kept too and stops the conversion before the switch.
    SECTOR_CAPTURE cap;
    cap.direct = [&tree](u32 s) { return s != 0 && s < tree.sectors.size() && tree.sectors[s] == FAT_SECT_FREE; };
    kxPartCapture(pi, &cap);
    u8 boot[SECTOR_SIZE];
    BuildNTFSBootSector(pi, place.mft, place.mirror, 1, boot);
    u32 handle = 0;
    int r = static_cast<int>(kxLogOpen(pi, &handle));
    if (!r) r = static_cast<int>(kxLogWrite(handle, 0, boot, 1));
    if (!r) r = static_cast<int>(kxLogWrite(handle, last, boot, 1));

    NTFS_BUILD_HOOKS hooks;
    hooks.mftBitmapLcn = place.mftBitmap;
    hooks.reserve = [&tree, last](NTFS_VOLUME* vol) {
        for (u8 state : {FAT_SECT_SYSTEM, FAT_SECT_DATA, FAT_SECT_BAD}) SetRuns(vol, tree.sectors, 0, last, state, true);
    };
    hooks.rootIndex = [&tree](NTFS_FRS* root) {
        NTFS_VOLUME* vol = root->volume;
        std::vector<u8> system;
        int e = FillInRootDirectory(vol, system);
        std::vector<std::vector<u8>> entries;
        for (u32 at = 0; !e && at + IE_KEY <= system.size();) {
            u32 length = kxGetLe16(system.data() + at + IE_LENGTH);
            if (kxGetLe16(system.data() + at + IE_FLAGS) & IE_LAST) break;
            entries.emplace_back(system.begin() + at, system.begin() + at + length);
            at += length;
        }
        if (!e) e = BuildFileRecords(vol, &tree, root->Sequence(), &entries);
        if (!e) e = BuildDirectoryIndex(root, std::move(entries));
        return e;
    };
    // The FAT volume's own sectors are free space of the NTFS volume once it
    // is switched; $Boot keeps the first sixteen.
    hooks.release = [&tree, last](NTFS_VOLUME* vol) {
        SetRuns(vol, tree.sectors, kBootClusters, last, FAT_SECT_SYSTEM, false);
    };
    if (!r) r = CreateMFT(pi, 1, tree.label.c_str(), &bad, place.mirror, &hooks);
    if (!r) r = static_cast<int>(kxLogFlush(handle));
    kxPartCapture(pi, nullptr);
    if (!r && !OnlyBootSector(cap)) r = Refuse(report, CONVERT_INTERNAL, "a write would have reached the FAT volume");
    // The switch: sector 0 once everything else is on the disk.
    if (!r) r = static_cast<int>(kxLogWrite(handle, 0, boot, 1));
    if (!r) r = static_cast<int>(kxLogFlush(handle));
    if (handle) kxLogClose(handle);
    if (r && report->why.empty()) report->why = "the NTFS structures could not be written (error " + std::to_string(r) + ")";
    if (!r) pi->fsKind = FS_NTFS;
    return r;
}
