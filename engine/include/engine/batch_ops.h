// Batch records: one object per queued partition operation, each able to
// write its batch-file line, be rebuilt from that line, make sure the live
// partition is still the one the user saw, and run once through the engine
// API; and the records of the configuration, preferences and drive-letter
// mapping lines.
#pragma once

#include "core/kxpart.h"
#include "core/opstatus.h"
#include "core/prefs.h"
#include "engine/batch_format.h"

// The identity of the partition an operation applies to, as the model saw it
// when the operation was queued (for CREATE: the free region it goes into).
struct UNIQUE_PARTITION_ID {
    u16 diskNumber;
    u32 partClass;    // 1 primary, 2 extended, 4 logical
    u32 startSector;  // StartSect_Before
    u32 endSector;    // one past the last sector
    u8 partType;      // PartitionType_Before
    u8 fsKind;        // FSType_Before
    vollabel__tag label;
    char driveLetter;  // '*' none
    // Only in memory: the model partition the operation was queued for.
    u32 modelPartitionId;
};

inline constexpr u32 BATCH_CLASS_PRIMARY = 1;
inline constexpr u32 BATCH_CLASS_EXTENDED = 2;
inline constexpr u32 BATCH_CLASS_LOGICAL = 4;

// Progress texts of the operations (user-interface string table).
inline constexpr u32 UIS_CHANGING_DRIVE_LETTER = 1024;
inline constexpr u32 UIS_CONVERTING_PARTITION = 1025;
inline constexpr u32 UIS_COPYING_PARTITION = 1026;
inline constexpr u32 UIS_DELETING_PARTITION = 1028;
inline constexpr u32 UIS_FORMATTING_PARTITION = 1029;
inline constexpr u32 UIS_HIDING_PARTITION = 1030;
inline constexpr u32 UIS_SETTING_LABEL = 1031;
inline constexpr u32 UIS_RUNNING_CORVEX = 1032;
inline constexpr u32 UIS_RETESTING_BAD_SECTORS = 1046;
inline constexpr u32 UIS_SETTING_ACTIVE = 1047;

// Format and create flags the operations pass on.
inline constexpr u32 BATCH_FLAG_TEST_BAD_SECTORS = 0x1;
inline constexpr u32 BATCH_FLAG_CHECK_EAS = 0x2;

// Reads the identity fields from the line start: the position after the
// label, or null at the first missing or malformed field.
const char* ScanForUniqueID(UNIQUE_PARTITION_ID* out, const char* line);

// A label as the batch records carry it; the length follows the text, which
// is cut to BATCH_LABEL_MAX characters.
vollabel__tag kxBatchLabel(const char* text, u32 type = 0);

// The disk of that number in a chain the disks were read into, or null.
const disk_info_tag* kxBatchDisk(const disk_info_tag* chain, u16 disk);

class KXBatchOperation {
public:
    explicit KXBatchOperation(const UNIQUE_PARTITION_ID& identity);
    virtual ~KXBatchOperation();
    KXBatchOperation(const KXBatchOperation&) = delete;
    KXBatchOperation& operator=(const KXBatchOperation&) = delete;

    virtual s16 GetOperationType() const = 0;
    // The keyword, one blank and the identity; then CR LF when last is set,
    // else the comma before a subclass's tail. 0 or 601.
    virtual KXRESULT WriteOp(KXBatchFile* file, int last);
    // index is 1-based among count operations; *changed (when given) is 1
    // once the disks were changed. The base runs nothing and answers 1.
    virtual KXRESULT ExecuteOp(u16 index, u16 count, int* changed);
    // 0 when the live record is the recorded partition, else 2.
    virtual KXRESULT CheckUniqueIDParams(const partition_info_tag* live) const;
    // True when the disks of chain hold what this operation leaves (a run
    // cut short in it whose change the engine's start finished); false
    // where the layout cannot tell.
    virtual bool ResultOnDisks(const disk_info_tag* chain) const;

    const UNIQUE_PARTITION_ID& GetUniqueID() const { return id; }
    u16 GetDriveId() const { return id.diskNumber; }

    UNIQUE_PARTITION_ID id;
    s16 type = -1;
    KXBatchOperation* next = nullptr;

protected:
    // The keyword and the identity fields. A label holding a CR could not be
    // read back as one line: the line is then marked as not writable.
    void AppendIdentity(KXBatchLine& line) const;
    // Steps shared by every operation before its engine work: the disk
    // record, the class allowed (a mask of the classes above) and the live
    // record of that class over the recorded range, checked against the
    // identity. shortName names the class in the trace.
    KXRESULT FindLive(const char* shortName, u32 allowedClasses, partition_info_tag** live) const;
    // The status record of this operation, source side from the identity.
    current_op_tag StatusRecord(u16 index, u16 count, u16 statusType) const;
    static void SendStatus(current_op_tag* record);
    // The course every operation starts with: *changed cleared, the status
    // record sent (before the checks, so a failing operation is announced
    // too), then FindLive.
    KXRESULT Begin(const char* shortName, u32 allowedClasses, current_op_tag* status, int* changed,
                   partition_info_tag** live) const;
    // Flags from the preferences the bridge holds for the identity's disk.
    u32 BadSectorFlag() const;
    u32 EaFlag() const;
};

class KXBatchCopy : public KXBatchOperation {
public:
    KXBatchCopy(const UNIQUE_PARTITION_ID& identity, u16 dstDisk, u32 dstStart, u32 dstEnd, char letter);
    s16 GetOperationType() const override { return BATCH_COPY; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;
    // The partition a copy cut short left in its region of chain, or null.
    const partition_info_tag* HalfCopy(const disk_info_tag* chain) const;
    // The half copy chain holds may be written again: it still has the
    // marker type a copy without a record keeps until its volume is whole,
    // so nothing names it yet, or nothing on its disk is numbered after it,
    // so the boot files it may have renumbered already are renumbered by
    // nothing a second time.
    bool MayRunAgain(const disk_info_tag* chain) const;

    u16 dstDisk;
    u32 dstStart;
    u32 dstEnd;
    char driveLetter;
    // Only in memory: the run carries on with this copy after a cut in it,
    // over the entry the cut left.
    bool again = false;

private:
    KXRESULT TakeBackHalfCopy();
};

class KXBatchCreate : public KXBatchOperation {
public:
    KXBatchCreate(const UNIQUE_PARTITION_ID& identity, u32 newStart, u32 newEnd, u32 newClass, u8 newType,
                  u8 fsKind, char letter, const vollabel__tag& newLabel);
    s16 GetOperationType() const override { return BATCH_CREATE; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    KXRESULT CheckUniqueIDParams(const partition_info_tag* live) const override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);

    // Copies length characters (at most BATCH_LABEL_MAX) as the new label.
    void SetNewLabel(const char* text, u16 length, u16 labelType);

    u32 newStart;
    u32 newEnd;
    u32 newClass;
    u8 newType;
    u8 fsKind;
    char driveLetter;
    vollabel__tag newLabel;
};

class KXBatchDelete : public KXBatchOperation {
public:
    explicit KXBatchDelete(const UNIQUE_PARTITION_ID& identity);
    s16 GetOperationType() const override { return BATCH_DELETE; }
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;
};

class KXBatchFormat : public KXBatchOperation {
public:
    KXBatchFormat(const UNIQUE_PARTITION_ID& identity, u8 fsKind, const vollabel__tag& newLabel, char letter);
    s16 GetOperationType() const override { return BATCH_FORMAT; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    // A format run again after a cut finds its partition as the cut left
    // it: any type byte and file system over the recorded place.
    KXRESULT CheckUniqueIDParams(const partition_info_tag* live) const override;
    bool ResultOnDisks(const disk_info_tag* chain) const override;

    u8 fsKind;
    vollabel__tag newLabel;
    char driveLetter;  // the letter after formatting, '*' none
    // Only in memory: the run carries on with this format after a cut in it.
    bool again = false;
};

class KXBatchSetVolLabel : public KXBatchOperation {
public:
    KXBatchSetVolLabel(const UNIQUE_PARTITION_ID& identity, const vollabel__tag& newLabel);
    s16 GetOperationType() const override { return BATCH_LABEL; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);

    vollabel__tag newLabel;
};

class KXBatchFATAdjust;

class KXBatchAdjust : public KXBatchOperation {
public:
    KXBatchAdjust(const UNIQUE_PARTITION_ID& identity, u32 newStart, u32 newEnd);
    s16 GetOperationType() const override { return BATCH_ADJUST; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;

    u32 newStart;
    u32 newEnd;

protected:
    // The move and resize work after the live partition was found; fat is
    // this operation as ADJUST_FAT, or null.
    KXRESULT RunAdjust(const KXBatchFATAdjust* fat, u16 index, u16 count, int* changed,
                       partition_info_tag* live);
};

class KXBatchFATAdjust : public KXBatchAdjust {
public:
    KXBatchFATAdjust(const UNIQUE_PARTITION_ID& identity, u32 newStart, u32 newEnd, u32 clusterBytes, u8 fatType,
                     u32 rootEntries, char letter);
    s16 GetOperationType() const override { return BATCH_ADJUST_FAT; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;

    u32 clusterBytes;
    u8 fatType;  // 2 16-bit FAT, 3 FAT32
    u32 rootEntries;
    char driveLetter;  // given when the partition goes from FAT32 back to FAT
};

class KXBatchBadSectorRetest : public KXBatchOperation {
public:
    explicit KXBatchBadSectorRetest(const UNIQUE_PARTITION_ID& identity);
    s16 GetOperationType() const override { return BATCH_BADSECTOR_RETEST; }
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
};

class KXBatchHide : public KXBatchOperation {
public:
    explicit KXBatchHide(const UNIQUE_PARTITION_ID& identity);
    s16 GetOperationType() const override { return BATCH_HIDE; }
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;
};

class KXBatchUnHide : public KXBatchOperation {
public:
    KXBatchUnHide(const UNIQUE_PARTITION_ID& identity, char letter);
    s16 GetOperationType() const override { return BATCH_UNHIDE; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;

    char driveLetter;  // the letter to give
};

class KXBatchChangeDriveLetter : public KXBatchOperation {
public:
    KXBatchChangeDriveLetter(const UNIQUE_PARTITION_ID& identity, char letter);
    s16 GetOperationType() const override { return BATCH_CHANGE_DRIVELETTER; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);

    char driveLetter;  // the new letter
};

class KXBatchSetActive : public KXBatchOperation {
public:
    explicit KXBatchSetActive(const UNIQUE_PARTITION_ID& identity);
    s16 GetOperationType() const override { return BATCH_SET_ACTIVE; }
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
};

class KXBatchConvertTo : public KXBatchOperation {
public:
    KXBatchConvertTo(const UNIQUE_PARTITION_ID& identity, u8 targetKind);
    s16 GetOperationType() const override { return BATCH_CONVERT; }
    KXRESULT WriteOp(KXBatchFile* file, int last) override;
    KXRESULT ExecuteOp(u16 index, u16 count, int* changed) override;
    static KXRESULT Parse(const char* line, KXBatchOperation** out);
    bool ResultOnDisks(const disk_info_tag* chain) const override;

    u8 targetKind;  // 7 HPFS, 4 NTFS
};

// The operation a line describes, by its keyword: 0; the line kind's parse
// code for a missing or malformed field (or no memory for the record); 603
// for a keyword that names no operation line.
KXRESULT kxParseOperationLine(s16 type, const char* line, KXBatchOperation** out);

// One drive-letter mapping record (CORVEX line).
class KXBatchCorvex {
public:
    KXBatchCorvex(char oldLetter, char newLetter, u32 driveType);
    virtual ~KXBatchCorvex();
    KXBatchCorvex(const KXBatchCorvex&) = delete;
    KXBatchCorvex& operator=(const KXBatchCorvex&) = delete;

    virtual s16 GetOperationType() const { return BATCH_CORVEX; }
    virtual KXRESULT WriteOp(KXBatchFile* file, int last);
    virtual KXRESULT ExecuteOp(u16 index, u16 count, int* changed);
    static KXRESULT Parse(const char* line, KXBatchCorvex** out);

    s16 type = BATCH_CORVEX;
    KXBatchCorvex* next = nullptr;
    char oldLetter;
    char newLetter;
    u32 driveType;
};

// The PREFERENCES line: the four fields of a preferences record.
class KXBatchPrefs {
public:
    // The record whose fields the line carries (copied now).
    explicit KXBatchPrefs(const PREFERENCES* record);
    virtual ~KXBatchPrefs();
    KXBatchPrefs(const KXBatchPrefs&) = delete;
    KXBatchPrefs& operator=(const KXBatchPrefs&) = delete;

    virtual s16 GetOperationType() const { return BATCH_PREFERENCES; }
    virtual KXRESULT WriteOp(KXBatchFile* file, int last);
    virtual KXRESULT ExecuteOp(u16 index, u16 count, int* changed);
    // Stores each value into the record as soon as it is read, so a line
    // that lacks a key leaves the values before it in place. 0 or 610.
    static KXRESULT Parse(const char* line, PREFERENCES* into);

    s16 type = BATCH_PREFERENCES;
    u32 version;
    u32 options;
    u32 badSectMask;
    u32 readOnlyMask;
};

// One DISK_CONFIG line: the geometry of a disk when the file was written.
class DiskConfigCheck {
public:
    DiskConfigCheck(u16 disk, u16 cylinders, u16 heads, u16 sectorsPerTrack);
    virtual ~DiskConfigCheck();
    DiskConfigCheck(const DiskConfigCheck&) = delete;
    DiskConfigCheck& operator=(const DiskConfigCheck&) = delete;

    u16 GetDriveID() const { return diskNumber; }
    u16 GetCylinders() const { return cylinders; }
    u16 GetHeads() const { return heads; }
    u16 GetSectsPerTrack() const { return sectorsPerTrack; }
    KXRESULT WriteOp(KXBatchFile* file);
    static KXRESULT Parse(const char* line, DiskConfigCheck** out);

    // The whole disk number: a disk past 255 must not stand for disk 0.
    u16 diskNumber;
    u16 cylinders;
    u16 heads;
    u16 sectorsPerTrack;
    DiskConfigCheck* next = nullptr;
};

// One PARTITION_CONFIG line: one entry of a disk's partition chain.
class PartitionConfigCheck {
public:
    PartitionConfigCheck(u16 disk, u32 start, u32 count, u8 partType, u8 fsKind);
    virtual ~PartitionConfigCheck();
    PartitionConfigCheck(const PartitionConfigCheck&) = delete;
    PartitionConfigCheck& operator=(const PartitionConfigCheck&) = delete;

    u16 GetDriveID() const { return diskNumber; }
    KXRESULT WriteOp(KXBatchFile* file);
    static KXRESULT Parse(const char* line, PartitionConfigCheck** out);

    u16 diskNumber;
    u32 startSector;
    u32 sectorCount;
    u8 partType;
    u8 fsKind;
    PartitionConfigCheck* next = nullptr;
};
