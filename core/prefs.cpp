// PREFERENCES: the accessors and the calls through the engine API.
#include "core/kxle.h"
#include "core/prefs.h"

// Program-wide switches; two of them override the bad-sector mask kept in the preferences.
u32 engFlags = 0;

namespace {

// Empty until entries are installed, so each use tests its pointer first.
PREFS_ENGINE_CALLS gEngineCalls{};

constexpr u32 kMaxDisk = 31;

// Valid for 0 to 31 only, as a shift by 32 is undefined; callers check the disk number first.
u32 Bit(u32 disk) { return u32{1} << disk; }

}  // namespace

// Copies the table, so the caller's may go away; null empties it.
void kxSetPrefsEngineCalls(const PREFS_ENGINE_CALLS* calls) { gEngineCalls = calls ? *calls : PREFS_ENGINE_CALLS{}; }

int PREFERENCES::Read() {
    // Answers 1 without an entry, otherwise the engine's own result.
    if (!gEngineCalls.readPreferences) return 1;
    return static_cast<int>(gEngineCalls.readPreferences(this));
}

int PREFERENCES::Write() {
    if (!gEngineCalls.writePreferences) return 1;
    return static_cast<int>(gEngineCalls.writePreferences(this));
}

void PREFERENCES::SetIgnoreOS2EAs(u8 flag) {
    options = flag ? (options | PREFS_IGNORE_OS2_EAS) : (options & ~PREFS_IGNORE_OS2_EAS);
}

void PREFERENCES::SetAllow64KClusters(u8 flag) {
    options = flag ? (options | PREFS_ALLOW_64K_CLUSTERS) : (options & ~PREFS_ALLOW_64K_CLUSTERS);
}

// The switch that forbids testing wins over the one that demands it, and both win over the disk's
// mask bit.
u8 PREFERENCES::GetCheckForBadSects(u8 disk) const {
    if (engFlags & ENG_NO_BAD_SECTOR_TEST) return 0;
    if (engFlags & ENG_CHECK_BAD_SECTORS) return 1;
    // No mask bit exists past disk 31: such a disk is tested.
    if (disk > kMaxDisk) return 1;
    return (badSectMask & Bit(disk)) ? 1 : 0;
}

void PREFERENCES::SetCheckForBadSects(u8 disk, u8 flag) {
    if (disk > kMaxDisk) return;
    badSectMask = flag ? (badSectMask | Bit(disk)) : (badSectMask & ~Bit(disk));
}

int PREFERENCES::GetReadOnly(u32 disk) const {
    // A disk without a mask bit counts as read-only, and SetReadOnly cannot change that.
    if (disk > kMaxDisk) return 1;
    return (readOnlyMask & Bit(disk)) ? 1 : 0;
}

void PREFERENCES::SetReadOnly(u32 disk, int flag) {
    if (disk > kMaxDisk) return;
    readOnlyMask = flag ? (readOnlyMask | Bit(disk)) : (readOnlyMask & ~Bit(disk));
    // Passes the stored state, so a flag of 5 reaches the engine as 1.
    if (gEngineCalls.setDiskOption) gEngineCalls.setDiskOption(static_cast<short>(disk), GetReadOnly(disk));
}

// Four little-endian 32-bit fields at 0, 4, 8 and 12; FromRecord must keep the same order.
void PREFERENCES::ToRecord(u8 out[PREFS_RECORD_SIZE]) const {
    kxPutLe32(out, version);
    kxPutLe32(out + 4, options);
    kxPutLe32(out + 8, badSectMask);
    kxPutLe32(out + 12, readOnlyMask);
}

void PREFERENCES::FromRecord(const u8 in[PREFS_RECORD_SIZE]) {
    version = kxGetLe32(in);
    options = kxGetLe32(in + 4);
    badSectMask = kxGetLe32(in + 8);
    readOnlyMask = kxGetLe32(in + 12);
}
