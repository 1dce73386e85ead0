// A new ext2 file system over the whole partition: 1 KiB blocks, 5 %
// reserved, the root and a roomy "lost+found", the reserved inodes taken.
#include <cstring>
#include <new>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/progress.h"
#include "ext2/ext2.h"
#include "ext2_entry.h"
#include "ext2_glue.h"
#include "ext2_mkfs.h"

namespace {

constexpr std::size_t NAME_LEN = 16;
constexpr u32 FIRST_SECTORS = 4;  // the boot block and the superblock

KXRESULT Xlate(errcode_t r) { return kx_ext2_err_xlate(r); }

// The boot sector of what the partition held before would stay beside the
// new superblock, and a prober would find two file systems; the old
// superblock goes too, so a format that stops half way leaves no ext2 that
// seems whole.
KXRESULT ClearFirstBlocks(EXT2_VOLUME* vol) {
    u8 zeros[FIRST_SECTORS * SECTOR_SIZE] = {};
    return kxLogWrite(vol->GetHandle(), 0, zeros, FIRST_SECTORS);
}

struct FORMAT_RUN {
    partition_info_tag* pi;
    const char* label;
    int test;
    PROGRESS top{PROGRESS_CANCEL_ALLOWED};
    EXT2_ENTRY vol{pi};
    badblocks_list bad = nullptr;

    FORMAT_RUN(partition_info_tag* p, const char* l, int t) : pi(p), label(l), test(t) {}
    ~FORMAT_RUN() {
        if (bad) ext2fs_badblocks_list_free(bad);
    }
    FORMAT_RUN(const FORMAT_RUN&) = delete;
    FORMAT_RUN& operator=(const FORMAT_RUN&) = delete;

    KXRESULT TestSectors(ext2_filsys fs) {
        BAD_SECT_LIST* list = new (std::nothrow) BAD_SECT_LIST;
        if (!list) return KX_ERR_NO_MEMORY;
        KXRESULT r = static_cast<KXRESULT>(
            list->TestSects(vol->GetHandle(), 0, pi->sectorCount, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu));
        // The test lists sectors of the partition, counted from its start.
        if (r == KX_OK) r = Xlate(kx_bsl_to_badblocks_list(list, &bad, fs, 0));
        if (r == KX_OK) r = Xlate(handle_bad_blocks(fs, bad));
        delete list;
        return r;
    }

    KXRESULT Tables(ext2_filsys fs) {
        PROGRESS pass(PROGRESS_CANCEL_ALLOWED);
        pass.SetText(TEXT_RESIZE_PASSES);
        if (KXRESULT r = Xlate(ext2fs_allocate_tables(fs))) return r;
        if (KXRESULT r = Xlate(write_inode_tables(fs, &pass))) return r;
        if (KXRESULT r = static_cast<KXRESULT>(pass.Done())) return r;
        return KX_OK;
    }

    KXRESULT Structures(ext2_filsys fs) {
        PROGRESS pass(PROGRESS_CANCEL_ALLOWED);
        pass.SetText(TEXT_CREATING_STRUCTURES);
        pass.Update(0, 0);
        if (KXRESULT r = Xlate(ext2fs_mkdir(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, nullptr))) return r;
        pass.Update(30, 0);
        if (KXRESULT r = Xlate(create_lost_and_found(fs))) return r;
        reserve_inodes(fs);
        if (KXRESULT r = Xlate(create_bad_block_inode(fs, bad))) return r;
        pass.Update(60, 0);
        if (KXRESULT r = static_cast<KXRESULT>(vol->UnInit())) return r;
        pass.Update(100, 0);
        return static_cast<KXRESULT>(pass.Done());
    }

    KXRESULT Run() {
        if (KXRESULT r = static_cast<KXRESULT>(vol.Open(0, 1024, 1))) return r;
        ext2_filsys fs = vol->FileSystem();
        top.SetRange(0, 60);
        u8* name = fs->super->s_volume_name;
        std::memset(name, 0, NAME_LEN);
        if (label) std::memcpy(name, label, strnlen(label, NAME_LEN));
        ext2fs_mark_super_dirty(fs);
        pi->fsKind = FS_UNFORMATTED;
        if (KXRESULT r = ClearFirstBlocks(vol.get())) return r;
        if (test)
            if (KXRESULT r = TestSectors(fs)) return r;
        top.Update(100, 0);
        top.SetRange(60, 90);
        if (KXRESULT r = Tables(fs)) return r;
        top.SetRange(0, 100);
        top.Update(90, 0);
        top.SetRange(90, 100);
        if (KXRESULT r = Structures(fs)) return r;
        top.SetRange(0, 100);
        return static_cast<KXRESULT>(top.Done());
    }
};

}  // namespace

KXRESULT ext2Format(partition_info_tag* pi, const char* label, int test) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\next2Format ...");
    FORMAT_RUN run(pi, label, test);
    KXRESULT r = run.Run();
    // Nothing of a file system that was not finished is written.
    if (r) run.vol->Abandon();
    dprintf("\next2Format complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
