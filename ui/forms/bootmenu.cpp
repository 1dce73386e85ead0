/*
 * Edits the boot menu in memory and hands the result to the engine to save. Load snapshots the
 * boot manager fields of the partition records into marks_, then lists the flagged partitions in
 * entries_ and keeps a copy in original_. Add and Delete change the shared partition records as
 * well as the list, while SetDefault and Rename touch the list alone. Save passes on both lists,
 * both sets of preferences and a callback that puts the records back.
 */
#include "uiforms/bootmenu.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "engine/enapi.h"

namespace {

constexpr int kRemoveFailed = 32, kAddFailed = 33, kDefaultFailed = 34, kPrefsFailed = 35;

template <class F>
void EachPartition(F f) {
    // A failed disk query visits nothing, just like a machine without partitions, so Load makes
    // the same query itself to tell the two apart.
    disk_info_tag* first = nullptr;
    if (enGetDiskInfo(&first) != KX_OK) return;
    for (disk_info_tag* di = first; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) f(pi);
}

// The forms read the records only while an accessor exists.
bool HaveAccessor() {
    std::unique_ptr<BOOT_MANAGER> bm(new (std::nothrow) BOOT_MANAGER);
    return bm && bm->Init() == KX_OK;
}

}  // namespace

u32 ReadDelaySeconds(const std::string& text) {
    u32 v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Clamping at each digit keeps the product far below the u32 limit: "999999" stops at
        // 100000, "12s" gives 12, and "abc" gives 0.
        v = std::min<u32>(v * 10 + static_cast<u32>(c - '0'), 100000);
    }
    return v;
}

bool BootMenuEdit::Load() {
    entries_.clear();
    original_.clear();
    marks_.clear();
    prefs_.reset();
    disk_info_tag* first = nullptr;
    if (enGetDiskInfo(&first) != KX_OK || !HaveAccessor()) return false;
    EachPartition([this](partition_info_tag* pi) {
        Marks m{pi, pi->bootManagerFlag, {}, pi->bootManagerOps};
        std::memcpy(m.name, pi->bootManagerName, sizeof m.name);
        marks_.push_back(m);
        if (pi->bootManagerFlag == 1)
            entries_.push_back({pi->bootManagerName, (pi->bootManagerOps & BM_OP_DEFAULT) ? 1 : 0, pi});
    });
    original_ = entries_;
    bootman_prefs_tag p{};
    // Unreadable preferences do not fail the load; prefs_ stays empty and Save passes it on that
    // way.
    if (enGetBootManagerPrefs(&p) == KX_OK) prefs_ = p;
    return true;
}

std::vector<MENU_ITEM> BootMenuEdit::Addable() const {
    std::vector<MENU_ITEM> out;
    if (!HaveAccessor()) return out;
    EachPartition([&out](partition_info_tag* pi) {
        if (pi->bootManagerFlag == 0 && (pi->bootManagerOps & BM_OP_CAN_ADD) && pi->fsKind != FS_BOOTMGR)
            out.push_back({pi->label, (pi->bootManagerOps & BM_OP_DEFAULT) ? 1 : 0, pi});
    });
    return out;
}

void BootMenuEdit::Add(const MENU_ITEM& item) {
    if (!item.partition) return;
    // Marking the shared record also takes the partition out of what Addable offers.
    item.partition->bootManagerFlag = 1;
    BootManLegalOps(item.partition);
    entries_.push_back(item);
}

void BootMenuEdit::Delete(std::size_t index) {
    if (index >= entries_.size()) return;
    entries_[index].partition->bootManagerFlag = 0;
    BootManLegalOps(entries_[index].partition);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void BootMenuEdit::SetDefault(std::size_t index) {
    if (index >= entries_.size()) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].isDefault = i == index ? 1 : 0;
}

void BootMenuEdit::Rename(std::size_t index, const std::string& name) {
    if (index < entries_.size()) entries_[index].name = name;
}

int BootMenuEdit::Save(const bootman_prefs_tag& prefs) {
    BM_MENU_SAVE save;
    save.prefs = prefs;
    save.loadedPrefs = prefs_;
    save.listed = entries_;
    save.loaded = original_;
    save.restoreMarks = [this] { RestoreMarks(); };
    switch (enBmSaveMenu(save)) {
        case BM_SAVE_STEP::done: return 0;
        case BM_SAVE_STEP::prefs: return kPrefsFailed;
        case BM_SAVE_STEP::add: return kAddFailed;
        case BM_SAVE_STEP::setDefault: return kDefaultFailed;
        case BM_SAVE_STEP::remove: return kRemoveFailed;
    }
    return kPrefsFailed;
}

// Puts back the records changed by Add and Delete, but not entries_. The pointers date from Load,
// so those records must still exist.
void BootMenuEdit::RestoreMarks() {
    for (const Marks& m : marks_) {
        m.pi->bootManagerFlag = m.flag;
        std::memcpy(m.pi->bootManagerName, m.name, sizeof m.name);
        m.pi->bootManagerOps = m.ops;
    }
}
