// What the two builders of the disk registry share: a blob built from the
// stored one in a buffer of fixed size, and the fault-tolerance part carried
// across the rebuild of the disk part.
#pragma once

#include <vector>

#include "engine/diskregistry.h"

namespace diskreg {

class BlobBuilder {
public:
    // The header comes from the stored blob with checksum 0; the disk part
    // starts empty right behind it. `oomText` is traced when the buffer
    // cannot be had.
    explicit BlobBuilder(const _DISK_CONFIG_HEADER* stored, const char* oomText);
    ~BlobBuilder();
    BlobBuilder(const BlobBuilder&) = delete;
    BlobBuilder& operator=(const BlobBuilder&) = delete;

    // 0, 3 when the buffer could not be had or the blob outgrew it.
    KXRESULT Status() const { return status_; }
    void BeginDisk(u32 signature);
    void AddPartition(const DISK_PARTITION& p);
    void AddDiskCopy(const DISK_DESCRIPTION* disk);
    // Every disk of `stored` with a signature no disk added so far carries.
    void AddAbsentDisks(const _DISK_CONFIG_HEADER* stored);
    // Closes the disk part and puts the fault-tolerance part behind it.
    void Finish(const std::vector<u8>& ft);
    _DISK_CONFIG_HEADER* Blob() { return reinterpret_cast<_DISK_CONFIG_HEADER*>(buf_); }

private:
    u8* Reserve(u32 bytes);

    u8* buf_ = nullptr;
    u32 used_ = 0;
    u32 diskAt_ = 0;  // offset of the current DISK_DESCRIPTION
    bool inDisk_ = false;
    std::vector<u32> signatures_;
    KXRESULT status_ = KX_OK;
};

// The stored blob's fault-tolerance part with every member's reference
// turned into (disk index, start sector), so it survives the rebuild of the
// disk part; 101 when a member points at no entry or at a plain partition.
KXRESULT FtToStarts(_DISK_CONFIG_HEADER* stored, std::vector<u8>& ft);
// The references of the finished blob's fault-tolerance part back to entry
// offsets; 101 when a member's entry is gone or no longer a member.
KXRESULT FtToOffsets(_DISK_CONFIG_HEADER* blob);

bool IsFtMemberType(u8 type);
// The engine partition of the disk that starts at `sector`, or null.
partition_info_tag* PartitionAt(disk_info_tag* di, u32 sector);

}  // namespace diskreg
