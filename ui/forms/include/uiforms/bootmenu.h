// The Boot Manager's menu as its forms edit it: the entries the menu held
// when the forms opened, the entries listed now, and what Save writes. Add
// and Delete change only the in-menu marks of the engine's records, so the
// partitions that may be added follow them; the disk changes in Save alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/kxpart.h"
#include "engine/bootman.h"
#include "engine/bootman_save.h"

using MENU_ITEM = BM_MENU_ENTRY;

// The delay control's text as seconds: its leading decimal digits, 0 when
// it has none; a value too long to matter is kept past the longest delay.
u32 ReadDelaySeconds(const std::string& text);

class BootMenuEdit {
public:
    // The entries whose in-menu mark is 1, in disk and partition order;
    // false (and no entries) when the disks or the accessor are not there.
    bool Load();
    // Partitions not in the menu that may be added, the Boot Manager's own
    // excluded, each proposing its volume label as its name.
    std::vector<MENU_ITEM> Addable() const;

    const std::vector<MENU_ITEM>& Entries() const { return entries_; }
    const std::vector<MENU_ITEM>& Original() const { return original_; }
    void Add(const MENU_ITEM& item);
    void Delete(std::size_t index);
    void SetDefault(std::size_t index);
    void Rename(std::size_t index, const std::string& name);

    // The menu written: the preferences, the listed entries under their
    // names with the default, the entries no longer listed removed. 0, or
    // the id of the message for the step that failed; after a failure the
    // menu found at loading is written back as far as the disk allows and
    // the records hold what they held then.
    int Save(const bootman_prefs_tag& prefs);
    // The records' in-menu marks as they were at loading (nothing written).
    void RestoreMarks();

private:
    struct Marks {
        partition_info_tag* pi;
        u8 flag;
        char name[BM_NAME_LEN + 1];
        u32 ops;
    };
    std::vector<MENU_ITEM> entries_, original_;
    std::vector<Marks> marks_;
    std::optional<bootman_prefs_tag> prefs_;
};
