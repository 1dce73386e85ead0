// NTFS_FRS: one file record segment in memory, its attribute list, and the
// attributes and indexes opened on it.
#pragma once

#include <vector>

#include "core/kxtypes.h"
#include "ntfs/ntfs_runlist.h"

class NTFS_VOLUME;
class NTFS_ATTRIBUTE;
class NTFS_INDEX;

inline constexpr u32 FRS_SIGNATURE = 0x5F535246;  // "FRS_"
inline constexpr u32 NF_INIT = 0x01, NF_VALID = 0x02, NF_IN_USE = 0x04, NF_CHANGED = 0x08, NF_RAW = 0x10,
                     NF_LIST_LOADED = 0x20, NF_LIST_OWNED = 0x40;
inline constexpr u32 FRS_MODE_NEW = 1, FRS_MODE_NEW_USED = 2, FRS_MODE_READ = 3, FRS_MODE_IN_USE = 4,
                     FRS_MODE_RAW = 0x100;
inline constexpr u32 NTFS_ATTR_SLOTS = 8;
// Attribute lists of NT are far below this; a larger one is damage.
inline constexpr u32 NTFS_MAX_ATTR_LIST = 256 * 1024;

class NTFS_FRS {
public:
    NTFS_FRS() = default;
    ~NTFS_FRS();
    NTFS_FRS(const NTFS_FRS&) = delete;
    NTFS_FRS& operator=(const NTFS_FRS&) = delete;

    int Init(NTFS_VOLUME* vol, u32 number, u32 mode);
    int UnInit();

    int GetFirstAttr(u8** out);
    int GetNextAttr(u8** inout);
    int GetNthAttr(u32 n, u8** out);
    void UpdateAttributes(u8* position, s32 delta);
    int TestFrs(u8* image, int extension, int loadList);

    int InsertAttr(u32 type, u32 nameLength, const void* name, u32 length, u8** header);
    int AddResidentAttr(u32 type, u32 nameLength, const void* name, u32 valueLength, const void* value, u8** header);
    int AddNonresidentAttr(u32 type, u32 nameLength, const void* name, u8** header);
    int AddStandardInformationAttr(u32 attributes);
    int AddFileNameAttr(u32 nameLength, const char16_t* name, u64 allocated, u64 dataSize, u32 attributes,
                        u8 nameType);
    int AddSecurityDescriptorAttr(u32 kind);
    void InitFrs(u8* img, u16 flags);
    // Mode 2: numbers 0-15 from the system-record table, others empty.
    int InitSystemFrs();
    int InitUsedFrs(u32 nameLength, const char16_t* name, u64 allocated, u64 dataSize, u32 securityKind);
    int RemoveResidentAttr(NTFS_ATTRIBUTE** attr);
    int RemoveAttrBytes(u8* header);
    int WriteNonResidentData(u64 offset, const void* data, u32 length, u32 type, u32 nameLength, const void* name);
    void SetResidentData(u32 length, const void* data) { residentLength = length, residentData = data; }
    int Write();

    int GetAttributeList();
    int GetFirstAttrListEntry(u8** out);
    int GetNextAttrListEntry(u8** inout);
    int FindAttrListEntry(u32 type, int nameLength, const void* name, int instance, u64 vcn, u8** out);
    int FindExtAttrHdr(u8* img, const u8* entry, u8** header);
    int AddAttributeListAttr();
    int AddAttributeListEntry(u32 record, u32 type, u32 nameLength, const void* name, u64 lowestVcn, u16 instance,
                              u16 sequence);
    // The entry equal to `entry`, byte for byte, taken out of the list.
    int RemoveAttributeListEntry(const u8* entry);
    // The whole list replaced: resident while the record holds it.
    int StoreAttributeList(const u8* data, u32 length);
    int ReloadAttributeList();
    // An attribute record of the image to a new length, the rest following.
    int ResizeAttr(u8* header, u32 newLength);
    // The extent an attribute-list entry names leaves its extension record
    // once this record, which no longer names it, has been written.
    void DeferRelease(const u8* entry);
    int ReleaseDeferred();

    int OpenAttribute(u32 form, u32 type, int nameLength, const void* name, int instance, int create,
                      NTFS_ATTRIBUTE** out);
    int OpenAttributeByHeader(const u8* header, NTFS_ATTRIBUTE** out);
    int CloseAttribute(NTFS_ATTRIBUTE** attr);
    int OpenIndex(u32 mode, NTFS_INDEX** out);
    int CloseIndex(NTFS_INDEX** index);
    int RegisterAttribute(NTFS_ATTRIBUTE* attr);
    void UnregisterAttribute(NTFS_ATTRIBUTE* attr);

    int BuildRuns();
    RUN_TAG* GetRuns();

    u16 Sequence() const;
    u8* Image() { return image; }
    u32 ImageSize() const { return imageSize; }
    u32 BytesInUse() const;
    void SetBytesInUse(u32 n);
    void MarkChanged() { flags |= NF_CHANGED; }

    u32 signature = 0;
    NTFS_VOLUME* volume = nullptr;
    u8* listHeader = nullptr;
    u8* listValue = nullptr;
    u32 listLength = 0;
    u32 number = 0;
    u32 flags = 0;
    u32 residentLength = 0;
    const void* residentData = nullptr;
    NTFS_RUNLIST* runList = nullptr;
    NTFS_ATTRIBUTE* attributes[NTFS_ATTR_SLOTS] = {};
    u32 refCount = 0;

private:
    int StoreNonresidentList(const u8* data, u32 length);

    std::vector<std::vector<u8>> released;

    u8* image = nullptr;
    u32 imageSize = 0;
};

// The attribute's name: its length in units and where its bytes lie.
inline u32 ntfsAttrNameLength(const u8* h) { return h[9]; }
const u8* ntfsAttrName(const u8* h);
