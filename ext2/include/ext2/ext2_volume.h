// EXT2_VOLUME: an ext2 file system opened through libext2fs on the engine's
// partition handle, as move, copy, resize and check see it.
#pragma once

#include "core/volbase.h"

struct struct_ext2_filsys;
struct ext2_file;

// One open file of the volume.
struct EXT2_FILE_TAG {
    ext2_file* file = nullptr;
};

class EXT2_VOLUME : public VOLUME_BASE {
public:
    explicit EXT2_VOLUME(partition_info_tag* pi);
    ~EXT2_VOLUME() override;

    int Init() override;
    int UnInit() override;
    // Sectors counted from the start of the disk.
    int AddBadSectors(BAD_SECT_LIST* list) override;
    int ClearBadSectors() override;
    int GenerateBitmap(STATE_MAP** map, u32* sectorsPerUnit, u32* units, u32 unused, u32* lastUsed) override;
    int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* sectorsPerUnit,
                  u32* units) override;
    int EndMove(BAD_SECT_LIST* list) override;
    int UpdateHiddenSects() override;

    // superblock and blockSize 0 take the defaults; create makes a new file
    // system over the whole partition with blocks of blockSize (0: 1024).
    int Init(u32 superblock, u32 blockSize, int create);

    int OpenFile(const char* path, EXT2_FILE_TAG** out);
    int CloseFile(EXT2_FILE_TAG* file);
    int Seek(EXT2_FILE_TAG* file, u32 position);
    int Read(EXT2_FILE_TAG* file, void* buffer, u32 count);
    int Write(EXT2_FILE_TAG* file, const void* buffer, u32 count);
    u32 GetFileSize(EXT2_FILE_TAG* file);
    int SetFileSize(EXT2_FILE_TAG* file, u32 size);

    bool IsOpen() const { return (flags_ & OPEN) != 0; }
    struct_ext2_filsys* FileSystem() const { return fs_; }
    u32 SectorsPerBlock() const { return sectorsPerBlock_; }
    u32 BlockCount() const { return blockCount_; }
    // A resize that closed the file system itself takes it from the volume.
    void Forget();
    // Drops the file system without writing what it changed.
    void Abandon();

private:
    static constexpr u32 OPEN = 0x1;
    int ReadBadBlocks(void** list);

    struct_ext2_filsys* fs_ = nullptr;
    u32 sectorsPerBlock_ = 0;
    u32 blockCount_ = 0;
    u32 flags_ = 0;
};
