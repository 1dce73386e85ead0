// A file inside an NTFS volume through the engine's file interface, for
// partitions the running system must not or cannot reach.
#pragma once

#include "core/kxfile.h"

class NTFS_VOLUME;
struct NTFS_FILE_TAG;

class KXNTFS_FILE : public FILE_BASE {
public:
    KXNTFS_FILE() = default;
    ~KXNTFS_FILE() override;
    int Init(const char* name, u32 mode, partition_info_tag* pi, const char* secondPath) override;
    int Open() override;
    int Close() override;
    int Read(void* buf, u32 len, u32* got) override;
    int Write(const void* buf, u32 len, u32* put) override;
    int Seek(s64 offset, u32 origin) override;
    int Tell(u64* pos) override;
    int Size(u64* size) override;
    int SetSize(u64 size) override;
    int GetAttributes(u32* attributes) override;
    int SetAttributes(u32 attributes) override;

    NTFS_VOLUME* volume = nullptr;
    NTFS_FILE_TAG* file = nullptr;
    int ownsVolume = 0;
    u32 partHandle = 0xFFFFFFFFu;
    int lockHeldElsewhere = 0;

private:
    int OpenVolume();
};

// Makes kxFileOpen hand out KXNTFS_FILE for NTFS partitions; returns 1.
int KxNtfsFileRegister();
