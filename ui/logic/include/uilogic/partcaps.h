// What a partition block carries: its kind (the colour), the operations its
// partition allows, its caption; and which menu entries each operation
// enables.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/kxtypes.h"

class VPartition;

enum TFSType : u8 {
    fsFAT,
    fsNTFS,
    fsHPFS,
    fsFAT32,
    fsLinux,
    fsLSwap,
    fsExtended,
    fsFree,
    fsUnformatted,
    fsOther,
    fsNone
};

// The block's operation flags, in their declaration order.
enum PartFlag : int {
    CanResize,
    CanCreate,
    CanDelete,
    CanMove,
    CanCheck,
    CanCheckNative,
    CanCheckInfo,
    CanHide,
    CanDeFrag,
    CanFormat,
    CanSetLabel,
    CanCopy,
    CanRetestBadSects,
    CanUnhide,
    CanResizeRoot,
    CanResizeCluster,
    CanSetActive,
    CanViewClustWaste,
    CanChgFATOpts,
    CanChgDriveLetter,
    CanConvertHPFS,
    CanConvertNTFS,
    CanConvertFAT32,
    CanConvertFAT,
    BMCanInstall,
    BMCanSetPrefs,
    BMCanAdd,
    BMCanChgName,
    BMCanBeDefault,
    BMCanRemove,
    PART_FLAG_COUNT
};

using PartFlags = std::array<bool, PART_FLAG_COUNT>;

const char* PartFlagName(PartFlag f);

// The block kind of an engine file-system code.
TFSType FSTypeForCode(u8 code);

struct PanelCapabilities {
    TFSType kind = fsFree;
    bool isContainer = false;
    PartFlags flags{};
    // Empty with keepCaption: the block keeps the caption it has.
    std::string caption;
    bool keepCaption = false;
};

PanelCapabilities CapabilitiesOf(VPartition* p);

// The menu items, popup items and tool buttons (by name) that a flag, or
// any of a set of flags, enables.
struct MenuEnable {
    std::vector<PartFlag> anyOf;
    std::vector<const char*> names;
};
const std::vector<MenuEnable>& MenuEnableTable();

// The hide item pair of the Advanced menus.
struct HideItems {
    int menuCaptionId;
    int popupCaptionId;
    bool enabled;
    bool unhide;  // the items run the unhide handler
};
HideItems HideItemsFor(const PartFlags& flags);
