// The directory pass of the check: every entry of the tree against the FAT,
// with the statistics of the information display.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxerror.h"
#include "core/progress.h"
#include "fat/fat_blocks.h"
#include "fat/fat_check.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_check_log.h"
#include "fat_dir_walk.h"

namespace {

// The name field in a directory entry has a fixed length and no terminator. The copy adds one, so
// that %s in the traces stops at the end of the name.
struct NAME_TEXT {
    explicit NAME_TEXT(const FAT_DIRENTRY* e) {
        std::memcpy(text, e->name, FAT_NAME_LEN);
        text[FAT_NAME_LEN] = '\0';
    }
    char text[FAT_NAME_LEN + 1];
};

// Receives the sectors and entries that FatWalkTree passes on and adds the counts to the volume.
// The three pointers are borrowed: CheckDirStructure keeps their targets alive during the walk.
class CHECK_VISITOR : public FAT_WALK_VISITOR {
public:
    CHECK_VISITOR(FAT_VOLUME* v, STATE_MAP* seen, PROGRESS* scope) : v_(v), seen_(seen), scope_(scope) {}

    // Fills dirTable, which CheckDirStructure must have created and initialised before the walk
    // starts.
    int Sector(u32 cluster, u32, u8* sector) override {
        return v_->dirTable->AddDirContents(cluster, sector, v_->BytesPerSector());
    }

    int Entry(FAT_DIRENTRY* e, bool* descend) override {
        // The walker's proposal is saved and then cleared, so each early return below leaves the
        // entry closed. Only a directory that passes its check is opened.
        bool open = *descend;
        *descend = false;
        // Progress is measured in chains, not entries: CheckFileEx advances chainsDone for each
        // nonzero start cluster. A nonzero answer, such as a cancel, ends the walk.
        if (int r = scope_->Update(v_->chainsDone, v_->chainCount)) return r;
        if (e->IsDeleted()) return KX_OK;
        if (e->IsLfn()) {
            ++v_->lfnEntries;
            return KX_OK;
        }
        // On FAT12 and FAT16 the high word is an extended-attribute handle. On FAT32 it is the
        // upper half of the start cluster and must not be counted as one.
        bool fat1x = v_->vars->fatType != FAT_TYPE_32;
        bool hidden = (e->attr & FAT_ATTR_HIDDEN) != 0;
        if (e->attr & FAT_ATTR_DIR) {
            // Dot entries name the directory itself and its parent. Those starts are already set
            // in the seen map, so checking them would report false cross-links.
            if (e->IsDot()) return KX_OK;
            if (fat1x && e->GetHigh()) ++v_->dirsWithEA;
            ++v_->dirs;
            if (hidden) ++v_->hiddenDirs;
            bool flagged = false;
            if (int r = v_->CheckDirEntry(e, seen_, &flagged)) return r;
            // A directory whose start is taken or invalid is not entered: it
            // may be an ancestor or a chain that loops.
            *descend = open && !flagged;
            return KX_OK;
        }
        if (FAT_VOLUME::IsFile(e)) {
            if (fat1x && e->GetHigh()) ++v_->filesWithEA;
            ++v_->files;
            if (hidden) ++v_->hiddenFiles;
        }
        // Entries that are not files by IsFile come here too, uncounted. For them only the start
        // cluster is checked, not the size.
        return v_->CheckFile(e, seen_);
    }

private:
    FAT_VOLUME* v_;
    STATE_MAP* seen_;
    PROGRESS* scope_;
};

}  // namespace

// CheckFileEx marks chains as reached for files alone, so a directory's chain is marked here. That
// happens even after a finding, which keeps those clusters from being reported again as lost, but
// they are then left out of dirClusts.
int FAT_VOLUME::CheckDirEntry(const FAT_DIRENTRY* e, STATE_MAP* seen, bool* flagged) {
    int r = CheckFileEx(e, seen, flagged);
    u32 n = ReachChain(GetStartClust(e));
    if (!*flagged) dirClusts += n;
    return r;
}

int FAT_VOLUME::CheckFile(const FAT_DIRENTRY* e, STATE_MAP* seen) {
    bool flagged = false;
    return CheckFileEx(e, seen, &flagged);
}

// The return value is the error manager's answer, while flagged says whether there was a finding.
// After a finding that the user chose to pass over, the result is 0 and flagged is true.
int FAT_VOLUME::CheckFileEx(const FAT_DIRENTRY* e, STATE_MAP* seen, bool* flagged) {
    *flagged = false;
    if (!vars || !vars->fat || !e || !seen) return KX_ERR_BAD_ARGUMENT;
    u32 s = GetStartClust(e);
    bool locked = partition && (partition->flags & PI_LOCKED);
    bool isFile = IsFile(e);
    u32 size = e->GetSize();
    NAME_TEXT name(e);
    int code = KX_OK;
    bool walked = false;
    if (s == 0) {
        // Bytes without a cluster to hold them: the root would be read in
        // their place.
        if (!isFile || size == 0 || !locked) return KX_OK;
        dprintf("File %s size is too large for cluster allocation\r\n", name.text);
        code = FAT_FINDING_SIZE;
    } else {
        ++chainsDone;
        // The range test must come before the map look-up, which s indexes. A bit already set
        // means that a FAT entry links to s or that an earlier entry starts there.
        if (!IsDataClust(s)) {
            dprintf("Invalid starting cluster, file %s cluster %ld\r\n", name.text, static_cast<long>(s));
            code = FAT_FINDING_INVALID;
        } else if (seen->IsSet(s)) {
            dprintf("File %s is cross-linked at %ld\r\n", name.text, static_cast<long>(s));
            code = FAT_FINDING_CROSS_LINK;
        } else {
            // No FAT entry links to the start of a sound chain, so without this bit
            // CheckForLostClusts would report the chain as lost.
            seen->Set(s);
        }
        if (code == KX_OK && isFile && size != 0) {
            // Rounds up in 64 bits, because a size near 4 GB would wrap in 32. With 512-byte
            // clusters, 1500 bytes need 2011 / 512 = 3 clusters and leave 36 bytes of slack.
            u32 n = static_cast<u32>((u64{size} + bytesPerClust - 1) / bytesPerClust);
            fileClusts += n;
            slackBytes += static_cast<u32>(u64{n} * bytesPerClust - size);
            if (locked) {
                // One walk of the chain checks its length against the size
                // and marks it reached, as ReachChain would after it.
                bool reaching = reached_ && !reached_->IsSet(s);
                if (reaching) reached_->Set(s);
                u32 c = s, next = vars->fat->GetNextCluster(s);
                u32 i = 1;
                // Here i counts the clusters found so far, and the bound n also ends a chain that
                // loops. For n = 3, a chain of two stops at i = 2, too short; a chain of four
                // stops at i = 3 with next still a data cluster, too long.
                for (; i < n && IsDataClust(next); ++i) {
                    c = next;
                    next = vars->fat->GetNextCluster(c);
                    if (reaching && reached_->IsSet(c)) reaching = false;
                    if (reaching) reached_->Set(c);
                }
                if (i < n) {
                    dprintf("File %s size is too large for cluster allocation\r\n", name.text);
                    code = FAT_FINDING_SIZE;
                } else if (!FatIsEndOfChain(next)) {
                    dprintf("File %s size is too small for cluster allocation\r\n", name.text);
                    code = FAT_FINDING_SIZE;
                }
                // Marks what lies beyond the n clusters walked, so the tail of an overlong chain
                // is not reported as lost too. At an end-of-chain value this does nothing.
                if (reaching) ReachChain(next);
                walked = true;
            }
        }
        if (isFile && !walked) ReachChain(s);
    }
    if (code == KX_OK) return KX_OK;
    *flagged = true;
    return FatLogFinding(code, KX_SEV_ERROR);
}

// Needs the seen map as CheckFatIntegrity left it, with the link targets set. The new dirTable
// stays with the volume after the pass.
int FAT_VOLUME::CheckDirStructure(STATE_MAP* seen) {
    if (!vars || !vars->fat || !seen) return KX_ERR_BAD_ARGUMENT;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    delete dirTable;
    dirTable = new FAT_DIR_TABLE;
    if (!dirTable) return KX_ERR_NO_MEMORY;
    if (int r = dirTable->Init(this)) return r;
    if (vars->fatType == FAT_TYPE_32) {
        // The FAT32 root is an ordinary chain that no directory entry names. This made-up entry
        // gets it checked, counted and marked; otherwise its first cluster would look lost.
        FAT_DIRENTRY root{};
        std::memset(root.name, ' ', FAT_NAME_LEN);
        std::memcpy(root.name, "ROOT", 4);
        root.attr = FAT_ATTR_DIR;
        SetStartClust(&root, vars->rootClust);
        ++dirs;
        bool flagged = false;
        if (int r = CheckDirEntry(&root, seen, &flagged)) return r;
        // A root with a bad start is not walked. The pass still succeeds, so the search for lost
        // clusters follows.
        if (flagged) return KX_OK;
    }
    CHECK_VISITOR visitor(this, seen, &scope);
    if (int r = FatWalkTree(this, &visitor)) return r;
    return scope.Done();
}
