// The user's options that survive between runs: two FAT switches and two
// per-disk masks, kept as a 16-byte record in a marked sector of track 0 of
// the first disk or in the file "KXDATA.002" beside the program.
#pragma once

#include "core/kxdisk.h"
#include "core/kxobject.h"
#include "core/kxtypes.h"

inline constexpr u32 PREFS_RECORD_SIZE = 16;
inline constexpr u32 PREFS_RECORD_OFFSET = 408;
// A sector carrying either marker is the preferences sector.
inline constexpr u32 PREFS_MARKER_FOREIGN_OFFSET = 396;  // recognised, never written
inline constexpr u32 PREFS_MARKER_FOREIGN = 0x94028FC2u;
inline constexpr u32 PREFS_MARKER_OFFSET = 400;  // written when a sector is claimed
inline constexpr u32 PREFS_MARKER = 0x17C49628u;
inline constexpr u32 PREFS_FIRST_SEARCHED = 10;

// Option bits.
inline constexpr u32 PREFS_IGNORE_OS2_EAS = 0x2;
inline constexpr u32 PREFS_ALLOW_64K_CLUSTERS = 0x10;
inline constexpr u32 PREFS_DEFAULT_OPTIONS = 4;

inline constexpr KXRESULT KX_ERR_FLOPPY_WRITE_PROTECTED = 78;
inline constexpr KXRESULT KX_ERR_READ_ONLY_MEDIA = 79;

// Engine switch word: bit 0x4 "NBS" never tests for bad sectors, bit 0x8
// "CBS" always does. The engine start sets it from the switches.
inline constexpr u32 ENG_NO_BAD_SECTOR_TEST = 0x4;
inline constexpr u32 ENG_CHECK_BAD_SECTORS = 0x8;
extern u32 engFlags;

// 0 not yet searched; 1 the file; else the sector of the first disk.
inline constexpr u16 PREFS_IN_FILE = 1;
extern u16 PreferencesSector;

class PREFERENCES : public KXOBJECT {
public:
    // Through the engine API, which gives the program's path.
    int Read();
    int Write();

    u8 GetIgnoreOS2EAs() const { return (options & PREFS_IGNORE_OS2_EAS) ? 1 : 0; }
    void SetIgnoreOS2EAs(u8 flag);
    u8 GetAllow64KClusters() const { return static_cast<u8>(options & PREFS_ALLOW_64K_CLUSTERS); }
    void SetAllow64KClusters(u8 flag);
    u8 GetCheckForBadSects(u8 disk) const;
    void SetCheckForBadSects(u8 disk, u8 flag);
    int GetReadOnly(u32 disk) const;
    void SetReadOnly(u32 disk, int flag);

    // The stored record, little-endian, field by field.
    void ToRecord(u8 out[PREFS_RECORD_SIZE]) const;
    void FromRecord(const u8 in[PREFS_RECORD_SIZE]);

    u32 version = 0;  // 0 not initialised; 1 once read
    u32 options = 0;
    u32 badSectMask = 0;  // bit n: test disk n for bad sectors
    u32 readOnlyMask = 0;  // bit n: disk n is read-only
};

// The engine API's entries behind Read, Write and SetReadOnly
// (enReadPreferences, enWritePreferences, enSetDiskOption). The engine sets
// them when it starts; until then Read and Write answer 1 (not supported)
// and SetReadOnly changes the mask only.
struct PREFS_ENGINE_CALLS {
    KXRESULT (*readPreferences)(PREFERENCES* out);
    KXRESULT (*writePreferences)(const PREFERENCES* record);
    KXRESULT (*setDiskOption)(short disk, int option);
};
void kxSetPrefsEngineCalls(const PREFS_ENGINE_CALLS* calls);

KXRESULT ReadPrefsRecord(const char* programPath, PREFERENCES* record);
KXRESULT WritePrefsRecord(const char* programPath, const PREFERENCES* record);
void FindPrefsSector(disk_info_tag* disk);
int IsSectorUnused(const u8* sector, u32 sectorNumber, disk_info_tag* disk);
void InitPrefsRecord(PREFERENCES* record);
