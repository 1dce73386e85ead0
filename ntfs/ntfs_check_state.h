// What one run of the NTFS check holds while its passes walk the volume.
#pragma once

#include <vector>

#include "core/kxpart.h"
#include "core/statemap.h"
#include "ntfs/ntfs_check.h"

class NTFS_VOLUME;
class NTFS_FRS;
class NTFS_ATTRIBUTE;
class NTFS_ERROR;

// How the clusters a record claimed twice or found unmarked came about.
struct NtchkClaims {
    bool shared = false;    // clear in the working map, used on disk: claimed before
    bool unmarked = false;  // free on disk
};

struct NtfsCheck {
    partition_info_tag* pi = nullptr;
    NTFS_VOLUME* vol = nullptr;
    int fixOption = 1;  // 0: report only
    u32 version = 1;
    u32 lastFull = 10;
    STATE_MAP* recordBitmap = nullptr;
    STATE_MAP* dirMap = nullptr;
    STATE_MAP* diskBitmap = nullptr;
    STATE_MAP* workBitmap = nullptr;
    NTFS_FRS* mftDup = nullptr;
    std::vector<u8> buffer;  // two records: $MFT beside $MFTMirr
    // Every record's runs were claimed: the clusters left are lost.
    bool pass4Complete = true;

    u64 unusedBytes = 0;
    u32 fileClusters = 0, dirClusters = 0, reservedClusters = 0, badClusters = 0, usedClusters = 0;
    u32 files = 0, reservedInUse = 0, directories = 1;

    ~NtfsCheck();

    // The error manager's answer; 0 lets the check go on.
    int Log(int code, u32 severity) const;
    int Log(int code, u32 severity, u32 arg1) const;
    int Log(int code, u32 severity, u32 arg1, u32 arg2) const;
    // Codes 1600..1699 name the record and attribute type, others nothing.
    int LogRange(int code, u32 severity, u32 record, u32 type) const;
    // Hands a finding to the error manager; *fixed tells whether it was repaired.
    int LogFinding(NTFS_ERROR* error, int initResult, bool* fixed);

    int Pass1();
    int Pass2();
    int Pass3();
    int Pass4();
    int Pass5();
    int Pass6();

    // FCSYS05..15; *nextRecord when the rest of the record is skipped.
    int CheckHeaders(u32 n, NTFS_FRS* frs, u32 sevA, u32 sevB, bool* nextRecord);
    // Content checks of reserved record n (open in frs).
    int CheckReserved(u32 n, NTFS_FRS* frs);
    int CheckMftBitmap(NTFS_FRS* frs);
    int CheckMirror(NTFS_FRS* frs);
    int CheckLogFile(NTFS_FRS* frs);
    int CheckVolumeRecord(NTFS_FRS* frs);
    int CheckAttrDef(NTFS_FRS* frs);
    int CheckRootIndex(u32 n, NTFS_FRS* frs);
    int CheckBitmapFile(NTFS_FRS* frs);
    int CheckBootFile(NTFS_FRS* frs);
    int CheckBadClusFile(NTFS_FRS* frs);
    int CheckUpcase(NTFS_FRS* frs);

    // Cluster ownership of one record with its findings and second look;
    // *accepted when its clusters may be counted.
    int UserRecord(u32 i, NTFS_FRS* frs);
    int OwnRecord(NTFS_FRS* frs, bool userPass, u32* clusters, u32* unused, bool* accepted);

    void Fill(ntfs_chkdsk_tag* stats) const;
};

void ntchkTrace(const char* tag);
void ntchkTrace(const char* tag, u64 value);
void ntchkTrace(const char* tag, u64 value1, u64 value2);

int ntchkCheckRunMap(NTFS_ATTRIBUTE* attr, STATE_MAP* work, const STATE_MAP* disk, u32* clusters, u64* endVcn,
                     NtchkClaims* claims);
int ntchkCheckRuns(NTFS_FRS* frs, STATE_MAP* work, const STATE_MAP* disk, u32* clusters, u32* unused, u32* lastType,
                   NtchkClaims* claims);
int ntchkCheckIndex(NTFS_FRS* dir, STATE_MAP* dirMap, u32* lastEntryRecord);
// Record `number` opened with rawMode (in use or not, extension records too).
int ntchkOpenAsItLies(NTFS_VOLUME* vol, u32 number, u32 rawMode, NTFS_FRS** frs);
