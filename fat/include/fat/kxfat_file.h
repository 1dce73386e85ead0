// A file inside a FAT12/16 volume through the engine's file interface, for
// partitions the running system must not or cannot reach.
#pragma once

#include "core/kxengine_file.h"

class FAT_VOLUME;
class FAT_FILE;

class KXFAT_FILE : public KXENGINE_FILE {
public:
    KXFAT_FILE() = default;
    ~KXFAT_FILE() override;
    int Open() override;

    FAT_FILE* file = nullptr;

private:
    FAT_VOLUME* Fat() const;
    int OpenPath(const char* path);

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
};

// Makes kxFileOpen hand out KXFAT_FILE for FAT12/16 partitions; returns 1.
int KxFatFileRegister();
