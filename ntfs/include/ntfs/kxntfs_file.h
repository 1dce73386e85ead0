// A file inside an NTFS volume through the engine's file interface, for
// partitions the running system must not or cannot reach.
#pragma once

#include "core/kxengine_file.h"
#include "ntfs/ntfs_safe_write.h"

class NTFS_VOLUME;
struct NTFS_FILE_TAG;

class KXNTFS_FILE : public KXENGINE_FILE {
public:
    KXNTFS_FILE() = default;
    ~KXNTFS_FILE() override;
    int Open() override;

    NTFS_FILE_TAG* file = nullptr;

private:
    NTFS_VOLUME* Ntfs() const;

    VOLUME_BASE* AsMine(VOLUME_BASE* mounted) const override;
    VOLUME_BASE* NewVolume(partition_info_tag* pi) const override;
    bool HasFile() const override { return file != nullptr; }
    int FileRead(void* buf, u32 len) override;
    int FileWrite(const void* buf, u32 len) override;
    int FileSeek(u32 position) override;
    u64 FilePosition() const override;
    u64 FileSize() const override;
    int FileSetSize(u32 size) override;
    bool CloseFile() override;
    int AfterVolumeClosed() override;

    // A file opened for writing changes the volume whole or not at all.
    NTFS_SAFE_WRITE safe_;
};

// Makes kxFileOpen hand out KXNTFS_FILE for NTFS partitions; returns 1.
int KxNtfsFileRegister();
