// The Boot Manager's menu saved as one change: the preferences, the listed
// entries under their names with the default, the entries no longer listed
// removed, and after a failure the menu found at loading written back. The
// sectors it may write (the settings sector, the table, the logical drives'
// boot records) are kept as they were on the first track of the Boot
// Manager's disk under a recovery record first, so that a cut part way
// leaves the next start the old menu to put back whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/recrecord.h"
#include "engine/bootman.h"

struct BM_MENU_ENTRY {
    std::string name;
    int isDefault = 0;
    partition_info_tag* partition = nullptr;  // not owned
};

struct BM_MENU_SAVE {
    bootman_prefs_tag prefs{};
    std::optional<bootman_prefs_tag> loadedPrefs;  // written back after a failure
    std::vector<BM_MENU_ENTRY> listed, loaded;     // now, and at loading
    // The records' in-menu marks put back as they were at loading, before
    // and after the writes that put the loaded menu back.
    std::function<void()> restoreMarks;
};

enum class BM_SAVE_STEP { done, prefs, add, setDefault, remove };

// The step that failed, or done.
BM_SAVE_STEP enBmSaveMenu(const BM_MENU_SAVE& save);

// The start after a cut in a Save: the kept sectors written back, the
// record cleared.
KXRESULT BootManFinishSave(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec);
