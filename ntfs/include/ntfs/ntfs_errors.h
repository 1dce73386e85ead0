// The repairable findings of the NTFS check. Each Fix runs one repair of
// the volume and marks the finding fixed only when the repair succeeded.
#pragma once

#include "core/kxerror.h"
#include "core/statemap.h"
#include "ntfs/ntfs_runlist.h"

class NTFS_VOLUME;

inline constexpr int NTFS_CODE_CROSS_LINK = 501;
inline constexpr int NTFS_CODE_BITMAP = 1534;
inline constexpr int NTFS_CODE_BAD_INDEX_INFO = 1604;
inline constexpr int NTFS_CODE_LOST = 1609;
inline constexpr int NTFS_CODE_BAD_LENGTH = 1630;

class NTFS_ERROR : public KXERROR {
public:
    NTFS_ERROR(NTFS_VOLUME* vol, int code, u32 severity, int fixOption);
    ~NTFS_ERROR() override;
    virtual int Init() { return 0; }
    virtual int Init(u32 value);
    virtual int Init(u32 value1, u32 value2);
    int AddArgumentItem(KXLISTITEM* item) { return AddArgument(item); }

    NTFS_VOLUME* volume;

protected:
    // Runs the repair for an accepted option; fixed only on success.
    int Run(int accepted, int (*repair)(NTFS_ERROR*, KXERRFIX&), KXERRFIX& fix);
};

class NTFS_GENERAL_ERROR : public NTFS_ERROR {
public:
    NTFS_GENERAL_ERROR(NTFS_VOLUME* vol, u32 rec, int code, u32 severity, int fixOption)
        : NTFS_ERROR(vol, code, severity, fixOption), record(rec) {}
    int Fix(KXERRFIX& fix) override;
    u32 record;
};

class NTFS_BAD_INDEXINFO_ERROR : public NTFS_ERROR {
public:
    NTFS_BAD_INDEXINFO_ERROR(NTFS_VOLUME* vol, u32 dir, u32 entry, int code, u32 severity, int fixOption)
        : NTFS_ERROR(vol, code, severity, fixOption), directory(dir), entryRecord(entry) {}
    int Init() override { return 4; }
    int Init(u32) override { return 4; }
    using NTFS_ERROR::Init;
    int Fix(KXERRFIX& fix) override;
    u32 directory;
    u32 entryRecord;
};

class NTFS_VOLBITMAP_ERROR : public NTFS_ERROR {
public:
    NTFS_VOLBITMAP_ERROR(NTFS_VOLUME* vol, STATE_MAP* map, u32 rec, int code, u32 severity, int fixOption)
        : NTFS_ERROR(vol, code, severity, fixOption), bitmap(map), record(rec) {}
    int Init() override { return 0; }
    int Init(u32) override { return 4; }
    int Init(u32, u32) override { return 4; }
    int Fix(KXERRFIX& fix) override;
    STATE_MAP* bitmap;  // the check's working bitmap, not owned
    u32 record;
};

class NTFS_LOSTCLUSTER_ERROR : public NTFS_ERROR {
public:
    NTFS_LOSTCLUSTER_ERROR(NTFS_VOLUME* vol, u32 first, u32 last, int code, u32 severity, int fixOption)
        : NTFS_ERROR(vol, code, severity, fixOption), firstCluster(first), lastCluster(last) {}
    int Init() override { return 4; }
    int Init(u32) override { return 4; }
    using NTFS_ERROR::Init;
    int Fix(KXERRFIX& fix) override;
    u32 firstCluster;
    u32 lastCluster;
};

class NTFS_CROSSLINK_ERROR : public NTFS_ERROR {
public:
    NTFS_CROSSLINK_ERROR(NTFS_VOLUME* vol, u32 rec, u32 type, int code, u32 severity, int fixOption)
        : NTFS_ERROR(vol, code, severity, fixOption), record(rec), attributeType(type) {}
    ~NTFS_CROSSLINK_ERROR() override;
    int Init() override;
    int Init(u32) override { return 4; }
    int Init(u32, u32) override { return 4; }
    int Fix(KXERRFIX& fix) override;
    int AddXlinkClusters(RUN_TAG* runs);

    u32 record;
    u32 attributeType;
    NTFS_RUNLIST* clusters = nullptr;  // owned
};

// Collects into the error every record that shares clusters with `record`
// (the record itself included), named by its $FILE_NAME.
int ntfsFindCrossLinks(NTFS_CROSSLINK_ERROR* error, u32 record, NTFS_VOLUME* volume);
// The entry of a root index value named `name`; entries shorter than 16
// bytes or off the 8-byte grid are damage (1526).
int SearchRootIndex(u32 limit, u8* base, u8* first, u8 nameLength, const u16* name, u8** found);
