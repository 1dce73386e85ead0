#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/recrecord.h"
#include "core/restartflags.h"
#include "core/tablecheck.h"
#include "core/uibridge.h"
#include "ptcheck_fat.h"
#include "ptedit_util.h"

using namespace ptcheck;

namespace {

constexpr u32 kMarkerLimit = 8;   // a first FAT byte below this is a marker
constexpr u8 kMarkEqualFats = 0x1;
constexpr u8 kMarkDynamicRoot = 0x2;
constexpr u32 kCopyChunk = 32;    // sectors per transfer when FAT copies are made equal

// An engine block released on every path.
class Block {
public:
    explicit Block(u32 bytes) { kxGetMemory(bytes, &p_); }
    ~Block() {
        if (p_) kxFreeMemory(&p_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    u8* get() const { return p_; }

private:
    u8* p_ = nullptr;
};

bool IsFatFamilyType(u8 t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x0B: case 0x0C:
    case 0x11: case 0x14: case 0x16: case 0x1E: case 0x1B: case 0x1C:
        return true;
    default: return false;
    }
}

struct Volume {
    disk_info_tag* di;
    u32 start;
    FatLayout f;
    u32 bits;  // 12, 16 or 32 as the recovery reads the FAT

    u64 FatSector(u32 copy) const { return start + (u64{f.reserved} + u64{copy} * f.fatSize) * f.multiplier; }
    u64 RootSector() const { return FatSector(f.fats); }
    u64 DataSector() const { return RootSector() + u64{f.rootSectors} * f.multiplier; }
    u64 FatSectors() const { return u64{f.fatSize} * f.multiplier; }
};

KXRESULT ReadAt(const Volume& v, u64 sector, void* buf, u32 count) {
    if (sector + count > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    return phyRead(v.di, static_cast<u32>(sector), buf, count);
}

KXRESULT WriteAt(const Volume& v, u64 sector, const void* buf, u32 count) {
    if (sector + count > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    return phyWrite(v.di, static_cast<u32>(sector), buf, count);
}

// A boot sector of a FAT volume with more than one FAT, as the resize code
// marks them; false leaves the entry alone.
bool RecognizeVolume(const u8* bs, Volume* v) {
    u32 fat16 = kxGetLe16(bs + 22);
    bool fat = std::memcmp(bs + 54, "FAT", 3) == 0 && fat16 != 0;
    bool fat32 = std::memcmp(bs + 82, "FAT32", 5) == 0;
    if (kxGetLe16(bs + PT_SIGNATURE_OFFSET) != PT_SIGNATURE || !(fat || fat32)) return false;
    if (!ParseFatBootSector(bs, &v->f) || v->f.fats < 2) return false;
    if (v->f.fat32Layout) {
        v->bits = 32;
    } else {
        u32 root = v->f.rootEntries / 16;
        u64 system = u64{v->f.reserved} + u64{v->f.fats} * v->f.fatSize + root;
        u32 clusters = v->f.totalSectors > system
                           ? static_cast<u32>((v->f.totalSectors - system) / v->f.sectorsPerCluster)
                           : 0;
        v->bits = FatBitsForClusters(clusters) == 12 ? 12 : 16;
    }
    v->f.entryBits = v->bits;
    return true;
}

// The type kept in FAT entry 1, bare in a marked FAT or as a note (upper
// bits set) in one the update released. On FAT12 entry 1 begins in the upper
// half of byte 1.
u8 FormerType(const u8* entry, u32 bits) {
    if (bits == 12) return static_cast<u8>(entry[1] >> 4 | (entry[2] & 0x0F) << 4);
    return bits == 16 ? entry[2] : entry[4];
}

bool IsNote(const u8* entry, u32 bits) {
    if (entry[0] < kMarkerLimit) return false;
    if (bits == 12) return (entry[2] & 0xF0) == 0xF0 && IsFatFamilyType(FormerType(entry, bits));
    if (bits == 16) return entry[3] == 0xFF && IsFatFamilyType(entry[2]);
    return entry[5] == 0xFF && entry[6] == 0xFF && IsFatFamilyType(entry[4]);
}

KXRESULT MakeFatsEqual(const Volume& v, u32 keep) {
    const u32 last = v.f.fats - 1;
    Block chunk(kCopyChunk * SECTOR_SIZE);
    if (!chunk.get()) return KX_ERR_NO_MEMORY;
    if (keep == last) {
        // The kept copy drops its own mark first, so an interruption from here
        // on keeps choosing the same copy.
        if (KXRESULT r = ReadAt(v, v.FatSector(keep), chunk.get(), 1)) return r;
        chunk.get()[0] &= static_cast<u8>(~kMarkEqualFats);
        if (KXRESULT r = WriteAt(v, v.FatSector(keep), chunk.get(), 1)) return r;
    }
    const u64 total = v.FatSectors();
    for (u64 s = 0; s < total; s += kCopyChunk) {
        u32 n = static_cast<u32>(total - s < kCopyChunk ? total - s : kCopyChunk);
        if (KXRESULT r = ReadAt(v, v.FatSector(keep) + s, chunk.get(), n)) return r;
        if (s == 0) {
            u8 b = chunk.get()[0];
            chunk.get()[0] = b < kMarkerLimit ? static_cast<u8>(b | kMarkEqualFats) : kMarkEqualFats;
        }
        for (u32 copy = 0; copy < v.f.fats; ++copy) {
            if (copy == keep) continue;
            if (KXRESULT r = WriteAt(v, v.FatSector(copy) + s, chunk.get(), n)) return r;
        }
    }
    return KX_OK;
}

// The root directory that a cluster-size change moved into a cluster chain
// goes back into the fixed root area, and the chain is freed.
KXRESULT RestoreFixedRoot(const Volume& v, u32 keep) {
    const u32 rootBytes = v.f.rootSectors * v.f.bytesPerSector;
    if (rootBytes == 0) return KX_OK;
    ptedit::SectorBuf first;
    if (!first) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = ReadAt(v, v.RootSector(), first.get(), 1)) return r;
    if (std::memcmp(first.get(), "DYN_ROOT", 8) != 0) return KX_OK;

    const u32 clusterBytes = v.f.sectorsPerCluster * v.f.bytesPerSector;
    Block root(rootBytes);
    Block cluster(clusterBytes);
    if (!root.get() || !cluster.get()) return KX_ERR_NO_MEMORY;
    std::memset(root.get(), 0, rootBytes);
    const u32 copyLimit = v.f.rootEntries * 32 < rootBytes ? v.f.rootEntries * 32 : rootBytes;

    std::vector<u32> chain;
    u32 c = kxGetLe16(first.get() + 26);
    u32 copied = 0;
    FatTable fat(v.di, v.start, v.f, keep);
    // The chain cannot hold more clusters than the volume has: a longer walk
    // is a loop.
    while (c >= 2 && c <= 0xFFF6 && c < v.f.clusterCount + 2 && chain.size() <= v.f.clusterCount) {
        chain.push_back(c);
        if (copied < copyLimit) {
            u64 sector = v.DataSector() + u64{c - 2} * v.f.sectorsPerCluster * v.f.multiplier;
            if (KXRESULT r = ReadAt(v, sector, cluster.get(), v.f.sectorsPerCluster * v.f.multiplier)) return r;
            u32 n = copyLimit - copied < clusterBytes ? copyLimit - copied : clusterBytes;
            std::memcpy(root.get() + copied, cluster.get(), n);
            copied += n;
        }
        u32 next = 0;
        if (KXRESULT r = fat.Get(c, &next)) return r;
        c = next;
    }
    if (KXRESULT r = WriteAt(v, v.RootSector(), root.get(), v.f.rootSectors * v.f.multiplier)) return r;
    for (u32 copy = 0; copy < v.f.fats; ++copy) {
        FatTable t(v.di, v.start, v.f, copy);
        for (u32 cl : chain)
            if (KXRESULT r = t.Set(cl, 0)) return r;
        if (KXRESULT r = t.Flush()) return r;
    }
    return KX_OK;
}

KXRESULT RestoreType(const Volume& v, InMemEPBR_tag* table, u32 tableSector, u8 index, u8 type) {
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = phyRead(v.di, tableSector, buf.get(), 1)) return r;
    ptedit::EntryAt(buf.get(), index)[4] = type;
    if (KXRESULT r = phyWrite(v.di, tableSector, buf.get(), 1)) return r;
    table->entries[index].type = type;
    return KX_OK;
}

// Entries 0 and 1 of every copy: the media byte and either the note of the
// type to give back or the usual "clean" entry.
KXRESULT WriteFirstEntries(const Volume& v, bool note, u8 type) {
    const u32 bytes = v.bits == 12 ? 3 : v.bits == 16 ? 4 : 8;
    u8 first[8];
    std::memset(first, 0xFF, sizeof first);
    first[0] = 0xF8;
    if (v.bits == 32) first[3] = first[7] = 0x0F;
    if (note) {
        if (v.bits == 12) {
            first[1] = static_cast<u8>(0x0F | (type & 0x0F) << 4);
            first[2] = static_cast<u8>(0xF0 | type >> 4);
        } else {
            first[v.bits == 16 ? 2 : 4] = type;
        }
    }
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    for (u32 copy = 0; copy < v.f.fats; ++copy) {
        if (KXRESULT r = ReadAt(v, v.FatSector(copy), buf.get(), 1)) return r;
        std::memcpy(buf.get(), first, bytes);
        if (KXRESULT r = WriteAt(v, v.FatSector(copy), buf.get(), 1)) return r;
    }
    return phyFlush(v.di);
}

}  // namespace

KXRESULT kxAttemptRecovery(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index) {
    return kxAttemptRecoveryEx(table, diskNumber, tableSector, index, nullptr);
}

KXRESULT kxAttemptRecoveryEx(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index, u32* recovered) {
    if (recovered) *recovered = 0;
    if (index > 3) return KX_ERR_BAD_ARGUMENT;
    disk_info_tag* di = GetDi(diskNumber);
    if (!di) return KX_ERR_NO_DRIVE;
    u64 start = u64{tableSector} + table->entries[index].startSector;
    if (start > 0xFFFFFFFFu) return KX_OK;
    // A change that keeps a recovery record is finished by the engine's
    // start from that record, not from the FAT's markers.
    if (kxRecordNames(di, tableSector, index, static_cast<u32>(start))) return KX_OK;

    Volume v{di, static_cast<u32>(start), {}, 0};
    {
        ptedit::SectorBuf boot;
        if (!boot) return KX_ERR_NO_MEMORY;
        if (KXRESULT r = phyRead(di, v.start, boot.get(), 1)) return r;
        if (!RecognizeVolume(boot.get(), &v)) return KX_OK;
    }

    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_MEMORY;
    std::vector<std::vector<u8>> heads(v.f.fats);
    u8 marks = 0;
    bool marked = false;
    u32 equalMarks = 0;
    const std::vector<u8>* noted = nullptr;
    std::vector<std::vector<u8>> firsts(v.f.fats);
    for (u32 copy = 0; copy < v.f.fats; ++copy) {
        if (KXRESULT r = ReadAt(v, v.FatSector(copy), buf.get(), 1)) return r;
        firsts[copy].assign(buf.get(), buf.get() + kMarkerLimit);
        if (IsNote(buf.get(), v.bits) && !noted) noted = &firsts[copy];
        if (buf.get()[0] >= kMarkerLimit) continue;
        heads[copy].assign(buf.get(), buf.get() + kMarkerLimit);
        marked = true;
        marks |= buf.get()[0];
        if (buf.get()[0] & kMarkEqualFats) ++equalMarks;
    }
    // Without a marker the FATs are whole and equal; a note alone says that
    // the type was hidden around them and what to give back.
    if (!marked && !noted) return KX_OK;
    const u32 keep = equalMarks >= 2 ? 0 : v.f.fats - 1;
    const std::vector<u8>* typeSource = !heads[keep].empty() ? &heads[keep] : nullptr;
    for (u32 copy = 0; !typeSource && copy < v.f.fats; ++copy)
        if (!heads[copy].empty()) typeSource = &heads[copy];
    if (!typeSource) typeSource = noted;
    const u8 former = FormerType(typeSource->data(), v.bits);
    if (!IsFatFamilyType(former)) {
        // Restoring anything else would make the entry empty or foreign.
        dprintf("kxAttemptRecovery: former type 0x%02X is not a FAT type; the entry is left alone.\n",
                unsigned{former});
        return KX_OK;
    }

    if (!ui || ui->YesNo(STR_CAPTION_INFORMATION, STR_RECOVER_QUESTION, UI_ANSWER_OK, UI_ICON_QUESTION) != UI_ANSWER_OK)
        return KX_OK;
    if (marks & kMarkEqualFats)
        if (KXRESULT r = MakeFatsEqual(v, keep)) return r;
    if ((marks & kMarkDynamicRoot) && v.bits == 16)
        if (KXRESULT r = RestoreFixedRoot(v, keep)) return r;
    // The copies equal and unmarked before the type comes back, the note
    // kept: cut short anywhere, the next start recovers again. A marked
    // volume keeps its note until the engine has also put right what the
    // step left between the FAT and the directories.
    if (KXRESULT r = WriteFirstEntries(v, true, former)) return r;
    if (KXRESULT r = RestoreType(v, table, tableSector, index, former)) return r;
    if (KXRESULT r = phyFlush(di)) return r;
    if (!marked)
        if (KXRESULT r = WriteFirstEntries(v, false, former)) return r;
    if (recovered) *recovered = 1;
    ui->MessageBox(STR_CAPTION_INFORMATION, STR_RECOVERED, UI_ICON_INFORMATION);
    kxSetForceRebootFlag(0);
    return KX_OK;
}

bool kxFatHasTypeNote(partition_info_tag* pi) {
    if (!pi || !pi->disk || (pi->fsKind != FS_FAT && pi->fsKind != FS_FAT32)) return false;
    Volume v{pi->disk, pi->startSector, {}, 0};
    ptedit::SectorBuf buf;
    if (!buf || phyRead(v.di, v.start, buf.get(), 1) != KX_OK || !RecognizeVolume(buf.get(), &v)) return false;
    // The note is cleared copy by copy: a cut between them leaves it in a later one only.
    for (u32 copy = 0; copy < v.f.fats; ++copy)
        if (ReadAt(v, v.FatSector(copy), buf.get(), 1) == KX_OK && IsNote(buf.get(), v.bits)) return true;
    return false;
}
