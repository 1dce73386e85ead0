/*
 * Works out what a partition panel may offer and how it is captioned. CapabilitiesOf asks the
 * partition and its file system once and stores the answers as flags indexed by PartFlag.
 * MenuEnableTable ties those flags to the names of menu items and toolbar buttons, and
 * HideItemsFor picks the hide or unhide entry from the same flags.
 */
#include "uilogic/partcaps.h"

#include "model/textformat.h"
#include "uitext/strings.h"
#include "vmodel/vcodes.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kTableError = 764;  // "Partition table error #%d found"

}  // namespace

// The names are looked up by the flag's value, so their order must follow the PartFlag enum: a
// flag inserted in the middle there needs its name at the same place here. A value out of range
// gives an empty name, not a null pointer.
const char* PartFlagName(PartFlag f) {
    static const char* const kNames[PART_FLAG_COUNT] = {
        "CanResize",         "CanCreate",        "CanDelete",       "CanMove",        "CanCheck",
        "CanCheckNative",    "CanCheckInfo",     "CanHide",         "CanDeFrag",      "CanFormat",
        "CanSetLabel",       "CanCopy",          "CanRetestBadSects", "CanUnhide",    "CanResizeRoot",
        "CanResizeCluster",  "CanSetActive",     "CanViewClustWaste", "CanChgFATOpts", "CanChgDriveLetter",
        "CanConvertHPFS",    "CanConvertNTFS",   "CanConvertFAT32", "CanConvertFAT",  "BMCanInstall",
        "BMCanSetPrefs",     "BMCanAdd",         "BMCanChgName",    "BMCanBeDefault", "BMCanRemove"};
    return f >= 0 && f < PART_FLAG_COUNT ? kNames[f] : "";
}

// Maps the engine's file system code to the panel's type. Codes without a case of their own become
// fsOther, so a new code is shown as unknown until it gets a line here.
TFSType FSTypeForCode(u8 code) {
    switch (code) {
        case 1: return fsFAT;
        case 3: return fsFree;
        case 4: return fsNTFS;
        case 5: return fsExtended;
        case 7: return fsHPFS;
        case 9: return fsLinux;
        case 12: return fsLSwap;
        case 13: return fsFAT32;
        case 16: return fsUnformatted;
        default: return fsOther;
    }
}

PanelCapabilities CapabilitiesOf(VPartition* p) {
    PanelCapabilities c;
    VFileSystem* fs = p ? p->FS() : nullptr;
    // Without a partition or a file system the default-built capabilities go back, and nothing
    // below has to test for null.
    if (!fs) return c;
    c.kind = FSTypeForCode(fs->GetFSType());
    c.isContainer = c.kind == fsExtended;
    // Both flags taken from this depend on the category alone, so FAT and FAT32 share them
    // although their codes, 1 and 13, differ.
    const bool fat = p->GetFSCategory() == VCAT_FAT;
    const u32 ops = p->GetOperations();
    PartFlags& f = c.flags;
    f[CanCheck] = fs->CanCheck();
    f[CanCheckNative] = fs->CanCheckNative();
    f[CanCheckInfo] = fs->CanCheckInfo();
    f[CanChgFATOpts] = fat;
    f[CanChgDriveLetter] = fs->CanChgDriveLetter();
    // The arguments are the codes FSTypeForCode reads: 7 for HPFS, 4 for NTFS, 13 for FAT32 and 1
    // for FAT.
    f[CanConvertHPFS] = fs->CanConvertTo(7);
    f[CanConvertNTFS] = fs->CanConvertTo(4);
    f[CanConvertFAT32] = fs->CanConvertTo(13);
    f[CanConvertFAT] = fs->CanConvertTo(1);
    f[CanCopy] = fs->CanCopy();
    // Create, delete, hide, unhide and set active come from the partition's operation bits; the
    // other operations are asked of the file system.
    f[CanCreate] = (ops & VP_OP_CREATE) != 0;
    f[CanDeFrag] = fs->CanDeFrag();
    f[CanDelete] = (ops & VP_OP_DELETE) != 0;
    f[CanFormat] = fs->CanFormat();
    f[CanHide] = (ops & VP_OP_HIDE) != 0;
    f[CanMove] = fs->CanMove();
    f[CanResize] = fs->CanResize();
    f[CanResizeRoot] = fs->CanResizeRoot();
    f[CanResizeCluster] = fs->CanResizeCluster();
    f[CanRetestBadSects] = fs->CanRetestBadSects();
    f[CanSetActive] = (ops & VP_OP_SET_ACTIVE) != 0;
    f[CanSetLabel] = fs->CanSetLabel();
    f[CanUnhide] = (ops & VP_OP_UNHIDE) != 0;
    f[CanViewClustWaste] = fat;
    // An error outranks the drive letter, so a damaged partition shows its error number even if it
    // has a letter. The letter '*' stands for none: then caption stays unset and keepCaption is
    // raised instead.
    if (KXRESULT e = fs->GetErrorCode()) {
        c.caption = kxFormatText(GetStringText(kTableError), {static_cast<u32>(e)});
    } else if (char letter = fs->GetDriveLetter(); letter == '*') {
        c.keepCaption = true;
    } else {
        c.caption = std::string(1, letter) + ":";
    }
    return c;
}

// Each row pairs one or more flags with the controls that depend on them. The controls are held as
// text, so a renamed menu item must be renamed here too; the compiler does not notice a mismatch.
// Moving and resizing share one row because they share one menu item.
const std::vector<MenuEnable>& MenuEnableTable() {
    static const std::vector<MenuEnable> table = {
        {{CanCheck}, {"mnuCheck", "mnuCheckPup", "tbbtnCheck"}},
        {{CanCheckNative}, {"mnuScanDisk", "mnuScanDiskPup"}},
        {{CanCheckInfo}, {"mnuInfo", "mnuInfoPup", "tbbtnInfo"}},
        {{CanChgDriveLetter}, {"mnuChgDrvLetter", "mnuChgDrvLetterPup"}},
        {{CanConvertHPFS}, {"mnuCvtToHPFS", "mnuCvtToHPFSPup"}},
        {{CanConvertNTFS}, {"mnuCvtToNTFS", "mnuCvtToNTFSPup"}},
        {{CanConvertFAT32}, {"mnuCvtToFAT32", "mnuCvtToFAT32Pup"}},
        {{CanConvertFAT}, {"mnuCvtToFAT", "mnuCvtToFATPup"}},
        {{CanCopy}, {"mnuCopy", "mnuCopyPup", "tbbtnCopy"}},
        {{CanCreate}, {"mnuCreate", "mnuCreatePup", "tbbtnCreate"}},
        {{CanDelete}, {"mnuDelete", "mnuDeletePup", "tbbtnDelete"}},
        {{CanFormat}, {"mnuFormat", "mnuFormatPup", "tbbtnFormat"}},
        {{CanMove, CanResize}, {"mnuMoveResize", "mnuMoveResizePup", "tbbtnMove"}},
        {{CanResizeRoot}, {"mnuResizeRoot", "mnuResizeRootPup"}},
        {{CanResizeCluster}, {"mnuClustAnalyzer", "mnuResizeClustersPup"}},
        {{CanRetestBadSects}, {"mnuBadSectRetest", "mnuBadSectRetestPup"}},
        {{CanSetActive}, {"mnuSetActive", "mnuSetActivePup"}},
        {{CanSetLabel}, {"mnuLabel", "mnuLabelPup", "tbbtnLabel"}},
    };
    return table;
}

// CanHide is tested first and wins if both flags are set. With neither flag the third result is
// the last one, which differs from both in its numbers.
HideItems HideItemsFor(const PartFlags& flags) {
    if (flags[CanHide]) return {800, 799, true, false};
    if (flags[CanUnhide]) return {790, 789, true, true};
    return {797, 798, false, false};
}
