// The copy dialog's map of the target disk: one block per partition, grey
// where the copy cannot go, a logical partition's block inside the
// extended partition's; a block's tag is its line in the list.
#include "uiforms/dlgcopy.h"
#include "uiforms/diskmap.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

// The FAT category covers two kinds of block: type 13 is shown as FAT32, any other as FAT.
TFSType BlockKind(VPartition* p) {
    switch (p->GetFSCategory()) {
        case VCAT_FAT: return p->FS()->GetFSType() == 13 ? fsFAT32 : fsFAT;
        case VCAT_NTFS: return fsNTFS;
        case VCAT_HPFS: return fsHPFS;
        case VCAT_UNFORMATTED: return fsUnformatted;
        case VCAT_FREE: return fsFree;
        case VCAT_EXTENDED: return fsExtended;
        case VCAT_LINUX: return fsLinux;
        default: return fsOther;
    }
}

}  // namespace

void TdlgCopy::BuildDiskMap() {
    if (!gVEngine) return;
    // Lines are added in the same pass as the blocks, so the list must start empty for line j to
    // belong to block j.
    lbxPartList->clear();
    const int disk = cmd_ ? cmd_->GetTargetDrive() : 0;
    VDrive* drive = gVEngine->GetDrive(static_cast<u32>(disk));
    if (!drive) {
        ClearDiskMap(pnlDiskMapBase);
        return;
    }
    const int target = cmd_ ? cmd_->GetTargetIndex() : CI_NO_TARGET;
    ::BuildDiskMap(pnlDiskMapBase, *drive, "CopyPanel", [&](TPartPanel& block, VPartition* p, s16 j) {
        // The search starts at j itself, so getting j back means that this very partition can take
        // the copy.
        const bool holds = cmd_ && cmd_->FindTargetForward(disk, j) == j;
        lbxPartList->Add(GetPartListText(p), holds ? 1 : 0);
        // fsNone greys the block and also makes PanelSelected refuse it.
        block.SetFSType(holds ? BlockKind(p) : fsNone);
        block.IsContainer = p->IsContainer();
        // The letter "*" stands for none, and such a block gets no caption.
        if (char letter = p->FS()->GetDriveLetter(); letter != '*') block.SetCaption(QString("%1:").arg(letter));
        connect(&block, &TPartPanel::clicked, this, [this](TPartPanel* b) { PanelSelected(b); });
        connect(&block, &TPartPanel::OnSelect, this, [this](TPartPanel* b) { PanelSelected(b); });
        if (j == target) block.SetIsSelected(true);
    });
    // The row can be set only now that all lines have been added.
    if (drive->GetPartitionCount() > 0 && target != CI_NO_TARGET) lbxPartList->setCurrentRow(target);
}

// Gives null for a line outside the map, such as -1 when the list has no current row;
// PanelSelected accepts that.
TPartPanel* TdlgCopy::PanelForLine(int line) const {
    const std::vector<TPartPanel*> blocks = MapBlocks(pnlDiskMapBase);
    return line >= 0 && static_cast<std::size_t>(line) < blocks.size() ? blocks[static_cast<std::size_t>(line)] : nullptr;
}

// Clicks on the map and choices in the list meet here. The command is told first, so the target is
// right even when the block is already marked and the rest is skipped.
void TdlgCopy::PanelSelected(TPartPanel* block) {
    if (!block || !cmd_ || block->FSType() == fsNone) return;
    if (cmd_->GetTargetIndex() != block->Tag) cmd_->SetTargetIndex(block->Tag);
    if (block->IsSelected()) return;
    for (TPartPanel* b : MapBlocks(pnlDiskMapBase))
        if (b->IsSelected()) {
            b->SetIsSelected(false);
            // At most one block is marked at a time, so the search ends at the first.
            break;
        }
    if (lbxPartList->currentRow() != block->Tag) {
        // Taking the focus to the list also draws the frame around the map, through eventFilter.
        lbxPartList->setFocus();
        lbxPartList->setCurrentRow(block->Tag);
    }
    block->SetIsSelected(true);
}
