// The records that are not operations: the DISK_CONFIG, PARTITION_CONFIG,
// PREFERENCES and CORVEX lines.
#include <new>

#include "batch_internal.h"

// Writes and reads the records that describe the machine or the run. A record goes out as one
// line, a keyword followed by labelled fields, and its Parse looks for the same labels in the same
// order, handing each scan the position the one before returned. A WriteOp and its Parse therefore
// have to be changed together. Parse gives the caller a new record to own, except for the
// preferences, which are read into a record the caller supplies.
DiskConfigCheck::DiskConfigCheck(u16 disk, u16 c, u16 h, u16 s)
    : diskNumber(disk), cylinders(c), heads(h), sectorsPerTrack(s) {}

DiskConfigCheck::~DiskConfigCheck() = default;

KXRESULT DiskConfigCheck::WriteOp(KXBatchFile* file) {
    KXBatchLine line;
    line.Append(BatchKeywords[BATCH_DISK_CONFIG]);
    line.Char(' ');
    line.FieldDec("Drv:", diskNumber);
    line.FieldDec("Cylinders:", cylinders);
    line.FieldDec("Heads:", heads);
    line.FieldDec("SectsPerTrack:", sectorsPerTrack);
    line.End();
    return file->WriteLine(line);
}

// The four scans form a chain: once one gives null, the rest are skipped and the line is refused,
// so a line without Heads: does not get as far as SectsPerTrack:. The output stays null unless all
// four fields were found. Running out of memory gives the same code as a bad line.
KXRESULT DiskConfigCheck::Parse(const char* line, DiskConfigCheck** out) {
    *out = nullptr;
    u16 disk = 0, c = 0, h = 0, s = 0;
    const char* p = ScanForUShort("Drv:", line, line, &disk);
    if (p) p = ScanForUShort("Cylinders:", p, line, &c);
    if (p) p = ScanForUShort("Heads:", p, line, &h);
    if (p) p = ScanForUShort("SectsPerTrack:", p, line, &s);
    if (!p) return KX_ERR_BATCH_PARSE_CONFIG;
    *out = new (std::nothrow) DiskConfigCheck(disk, c, h, s);
    return *out ? KX_OK : KX_ERR_BATCH_PARSE_CONFIG;
}

PartitionConfigCheck::PartitionConfigCheck(u16 disk, u32 start, u32 count, u8 partType, u8 kind)
    : diskNumber(disk), startSector(start), sectorCount(count), partType(partType), fsKind(kind) {}

PartitionConfigCheck::~PartitionConfigCheck() = default;

KXRESULT PartitionConfigCheck::WriteOp(KXBatchFile* file) {
    KXBatchLine line;
    line.Append(BatchKeywords[BATCH_PARTITION_CONFIG]);
    line.Char(' ');
    line.FieldDec("Drv:", diskNumber);
    line.FieldDec("OStrt:", startSector);
    line.FieldDec("ONum:", sectorCount);
    // The two type bytes go out in hex and the numbers before them in decimal; Parse reads these
    // two with the byte scanner.
    line.FieldHex("OParTyp:", partType);
    line.FieldHex("OFSTyp:", fsKind);
    line.End();
    return file->WriteLine(line);
}

KXRESULT PartitionConfigCheck::Parse(const char* line, PartitionConfigCheck** out) {
    *out = nullptr;
    u16 disk = 0;
    // Sector numbers need the 32-bit scanner: a count such as 112455 does not fit in the 16 bits
    // used for the disk number, which end at 65535.
    u32 start = 0, count = 0;
    u8 partType = 0, kind = 0;
    const char* p = ScanForUShort("Drv:", line, line, &disk);
    if (p) p = ScanForULong("OStrt:", p, line, &start);
    if (p) p = ScanForULong("ONum:", p, line, &count);
    if (p) p = ScanForUChar("OParTyp:", p, line, &partType);
    if (p) p = ScanForUChar("OFSTyp:", p, line, &kind);
    if (!p) return KX_ERR_BATCH_PARSE_CONFIG;
    *out = new (std::nothrow) PartitionConfigCheck(disk, start, count, partType, kind);
    return *out ? KX_OK : KX_ERR_BATCH_PARSE_CONFIG;
}

// A null record is accepted and gives zero in all four fields, which is what AddPrefsOp relies on
// when there are no preferences.
KXBatchPrefs::KXBatchPrefs(const PREFERENCES* record)
    : version(record ? record->version : 0),
      options(record ? record->options : 0),
      badSectMask(record ? record->badSectMask : 0),
      readOnlyMask(record ? record->readOnlyMask : 0) {}

KXBatchPrefs::~KXBatchPrefs() = default;

KXRESULT KXBatchPrefs::WriteOp(KXBatchFile* file, int) {
    KXBatchLine line;
    line.Append(BatchKeywords[BATCH_PREFERENCES]);
    line.Char(' ');
    line.FieldDec("Version:", version);
    line.FieldHex("GlobalPrefs:", options);
    line.FieldHex("BadSectorChecking:", badSectMask);
    line.FieldHex("ReadOnlyMode:", readOnlyMask);
    line.End();
    return file->WriteLine(line);
}

// The record carries settings and has no work of its own, so running it succeeds and reports no
// change.
KXRESULT KXBatchPrefs::ExecuteOp(u16, u16, int* changed) {
    if (changed) *changed = 0;
    return KX_OK;
}

// Writes into the caller's record field by field. A line that lacks ReadOnlyMode: has already
// replaced the version, the options and the bad sector mask when the error comes back, so after a
// failure the record is a mixture of old and new values.
KXRESULT KXBatchPrefs::Parse(const char* line, PREFERENCES* into) {
    u32 v = 0;
    const char* p = ScanForULong("Version:", line, line, &v);
    if (!p) return KX_ERR_BATCH_PARSE_CORVEX;
    into->version = v;
    if (!(p = ScanForULong("GlobalPrefs:", p, line, &v))) return KX_ERR_BATCH_PARSE_CORVEX;
    into->options = v;
    if (!(p = ScanForULong("BadSectorChecking:", p, line, &v))) return KX_ERR_BATCH_PARSE_CORVEX;
    into->badSectMask = v;
    if (!(p = ScanForULong("ReadOnlyMode:", p, line, &v))) return KX_ERR_BATCH_PARSE_CORVEX;
    into->readOnlyMask = v;
    return KX_OK;
}

KXBatchCorvex::KXBatchCorvex(char o, char n, u32 t) : oldLetter(o), newLetter(n), driveType(t) {}

KXBatchCorvex::~KXBatchCorvex() = default;

KXRESULT KXBatchCorvex::WriteOp(KXBatchFile* file, int) {
    KXBatchLine line;
    line.Append(BatchKeywords[BATCH_CORVEX]);
    line.Char(' ');
    // Letters have their own writer, matched by ScanForLetter in Parse.
    BatchAppendLetter(line, "ODrvLetter:", oldLetter);
    BatchAppendLetter(line, "NDrvLetter:", newLetter);
    line.FieldDec("DrvType:", driveType);
    line.End();
    return file->WriteLine(line);
}

// Needs both letters and the drive type; with one of them absent no record is made and the output
// stays null.
KXRESULT KXBatchCorvex::Parse(const char* line, KXBatchCorvex** out) {
    *out = nullptr;
    char o = 0, n = 0;
    u16 t = 0;
    const char* p = ScanForLetter("ODrvLetter:", line, line, &o);
    if (p) p = ScanForLetter("NDrvLetter:", p, line, &n);
    if (p) p = ScanForUShort("DrvType:", p, line, &t);
    if (!p) return KX_ERR_BATCH_PARSE_CORVEX;
    *out = new (std::nothrow) KXBatchCorvex(o, n, t);
    return *out ? KX_OK : KX_ERR_BATCH_PARSE_CORVEX;
}
