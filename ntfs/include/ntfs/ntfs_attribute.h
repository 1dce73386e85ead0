// NTFS_ATTRIBUTE: one attribute of a record opened for use: a resident value
// in a record image, or a non-resident value held as a decoded run list.
#pragma once

#include <cstddef>
#include <vector>

#include "core/kxtypes.h"
#include "ntfs/ntfs_runlist.h"

class NTFS_FRS;
class NTFS_VOLUME;

inline constexpr u32 ATTR_SIGNATURE = 0x52545441;  // "ATTR"
inline constexpr u32 NA_OPEN = 0x001, NA_NONRESIDENT = 0x002, NA_OWNED_HEADER = 0x004, NA_EXTENSION = 0x008,
                     NA_HEADER_CHANGED = 0x100, NA_RUNS_CHANGED = 0x200;
inline constexpr u32 FORM_RESIDENT = 0, FORM_NONRESIDENT = 1, FORM_EITHER = 3;
inline constexpr u64 NTFS_SIZE_DEFAULT = ~u64{0};

struct NTFS_RUN_INFO {
    u64 lcnAtVcn = 0;
    u64 left = 0;
    u64 runLcn = 0;
    u64 runLength = 0;
    u32 offsetSize = 0;
};

class NTFS_ATTRIBUTE {
public:
    NTFS_ATTRIBUTE() = default;
    ~NTFS_ATTRIBUTE();
    NTFS_ATTRIBUTE(const NTFS_ATTRIBUTE&) = delete;
    NTFS_ATTRIBUTE& operator=(const NTFS_ATTRIBUTE&) = delete;

    int Init(NTFS_FRS* frs, u32 form, u32 type, int nameLength, const void* name, int instance, u32 create);
    int UnInit();
    int GetExternalFrs(const u8* entry);
    void SetAttrHdrDirty();
    void SetAttrRunsDirty();

    u64 GetDataSize() const;
    u64 GetAllocatedLength() const;
    u64 GetInitializedSize() const;
    u8* GetResidentAttrData(u32* length);
    int SetAttributeSize(u64 dataSize, u64 allocated, u64 initialized, int force, int updateDirectory);
    int ChangeResidentValue(u32 oldLength, u32 newLength, const void* value);
    int ReadData(u64 offset, void* buffer, u32 length);
    int WriteData(u64 offset, const void* data, u32 length);

    int FindRun(u64 vcn, NTFS_RUN_INFO* info);
    int GetRun(u32 vcn, u32* lcnAtVcn, u32* left, u32* runLcn, u32* runLength, RUN_TAG** node);
    int GetLcnRun(u32 lcn, u32* left, u32* runLcn, u32* runLength, RUN_TAG** node);
    int AddRun(u32 lcn, u32 length);
    int AddClusts(u32 count);
    int TruncateNonresident(u32 clusters);
    int BuildRunList();
    int CommitRunList();
    int CommitExternalRuns(RUN_TAG* runs, u64 vcn);
    bool IsMftData() const;

    // Relocation: the run (all but its first `keep` clusters) to free
    // clusters outside the forbidden regions; clusters copied past the cache.
    int MoveRun(RUN_TAG* run, u32 keep);
    int MoveClusts(u32 from, u32 to, u32 count);

    u64 IabPos(u64 vcn) const;
    int ReadIab(u64 position, u32 length, u8* buffer);
    int WriteIab(u32 length, u64 position, u8* buffer);
    int ReadRestartPage(u32 page, u8* buffer);

    bool IsNonResident() const { return (flags & NA_NONRESIDENT) != 0; }
    // The first header lies in the base record's image, not an extension record.
    bool HeaderInBase() const { return !(flags & NA_OWNED_HEADER); }
    u32 Type() const;
    u8* Header() { return header; }
    void MoveHeader(u8* position, s32 delta);

    u32 signature = 0;
    NTFS_FRS* frs = nullptr;
    RUN_TAG* runs = nullptr;
    u32 refCount = 0;
    u32 flags = 0;

private:
    NTFS_VOLUME* Vol() const;
    int FindHeader(u32 type, int nameLength, const void* name, int instance);
    int WalkPairs(const u8* h, u64 vcn, NTFS_RUN_INFO* info, u64* endVcn);
    int UpdateFileName(int updateDirectory);
    int Fail(int r);
    int LoadExtension(const u8* entry, u8** image, u8** found);
    int DecodeExtent(const u8* h, u64 expectVcn, RUN_TAG** append, u64* nextVcn);
    int CommitAll();
    int AddExternalFrs(u64 vcn, std::vector<u8>& list, u32* entryAt, u8* img, u32* record, u8** h);
    int FormatExtension(u8* img, u32 record, u16 sequence, u64 vcn, u8** out);
    int MftExtensionRecord(u32* record);
    int MoveOut();
    int ReleaseExtents(std::vector<u8>& list, const std::vector<u32>& offsets, std::size_t from);
    int ReleaseLaterExtents();
    int MoveForbiddenParts(RUN_TAG* run);

    u8* headerImage = nullptr;     // the base record's image, or an owned extension record
    u8* extensionImage = nullptr;  // owned image of the extension record of later extents
    u8* header = nullptr;
    u8* extHeader = nullptr;
    u32 headerRecord = 0;
    u32 extensionRecord = 0;
};
