// Opening, making and closing an ext2 file system on the volume's partition.
#include <cstring>

#include "core/kxdebug.h"
#include "ext2/ext2.h"
#include "ext2/ext2_volume.h"
#include "ext2_glue.h"

namespace {

// What an ext2 of the engine's time could carry: directory preallocation;
// file types in directory entries; sparse superblocks and large files.
constexpr u32 KNOWN_COMPAT = EXT2_FEATURE_COMPAT_DIR_PREALLOC;
constexpr u32 KNOWN_INCOMPAT = EXT2_FEATURE_INCOMPAT_FILETYPE;
constexpr u32 KNOWN_RO_COMPAT = EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE;

bool Supported(const ext2_super_block* s) {
    // One unknown bit in any of the three sets refuses the volume, even a compatible one that ext2
    // lets a reader ignore. A volume with an ext3 journal is turned away here, for example.
    return (s->s_feature_compat & ~KNOWN_COMPAT) == 0 && (s->s_feature_incompat & ~KNOWN_INCOMPAT) == 0 &&
           (s->s_feature_ro_compat & ~KNOWN_RO_COMPAT) == 0;
}

int EXT2_VOLUME_InitHook(ext2_filsys) { return 0; }

}  // namespace

EXT2_VOLUME::EXT2_VOLUME(partition_info_tag* pi) : VOLUME_BASE(pi) {}

EXT2_VOLUME::~EXT2_VOLUME() {
    UnInit();
    // A volume that failed to close still owns its library handle.
    if (fs_) ext2fs_free(fs_);
    fs_ = nullptr;
    kx_unregister(this);
}

int EXT2_VOLUME::Init() { return Init(0, 0, 0); }

int EXT2_VOLUME::Init(u32 superblock, u32 blockSize, int create) {
    if (int r = VOLUME_BASE::Init()) return r;
    if (handle == VOL_NO_HANDLE) return KX_ERR_VOLUME_IN_USE;
    // A second Init closes the file system opened before. If that close fails, Init stops here
    // with fs_ still set, so the old handle is not lost.
    if (int r = UnInit()) return r;
    fs_ = nullptr;
    char* name = nullptr;
    errcode_t r = kx_register(this, &name);
    if (r) return static_cast<int>(kx_ext2_err_xlate(r));

    ext2_filsys fs = nullptr;
    if (create) {
        const u32 bytes = blockSize ? blockSize : 1024;
        ext2_super_block param;
        std::memset(&param, 0, sizeof param);
        // With 512-byte sectors and 1024-byte blocks, 64197 sectors give 32098 blocks; the odd
        // sector stays unused. A twentieth, 1604 blocks, is reserved below.
        const u32 blocks = partition->sectorCount / (bytes / SECTOR_SIZE);
        ext2fs_blocks_count_set(&param, blocks);
        param.s_log_block_size = ext2_log2(bytes / 1024);
        param.s_log_cluster_size = param.s_log_block_size;
        ext2fs_r_blocks_count_set(&param, blocks / 20);
        r = ext2fs_initialize(name, EXT2_FLAG_64BITS, &param, kx_io_manager, &fs);
    } else {
        r = ext2fs_open(name, EXT2_FLAG_RW | EXT2_FLAG_64BITS, static_cast<int>(superblock), blockSize,
                        kx_io_manager, &fs);
        if (!r && !Supported(fs->super)) {
            dprintf("\nEXT2_VOLUME::Init: features %08X %08X %08X not supported", fs->super->s_feature_compat,
                    fs->super->s_feature_incompat, fs->super->s_feature_ro_compat);
            r = EXT2_ET_UNSUPP_FEATURE;
        }
    }
    if (!r) {
        fs_ = fs;
        sectorsPerBlock_ = fs->blocksize / SECTOR_SIZE;
        blockCount_ = static_cast<u32>(ext2fs_blocks_count(fs->super));
        flags_ |= OPEN;
        if (!create) r = EXT2_VOLUME_InitHook(fs);
    } else if (fs) {
        // Reached with a handle when the features were refused. It is freed, not closed, so
        // nothing is written back to that volume.
        ext2fs_free(fs);
    }
    ext2fs_free_mem(&name);
    return static_cast<int>(kx_ext2_err_xlate(r));
}

int EXT2_VOLUME::UnInit() {
    if (!IsOpen()) return KX_OK;
    // A failed close returns before the fields are cleared: the volume still counts as open, and
    // the destructor or Abandon can free the handle.
    if (errcode_t r = ext2fs_close(fs_)) return static_cast<int>(kx_ext2_err_xlate(r));
    fs_ = nullptr;
    flags_ = 0;
    return KX_OK;
}

// Drops the handle without the flush a close would do, so changes held in memory never reach the
// disk.
void EXT2_VOLUME::Abandon() {
    if (fs_) ext2fs_free(fs_);
    Forget();
}

// Frees nothing: it is for a handle that is already gone, which UnInit or the destructor would
// otherwise release a second time.
void EXT2_VOLUME::Forget() {
    fs_ = nullptr;
    flags_ = 0;
}

int EXT2_VOLUME::UpdateHiddenSects() { return KX_OK; }
