// The directories of the file system in inode order, with the parent pass 2
// finds and the inode their ".." names.
#include <cstring>

#include "e2fsck.h"

namespace {
constexpr u32 GROW_BY = 10;
constexpr u32 UNKNOWN_DIRECTORIES = 1024;
// Leaves room for GROW_BY, so the first allocation's byte count fits in 32 bits. With 12-byte
// entries the limit is 357913931; ten more make 357913941, and times 12 that is 4294967292.
constexpr u32 MAX_DIRECTORIES = 0xFFFFFFFFu / sizeof(dir_info) - 10;
}  // namespace

// Keeps the array sorted by inode number with one entry for each inode, which the binary search in
// e2fsck_get_dir_info depends on. The array is made on the first call.
void e2fsck_add_dir_info(e2fsck_t ctx, ext2_ino_t ino, ext2_ino_t parent) {
    if (!ctx->dir_info_array) {
        ext2_ino_t dirs = 0;
        u32 n = ext2fs_get_num_dirs(ctx->fs, &dirs) ? UNKNOWN_DIRECTORIES : dirs;
        // The count comes from the group descriptors: never more than inodes.
        if (n > ctx->fs->super->s_inodes_count || n > MAX_DIRECTORIES) n = UNKNOWN_DIRECTORIES;
        n += GROW_BY;
        ctx->dir_info_array = static_cast<dir_info*>(
            e2fsck_allocate_memory(ctx, n * static_cast<unsigned>(sizeof(dir_info)), "directory map"));
        if (!ctx->dir_info_array) return;
        ctx->dir_info_size = n;
        ctx->dir_info_count = 0;
    }
    if (ctx->dir_info_count >= ctx->dir_info_size) {
        const u32 bigger = ctx->dir_info_size + GROW_BY;
        if (ext2fs_resize_mem(u64{ctx->dir_info_size} * sizeof(dir_info), u64{bigger} * sizeof(dir_info),
                              &ctx->dir_info_array))
            return;
        // Raised after the resize has succeeded, so the recorded size never exceeds what is
        // allocated.
        ctx->dir_info_size = bigger;
    }
    dir_info* a = ctx->dir_info_array;
    u32 at = ctx->dir_info_count;
    // Entries come in inode order; one that does not goes to its place.
    if (at > 0 && a[at - 1].ino >= ino) {
        // Adding 13 to 2, 11, 15 stops at index 2, moves 15 up one slot and puts 13 in its place.
        // An inode already present is overwritten and the count stays as it was.
        u32 lo = 0;
        while (lo < at && a[lo].ino < ino) ++lo;
        if (lo < at && a[lo].ino == ino) {
            a[lo] = {ino, parent, parent};
            return;
        }
        std::memmove(a + lo + 1, a + lo, (at - lo) * sizeof(dir_info));
        at = lo;
    }
    a[at] = {ino, parent, parent};
    ++ctx->dir_info_count;
}

// Returns null for an unknown inode. The pointer leads into the array, so a later add that resizes
// or shifts entries can make it stale.
dir_info* e2fsck_get_dir_info(e2fsck_t ctx, ext2_ino_t ino) {
    const u32 n = ctx->dir_info_count;
    dir_info* a = ctx->dir_info_array;
    if (n == 0 || !a) return nullptr;
    if (a[0].ino == ino) return &a[0];
    if (a[n - 1].ino == ino) return &a[n - 1];
    // The range is half open: lo may still match, hi may not. It shrinks on each turn, so the
    // search ends with lo equal to hi when the inode is absent.
    u32 lo = 0, hi = n;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (a[mid].ino == ino) return &a[mid];
        if (a[mid].ino < ino) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

void e2fsck_free_dir_info(e2fsck_t ctx) {
    ext2fs_free_mem(&ctx->dir_info_array);
    ctx->dir_info_count = ctx->dir_info_size = 0;
}

u32 e2fsck_get_num_dirinfo(e2fsck_t ctx) { return ctx->dir_info_count; }

// The caller starts the cursor at 0 and passes it back unchanged; entries then come out in inode
// order, with null at the end.
dir_info* e2fsck_dir_info_iter(e2fsck_t ctx, u32* cursor) {
    if (*cursor >= ctx->dir_info_count) return nullptr;
    return &ctx->dir_info_array[(*cursor)++];
}
