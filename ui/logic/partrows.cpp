/*
 * Builds the texts that describe disks and partitions in lists and menus. A list row is one string
 * with "|" between its columns, so the order of the appends is the order of the columns. Words
 * come from the string table by id, while sizes and type names go through VL_GUI.
 */
#include "uilogic/partrows.h"

#include "model/textformat.h"
#include "uilogic/vl_gui.h"
#include "uitext/strings.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kDisk = 613, kMB = 636, kDrive = 618, kErrorRow = 620, kCheckFailed = 606, kActive = 588,
              kBootable = 590, kBootHidden = 591, kHidden = 631, kNone = 758, kLogical = 635, kPrimary = 771;

// Bit 0x80 of the boot indicator marks the active entry. Hidden is read from the operations: a
// partition that can be unhidden counts as hidden. A logical partition with the bit set is called
// bootable, not active, and an active primary is reported as active even when hidden.
int StatusText(const VPartition& p) {
    const bool active = (p.entry.bootIndicator & 0x80) != 0;
    const bool logical = p.Kind() == VPART_LOGICAL;
    const bool hidden = (p.GetOperations() & VP_OP_UNHIDE) != 0;
    if (active && !logical) return kActive;
    if (active) return hidden ? kBootHidden : kBootable;
    return hidden ? kHidden : kNone;
}

}  // namespace

std::string DiskEntryText(int index, const VGeometry& g) {
    // In 64 bits: a disk of 2 TiB and more is no longer than the sum says.
    const u64 sectors = u64{g.cylinders} * g.heads * g.sectorsPerTrack;
    // 2048 sectors of 512 bytes make one MB, hence the shift by 11: 1024 cylinders, 255 heads and
    // 63 sectors give 16450560 sectors, shown as 8032.
    return GetString(kDisk) + std::to_string(index + 1) + " - " + std::to_string(sectors >> 11) + GetString(kMB);
}

std::string DriveMenuCaption(int index) {
    // Only single digits get a mnemonic: index 8 gives "&9", index 9 gives plain "10".
    return GetString(kDrive) + (index + 1 < 10 ? "&" : "") + std::to_string(index + 1);
}

// The partition must have a file system, since fs is used at once. With an error code the whole
// row is the error text and no other column is read.
std::string GetPartitionListText(VPartition* p, VL_GUI& gui) {
    VFileSystem* fs = p->FS();
    if (KXRESULT e = fs->GetErrorCode()) return kxFormatText(GetStringText(kErrorRow), {static_cast<u32>(e)});
    std::string row = p->Kind() == VPART_LOGICAL ? "    " : "";
    row += std::string(1, fs->GetDriveLetter()) + ":" + PartitionLabel(p);
    // A failed check ends the row early, so no used or free figures are requested from that file
    // system.
    if (fs->CheckFailed()) return row + "|" + GetString(kCheckFailed) + "| ";
    row += "|" + gui.GetPartTypeString(p, true);
    row += "|" + gui.GetSizeString(SectorsToMB(p->Size()), true);
    row += "|" + gui.GetSizeString(SectorsToMB(fs->GetUsedSectors()), true);
    row += "|" + gui.GetSizeString(SectorsToMB(fs->GetFreeSectors()), true);
    row += "|" + GetString(StatusText(*p));
    row += "|" + GetString(p->Kind() == VPART_LOGICAL ? kLogical : kPrimary);
    return row;
}

std::string PartitionMenuCaption(VPartition* p, int index, VL_GUI& gui) {
    std::string caption = (index < 9 ? "&" : "") + std::to_string(index + 1) + " ";
    // A menu takes "&" for a mnemonic; labels may hold one.
    std::string label = VL_GUI::EscapeAmpersands(PartitionLabel(p).c_str());
    // With a letter the label may be empty, giving just "C:"; without one the type name stands in
    // for a missing label, so the entry is never a bare number.
    char letter = p->FS() ? p->FS()->GetDriveLetter() : '*';
    if (letter != '*') return caption + letter + ":" + label;
    return caption + (label.empty() ? gui.GetPartTypeString(p, true) : label);
}
