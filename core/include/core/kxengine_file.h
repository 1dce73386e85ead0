// A file inside one of the engine's own volumes, for partitions the running
// system must not or cannot reach: the partition opened and locked (or found
// locked by whoever holds it), the volume mounted for the file's life when
// none is, and the reads, writes and seeks every such file does alike. Each
// file system supplies its volume and the file calls beneath.
#pragma once

#include "core/kxfile.h"

class VOLUME_BASE;

class KXENGINE_FILE : public FILE_BASE {
public:
    ~KXENGINE_FILE() override;
    int Init(const char* name, u32 mode, partition_info_tag* pi, const char* secondPath) override;
    int Close() override;
    int Read(void* buf, u32 len, u32* got) override;
    int Write(const void* buf, u32 len, u32* put) override;
    int Seek(s64 offset, u32 origin) override;
    int Tell(u64* pos) override;
    int Size(u64* size) override;
    int SetSize(u64 size) override;
    int GetAttributes(u32* attributes) override;
    int SetAttributes(u32 attributes) override;

    VOLUME_BASE* volume = nullptr;
    int ownsVolume = 0;
    u32 partHandle = 0xFFFFFFFFu;
    int lockHeldElsewhere = 0;

protected:
    KXENGINE_FILE() = default;
    // The volume mounted on the record, or a new one of this kind initialised.
    int OpenVolume();
    // The path inside the volume: the drive letter and colon gone.
    const char* VolumePath() const;

    // The mounted volume when it is of this kind, else null.
    virtual VOLUME_BASE* AsMine(VOLUME_BASE* mounted) const = 0;
    virtual VOLUME_BASE* NewVolume(partition_info_tag* pi) const = 0;
    virtual bool HasFile() const = 0;
    virtual int FileRead(void* buf, u32 len) = 0;
    virtual int FileWrite(const void* buf, u32 len) = 0;
    virtual int FileSeek(u32 position) = 0;
    virtual u64 FilePosition() const = 0;
    virtual u64 FileSize() const = 0;
    virtual int FileSetSize(u32 size) = 0;
    // Closes and forgets the open file; false when its last writes failed.
    virtual bool CloseFile() = 0;
    // Once the file and the volume are closed, before the partition is
    // unlocked: what the file system still owes the disk.
    virtual int AfterVolumeClosed() { return KX_OK; }
};
