// The Save of the Boot Manager's menu: several writes (the settings sector,
// a table write per primary, a boot record per logical drive, the default),
// any of which a cut may stop. Every sector they may touch is kept as it was
// under a recovery record before the first of them; the record goes once
// they are all flushed, and the next start puts a cut Save's sectors back.
#include "engine/bootman_save.h"

#include <algorithm>
#include <cstring>

#include "core/kxdebug.h"
#include "engine/fixupnote.h"

namespace {

constexpr char kKept[] = "MENU";

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

struct SECTOR_AT {
    disk_info_tag* di;
    u32 sector;
    bool operator==(const SECTOR_AT&) const = default;
};

partition_info_tag* BootManagerPartition() {
    BOOT_MANAGER bm;
    return bm.IsBMPresent() ? bm.Partition() : nullptr;
}

// The settings sector and the table, and the boot record of every logical
// drive the Save lists or removes.
std::vector<SECTOR_AT> Touched(partition_info_tag* bm, const BM_MENU_SAVE& s) {
    std::vector<SECTOR_AT> out{{bm->disk, bm->startSector + BM_SETTINGS_SECTOR}};
    for (u32 i = 0; i < BM_TABLE_SECTORS; ++i) out.push_back({bm->disk, bm->startSector + BM_TABLE_SECTOR + i});
    for (const auto* list : {&s.listed, &s.loaded})
        for (const BM_MENU_ENTRY& e : *list) {
            if (!e.partition || !kxIsLogical(e.partition)) continue;
            partition_info_tag* link = piPrevEpbr(e.partition);
            if (!link || !link->disk) continue;
            const SECTOR_AT at{link->disk, link->startSector};
            if (std::find(out.begin(), out.end(), at) == out.end()) out.push_back(at);
        }
    return out;
}

class MENU_KEEP {
public:
    // Nothing kept when the disk has no room for the record (traced): the
    // Save then runs as it stands.
    KXRESULT Begin(partition_info_tag* bm, const std::vector<SECTOR_AT>& sectors) {
        disk_info_tag* di = bm->disk;
        if (kxRecordSector(di, bm, &sector_) != KX_OK) {
            dprintf("\nThe Boot Manager's disk has no room for a record: a cut in the Save may leave its menu half written");
            return KX_OK;
        }
        std::string text;
        u8 buf[SECTOR_SIZE];
        for (const SECTOR_AT& s : sectors) {
            if (KXRESULT r = phyRead(s.di, s.sector, buf, 1)) return r;
            fixnote::AddKeptSector(&text, s.di->diskNumber, s.sector, buf);
        }
        const RECOVERY_RECORD rec = fixnote::RecordOf(RECREC_MENU_SAVE, bm);
        di_ = di;
        fixnote::Begin(di, sector_, rec);
        const std::string place = fixnote::SectorPlace(di, bm->startSector);
        if (KXRESULT r = fixnote::Writing(place, text.data(), text.size(), kKept)) {
            Drop();
            return r;
        }
        std::string back;
        if (!fixnote::Journaled(place, kKept, &back))
            dprintf("\nThe Boot Manager's menu finds no room to be kept: a cut in the Save may leave it half written");
        return KX_OK;
    }

    // The Save's writes reach the disks before the kept sectors and the
    // record go.
    KXRESULT End() {
        const KXRESULT r = kxFlushAllDisks();
        if (!di_) return r;
        if (r != KX_OK) {
            // Not known to be on the disk: the next start puts the old menu back.
            fixnote::End(false);
            di_ = nullptr;
            return r;
        }
        return Drop();
    }

private:
    KXRESULT Drop() {
        fixnote::End();
        const KXRESULT r = kxClearRecord(di_, sector_);
        di_ = nullptr;
        return r;
    }

    disk_info_tag* di_ = nullptr;
    u32 sector_ = 0;
};

BM_SAVE_STEP Write(const BM_MENU_SAVE& s, std::vector<partition_info_tag*>* touched) {
    bootman_prefs_tag p = s.prefs;
    if (enSetBootManagerPrefs(&p) != KX_OK) return BM_SAVE_STEP::prefs;
    for (const BM_MENU_ENTRY& m : s.listed) {
        touched->push_back(m.partition);
        if (enBmAddMenuEntry(m.partition, m.name.c_str()) != KX_OK) return BM_SAVE_STEP::add;
        if (m.isDefault && enBmSetDefaultEntry(m.partition) != KX_OK) return BM_SAVE_STEP::setDefault;
    }
    for (const BM_MENU_ENTRY& m : s.loaded) {
        auto listed = [&m](const BM_MENU_ENTRY& e) { return e.partition == m.partition; };
        if (std::any_of(s.listed.begin(), s.listed.end(), listed)) continue;
        touched->push_back(m.partition);
        if (enBmRemoveMenuEntry(m.partition) != KX_OK) return BM_SAVE_STEP::remove;
    }
    return BM_SAVE_STEP::done;
}

// The menu found at loading written back as far as the disk allows.
void PutBack(const BM_MENU_SAVE& s, const std::vector<partition_info_tag*>& touched, bool prefsWritten) {
    if (s.restoreMarks) s.restoreMarks();
    for (partition_info_tag* pi : touched) {
        auto it = std::find_if(s.loaded.begin(), s.loaded.end(),
                               [pi](const BM_MENU_ENTRY& m) { return m.partition == pi; });
        if (it != s.loaded.end())
            enBmAddMenuEntry(pi, it->name.c_str());
        else
            enBmRemoveMenuEntry(pi);
    }
    for (const BM_MENU_ENTRY& m : s.loaded)
        if (m.isDefault) enBmSetDefaultEntry(m.partition);
    if (prefsWritten && s.loadedPrefs) {
        bootman_prefs_tag p = *s.loadedPrefs;
        enSetBootManagerPrefs(&p);
    }
    // What the writes above recomputed is put back as the records held it.
    if (s.restoreMarks) s.restoreMarks();
}

// The records read again after the old menu went back: the program shows
// and saves the menu from them, and they were read before.
void ReadMenuAgain() {
    u8 sector[SECTOR_SIZE];
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
            pi->bootManagerFlag = 0;
            std::memset(pi->bootManagerName, 0, sizeof pi->bootManagerName);
            partition_info_tag* link = kxIsLogical(pi) ? piPrevEpbr(pi) : nullptr;
            if (!link || !link->disk || phyRead(link->disk, link->startSector, sector, 1) != KX_OK) continue;
            pi->bootManagerFlag = sector[PT_BOOTMGR_FLAG_OFFSET];
            std::memcpy(pi->bootManagerName, sector + PT_BOOTMGR_NAME_OFFSET,
                        std::min<std::size_t>(PT_BOOTMGR_NAME_LEN, sizeof pi->bootManagerName - 1));
        }
    if (KXRESULT r = BootManReadNames()) dprintf("\nThe Boot Manager's names are not read again (kxRet == %lu)", ul(r));
}

}  // namespace

// Every listed entry is written before any found at loading is removed, so
// that a failure part way never leaves the menu short of what it held.
BM_SAVE_STEP enBmSaveMenu(const BM_MENU_SAVE& save) {
    MENU_KEEP keep;
    if (partition_info_tag* bm = BootManagerPartition())
        if (KXRESULT r = keep.Begin(bm, Touched(bm, save))) {
            dprintf("\nenBmSaveMenu: the menu could not be kept (kxRet == %lu)", ul(r));
            keep.End();
            return BM_SAVE_STEP::prefs;
        }
    std::vector<partition_info_tag*> touched;
    const BM_SAVE_STEP step = Write(save, &touched);
    if (step != BM_SAVE_STEP::done) PutBack(save, touched, step != BM_SAVE_STEP::prefs);
    if (KXRESULT r = keep.End()) dprintf("\nenBmSaveMenu: the menu's record stays (kxRet == %lu)", ul(r));
    return step;
}

KXRESULT BootManFinishSave(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    fixnote::Begin(di, sector, rec);
    std::string kept;
    KXRESULT r = KX_OK;
    if (fixnote::Journaled(fixnote::SectorPlace(di, rec.start), kKept, &kept)) {
        r = fixnote::WriteKeptSectors(kept);
        if (r == KX_OK) ReadMenuAgain();
        dprintf("\nenRecoverInterrupted: the Boot Manager's menu put back as it was before a cut Save (kxRet == %lu)",
                ul(r));
    }
    // Not put back, the kept sectors and the record stay for the next start.
    fixnote::End(r == KX_OK);
    if (r != KX_OK) return r;
    return kxClearRecord(di, sector);
}
