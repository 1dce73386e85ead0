// NTFS_INDEX: a directory's $I30 file-name index: the root in the record,
// the index buffers of its allocation, and one buffer held in memory.
#pragma once

#include "core/kxtypes.h"

class NTFS_FRS;
class NTFS_ATTRIBUTE;

inline constexpr u32 NI_OPEN = 0x01, NI_HELD = 0x04;
inline constexpr u32 INDEX_MODE_CREATE = 1, INDEX_MODE_OPEN = 2;
// Deeper than any real directory tree; a deeper walk is a cycle.
inline constexpr u32 NTFS_MAX_INDEX_DEPTH = 32;

class NTFS_INDEX {
public:
    NTFS_INDEX() = default;
    ~NTFS_INDEX() { UnInit(); }
    NTFS_INDEX(const NTFS_INDEX&) = delete;
    NTFS_INDEX& operator=(const NTFS_INDEX&) = delete;

    int Init(NTFS_FRS* record, u32 mode);
    int UnInit();
    int FindEntry(u32 nameLength, const void* name, u8** entry);
    int FindInsertionLocation(u32 nameLength, const void* name, u8** entry);
    int WriteBuffer();
    int AddIab();
    int TransferIndexRootData();
    int AddIndexEntry(u32 record);
    int DeleteIndexEntry(u32 nameLength, const void* name);

    u8* RootValue(u32* length);
    u32 BytesPerBuffer() const;
    bool InBuffer(const u8* p) const;

    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* root = nullptr;
    NTFS_ATTRIBUTE* allocation = nullptr;
    u8* buffer = nullptr;
    u32 flags = 0;
    u64 bufferVcn = 0;

private:
    enum class Goal { find, insert };
    int Walk(Goal goal, u32 nameLength, const void* name, u8** entry);
    int WalkNode(Goal goal, u8* first, u8* end, u32 nameLength, const void* name, u8** entry, u32 depth, bool* done);
    int LoadBuffer(u64 vcn, u8** out);
    int InsertIntoBuffer(u8* at, const u8* entry, u32 length, bool checkRoom);
    int InsertIntoRoot(u8* at, const u8* entry, u32 length);
    int ResizeRoot(u8* at, s32 delta);
    int RemoveEntry(u8* at, u32 length);
    void ResetVisits();
    int Descend(u32 nameLength, const void* name, u8** entry);

    u32 visits = 0;
    u32 maxVisits = 0;
};
