// The OS/2 Boot Manager's menu: primaries and the extended partition are
// listed in a table inside the Boot Manager partition, logical drives in
// their own extended boot record; the default entry, the timeout and the
// advanced-menu flag live in its settings sector. A BOOT_MANAGER lives for
// one call: nothing is cached between calls.
#pragma once

#include "core/kxpart.h"

inline constexpr KXRESULT KX_ERR_NO_BOOT_MANAGER = 729;
inline constexpr KXRESULT KX_ERR_NO_MENU_RECORD = 730;

// The boot-manager operations word of a partition record.
inline constexpr u32 BM_OP_DEFAULT = 0x1;
inline constexpr u32 BM_OP_LISTED = 0x2;
inline constexpr u32 BM_OP_LISTED_A = 0x08000000;
inline constexpr u32 BM_OP_NOT_DEFAULT = 0x10000000;
inline constexpr u32 BM_OP_LISTED_B = 0x20000000;
inline constexpr u32 BM_OP_CAN_ADD = 0x40000000;
inline constexpr u32 BM_OP_CAN_CREATE = 0x80000000u;

// Layout of the Boot Manager partition, in its own sectors.
inline constexpr u32 BM_SETTINGS_SECTOR = 1;
inline constexpr u32 BM_TABLE_SECTOR = 3;
inline constexpr u32 BM_TABLE_SECTORS = 3;
inline constexpr u32 BM_SLOTS = 24;  // one per disk number
inline constexpr u32 BM_SLOT_SIZE = 64;
inline constexpr u32 BM_ENTRY_SIZE = 16;
inline constexpr u32 BM_ENTRIES_PER_SLOT = 4;
inline constexpr u32 BM_NAME_LEN = 8;
static_assert(BM_SLOTS * BM_SLOT_SIZE == BM_TABLE_SECTORS * SECTOR_SIZE);

// Settings sector offsets.
inline constexpr u32 BM_SET_TIMEOUT = 6;
inline constexpr u32 BM_SET_ADVANCED = 9;
inline constexpr u32 BM_SET_DEFAULT = 20;
inline constexpr u16 BM_NO_TIMEOUT = 0xFFFF;
inline constexpr u16 BM_TICKS_PER_SECOND = 18;
// The longest timeout the 16-bit tick count holds below "no timeout".
inline constexpr u16 BM_MAX_SECONDS = 3640;
inline constexpr u16 BM_INDEFINITE_SECONDS = 999;

struct bootman_prefs_tag {
    u8 indefinite;  // 1: the menu waits for the user
    u16 seconds;
    u8 advanced;
};

class BOOT_MANAGER {
public:
    BOOT_MANAGER() { Init(); }
    ~BOOT_MANAGER() { UnInit(); }
    BOOT_MANAGER(const BOOT_MANAGER&) = delete;
    BOOT_MANAGER& operator=(const BOOT_MANAGER&) = delete;

    KXRESULT Init();
    void UnInit();
    // Null searches the disks for a type 0x0A partition carrying the signature.
    KXRESULT SetBMPart(partition_info_tag* pi);
    int IsBMPresent();
    KXRESULT GetPartName(partition_info_tag* pi, char name[9], u8* flag);
    KXRESULT NotifyPartStart(partition_info_tag* pi, u32 oldStart, u32 newStart);
    // -1 rebuilds every disk's slot.
    KXRESULT RebuildBMTable(int diskNumber);
    KXRESULT SetPartName(partition_info_tag* pi, const char* name, u8 flag);
    KXRESULT SetBootManagerDefault(partition_info_tag* pi);
    KXRESULT GetBootManagerDefault(partition_info_tag** out);
    KXRESULT GetBootManagerPrefs(bootman_prefs_tag* out);
    KXRESULT SetBootManagerPrefs(const bootman_prefs_tag* in);

    partition_info_tag* Partition() const { return partition; }

private:
    KXRESULT LoadBMTable();
    // Loads the table when there is none yet; false when there is still none.
    bool HaveTable(KXRESULT* r);
    bool HavePartition(KXRESULT* r);
    KXRESULT ReadSettings(u8* sector);
    KXRESULT WriteTable();
    // The disk's 64-byte slot; null for a disk the table has no slot for.
    u8* Slot(const partition_info_tag* pi);

    partition_info_tag* partition = nullptr;
    u8* table = nullptr;
    int handle = -1;
};

// Primaries get their menu names from the Boot Manager's table, the default
// its mark; logical drives keep what their boot records gave them.
KXRESULT BootManReadNames();
// Recomputes the record's boot-manager operations word (bit 0x1 is kept).
void BootManLegalOps(partition_info_tag* pi);

int enIsBootManagerPresent();
KXRESULT enSetBootManagerName(partition_info_tag* pi, const char* name, u8 flag);
KXRESULT enBmAddMenuEntry(partition_info_tag* pi, const char* name);
KXRESULT enBmRemoveMenuEntry(partition_info_tag* pi);
KXRESULT enBmSetDefaultEntry(partition_info_tag* pi);
KXRESULT enGetBootManagerPrefs(bootman_prefs_tag* out);
KXRESULT enSetBootManagerPrefs(const bootman_prefs_tag* in);
