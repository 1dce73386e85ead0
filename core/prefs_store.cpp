// Where the preferences record is kept: a sector of track 0 of the first
// disk, found by its marker or claimed when it holds only filler, else the
// file "KXDATA.002" beside the program.
#include <cctype>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/prefs.h"

// 0 means not searched yet, PREFS_IN_FILE means the file is used, and other values are the
// record's sector on the first disk. 0 is free for this because the walk never visits the master
// boot record.
u16 PreferencesSector = 0;

namespace {

constexpr char kFileName[] = "KXDATA.002";
constexpr u32 kPatternStart = 20;
// Larger than kMaxPeriod, so a sector whose starting byte never comes back is rejected by the
// period test.
constexpr u32 kNoRepeat = 492;
constexpr u32 kMaxPeriod = 20;

// The program's path with everything after its last '\' replaced by the
// file name; null when there is no path or no memory.
char* PrefsFileName(const char* programPath) {
    if (!programPath) return nullptr;
    const char* slash = std::strrchr(programPath, '\\');
    // Keeps the backslash: for C:\KX\P.EXE six characters stay and the result is C:\KX\KXDATA.002.
    // Without a backslash only the bare file name is left.
    std::size_t keep = slash ? static_cast<std::size_t>(slash - programPath) + 1 : 0;
    char* name = nullptr;
    // sizeof counts the terminator, so the second copy also ends the string. The caller frees the
    // name.
    if (kxGetMemory(static_cast<u32>(keep + sizeof kFileName), &name) != KX_OK) return nullptr;
    std::memcpy(name, programPath, keep);
    std::memcpy(name + keep, kFileName, sizeof kFileName);
    return name;
}

// Track 0 without the master boot record: from sector 10 up to the end of
// the track, then on from sector 1; stops when visit answers true.
template <class Visit>
bool WalkTrack0(const disk_info_tag* di, Visit visit) {
    u32 perTrack = di->sectorsPerTrack;
    if (perTrack < 2) return false;
    u32 s = PREFS_FIRST_SEARCHED;
    // Makes perTrack - 1 visits, each to a different sector. With 17 sectors per track it goes 10
    // to 16, then 1 to 9; a track too short for the starting sector begins at 1 at once.
    for (u32 n = 0; n + 1 < perTrack; ++n, ++s) {
        if (s > perTrack - 1) s = 1;
        if (visit(s)) return true;
    }
    return false;
}

bool HasMarker(const u8* sector) {
    return kxGetLe32(sector + PREFS_MARKER_FOREIGN_OFFSET) == PREFS_MARKER_FOREIGN ||
           kxGetLe32(sector + PREFS_MARKER_OFFSET) == PREFS_MARKER;
}

// True when the drive letter that starts the program path belongs to a quarantined partition.
// Paths without a letter and colon answer false, and '*' marks a partition without a letter.
bool ProgramPartitionQuarantined(const char* programPath) {
    if (!programPath || !std::isalpha(static_cast<unsigned char>(programPath[0])) || programPath[1] != ':')
        return false;
    int letter = std::toupper(static_cast<unsigned char>(programPath[0]));
    disk_info_tag* di = nullptr;
    kxGetDiskInfo(&di);
    for (; di; di = di->next)
        for (const partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
            if (pi->driveLetter != '*' && std::toupper(static_cast<unsigned char>(pi->driveLetter)) == letter &&
                (pi->flags & PI_QUARANTINED))
                return true;
    return false;
}

KXRESULT WriteFileRecord(const char* programPath, const PREFERENCES* record) {
    // Nothing is written to a quarantined partition, yet the caller is told success.
    if (ProgramPartitionQuarantined(programPath)) return KX_OK;
    bool ok = false;
    char* name = PrefsFileName(programPath);
    if (name) {
        // An existing file is opened for update first; it is created only when that fails.
        FILE_BASE* f = kxFileOpen(name, KXF_MODE_READWRITE | KXF_MODE_BINARY, nullptr, nullptr);
        if (!f) f = kxFileOpen(name, KXF_MODE_CREATE | KXF_MODE_BINARY, nullptr, nullptr);
        if (f) {
            u8 rec[PREFS_RECORD_SIZE];
            record->ToRecord(rec);
            u32 put = 0;
            ok = kxFileWrite(f, rec, sizeof rec, &put) == KX_OK && put == sizeof rec;
            // The close stands first in the condition so that it runs even after a failed write,
            // and its own failure counts too.
            ok = kxFileClose(f) == KX_OK && ok;
        }
        kxFreeMemory(&name);
    }
    if (ok) return KX_OK;
    // The true cause is not kept: the error is chosen by drive letter alone, floppy for A and B,
    // read-only media otherwise.
    char drive = programPath ? static_cast<char>(std::toupper(static_cast<unsigned char>(programPath[0]))) : 0;
    return drive == 'A' || drive == 'B' ? KX_ERR_FLOPPY_WRITE_PROTECTED : KX_ERR_READ_ONLY_MEDIA;
}

}  // namespace

// Decides whether a sector holds only filler and may be overwritten. One byte repeated throughout
// is enough. Otherwise it needs a short repeating pattern, its own number at both ends and a
// following sector with the same body; a failed check or read answers 0, which leaves the sector
// alone.
int IsSectorUnused(const u8* sector, u32 sectorNumber, disk_info_tag* disk) {
    u32 i = 1;
    while (i < SECTOR_SIZE && sector[i] == sector[0]) ++i;
    if (i == SECTOR_SIZE) return 1;

    u32 period = kNoRepeat;
    for (u32 j = kPatternStart + 1; j < SECTOR_SIZE; ++j) {
        // The first return of the byte at 20 sets the period: ABCABC gives 3. A pattern such as
        // AABAAB gives 1, fails the comparison below and counts as used.
        if (sector[j] == sector[kPatternStart]) {
            period = j - kPatternStart;
            break;
        }
    }
    if (period > kMaxPeriod) return 0;
    for (u32 j = kPatternStart + period; j < SECTOR_SIZE; ++j)
        if (sector[j] != sector[j - period]) return 0;
    if (kxGetLe32(sector) != kxGetLe32(sector + SECTOR_SIZE - 4) || kxGetLe32(sector) != sectorNumber) return 0;

    u8* next = TempSectorBuf();
    if (!next) return 0;
    // The 504 bytes from offset 4 leave out the sector numbers at both ends, which differ between
    // neighbours.
    int unused = phyRead(disk, sectorNumber + 1, next, 1) == KX_OK && std::memcmp(sector + 4, next + 4, 504) == 0;
    ReleaseSectorBuf(&next);
    return unused;
}

void FindPrefsSector(disk_info_tag* disk) {
    // Set first, so each way out that neither finds nor claims a sector leaves the file in use.
    PreferencesSector = PREFS_IN_FILE;
    if (!disk) return;
    u8* buf = TempSectorBuf();
    if (!buf) return;
    // The whole track is searched for a marker before any sector is claimed; in a single pass,
    // filler met early could be taken while an existing record lies further on.
    bool found = WalkTrack0(disk, [&](u32 s) {
        if (phyRead(disk, s, buf, 1) != KX_OK || !HasMarker(buf)) return false;
        PreferencesSector = static_cast<u16>(s);
        return true;
    });
    // Overlay software (EZ-Drive, Disk Manager) keeps its code and the real
    // boot sector in track 0: no sector of such a disk is ever taken.
    if (!found && !(disk->flags & (DI_EZDRIVE | DI_DISKMGR))) {
        WalkTrack0(disk, [&](u32 s) {
            if (phyRead(disk, s, buf, 1) != KX_OK || !IsSectorUnused(buf, s, disk)) return false;
            kxPutLe32(buf + PREFS_MARKER_OFFSET, PREFS_MARKER);
            // A zeroed record has version 0, which makes InitPrefsRecord supply the defaults on
            // the first read.
            std::memset(buf + PREFS_RECORD_OFFSET, 0, PREFS_RECORD_SIZE);
            // The sector number is stored only after a successful write; on failure the walk tries
            // the next one.
            if (phyWrite(disk, s, buf, 1) != KX_OK) return false;
            PreferencesSector = static_cast<u16>(s);
            return true;
        });
    }
    ReleaseSectorBuf(&buf);
}

void InitPrefsRecord(PREFERENCES* record) {
    // Version 0 means no record was ever stored. The read-only mask keeps what was read, so by
    // default no disk is protected.
    if (record->version == 0) {
        record->options = PREFS_DEFAULT_OPTIONS;
        record->badSectMask = 0xFFFFFFFFu;
    }
    record->version = 1;
}

KXRESULT ReadPrefsRecord(const char* programPath, PREFERENCES* record) {
    disk_info_tag* di = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&di)) return r;
    record->version = record->options = record->badSectMask = record->readOnlyMask = 0;
    // Even reading can write to the disk, because the search may claim a filler sector.
    if (PreferencesSector == 0) FindPrefsSector(di);

    KXRESULT result = KX_OK;
    u8 rec[PREFS_RECORD_SIZE] = {};
    if (PreferencesSector == PREFS_IN_FILE) {
        // A missing file is no error: the defaults hold.
        char* name = PrefsFileName(programPath);
        FILE_BASE* f = name ? kxFileOpen(name, KXF_MODE_READ | KXF_MODE_BINARY, nullptr, nullptr) : nullptr;
        if (f) {
            u32 got = 0;
            // The read result is not needed: rec starts as zeros, so fields that a short file
            // lacks stay 0.
            kxFileRead(f, rec, sizeof rec, &got);
            kxFileClose(f);
            record->FromRecord(rec);
        }
        kxFreeMemory(&name);
    } else {
        u8* buf = TempSectorBuf();
        result = buf ? phyRead(di, PreferencesSector, buf, 1) : KX_ERR_NO_MEMORY;
        if (result == KX_OK) record->FromRecord(buf + PREFS_RECORD_OFFSET);
        ReleaseSectorBuf(&buf);
    }
    // Runs after a failed sector read as well, so the caller gets usable defaults along with the
    // error.
    InitPrefsRecord(record);
    return result;
}

KXRESULT WritePrefsRecord(const char* programPath, const PREFERENCES* record) {
    disk_info_tag* di = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&di)) return r;
    if (PreferencesSector == 0) FindPrefsSector(di);
    if (PreferencesSector == PREFS_IN_FILE) return WriteFileRecord(programPath, record);

    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_MEMORY;
    // The sector is read back first because only the record's bytes are replaced; the marker and
    // the rest must survive the write.
    KXRESULT r = phyRead(di, PreferencesSector, buf, 1);
    if (r == KX_OK) {
        record->ToRecord(buf + PREFS_RECORD_OFFSET);
        r = phyWrite(di, PreferencesSector, buf, 1);
    }
    ReleaseSectorBuf(&buf);
    return r;
}
