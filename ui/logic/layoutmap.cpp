/*
 * Reads a planner's layout list for a disk map: entries for the sizer, a caption and a hint for
 * one item. The letter and the volume label come from the item's file-system view, which may be
 * null; sizes, type and the logical mark come from the item itself. Items are read and not
 * changed, and the entries are copies that hold no pointer to the list.
 */
#include "uilogic/layoutmap.h"

#include "uitext/strings.h"
#include "vmodel/vfilesystem.h"
#include "wizards/layout.h"

namespace {

constexpr int kLabel = 203, kNoName = 212, kType = 217, kSize = 216, kSizeMB = 209, kUsed = 219, kUsedMB = 208,
              kFree = 201, kFreeMB = 207, kPriLog = 215, kLogical = 205, kPrimary = 214;

// A code without a name gives an empty text, so the hint keeps its line with nothing after the
// type's heading.
std::string TypeName(u8 code) {
    switch (code) {
    case 0: return GetString(218);
    case 1: return "FAT";
    case 2: return GetString(220);
    case 3: return GetString(202);
    case 4: return "NTFS";
    case 5: return GetString(200);
    case 6: return GetString(198);
    case 7: return "HPFS";
    case 8: return GetString(196);
    case 9: return GetString(199);
    case 10: return GetString(197);
    case 11: return GetString(204);
    case 12: return GetString(206);
    case 13: return "FAT32";
    case 14: return GetString(213);
    case 15: return GetString(210);
    case 16: return GetString(211);
    default: return "";
    }
}

// '*' stands for no letter, both in a view without one and for an item without a view.
char LetterOf(const VLayoutItem* item) { return item->fileSystem ? item->fileSystem->GetDriveLetter() : '*'; }

}  // namespace

MapEntry MapEntryOf(const VLayoutItem* item) {
    MapEntry e;
    e.size = item->size;
    e.start = item->start;
    e.category = item->category;
    e.logical = item->logical != 0;
    e.lettered = LetterOf(item) != '*';
    return e;
}

std::vector<MapEntry> MapEntriesOf(const VLayoutItem* list) {
    std::vector<MapEntry> out;
    for (const VLayoutItem* p = list; p; p = p->next) out.push_back(MapEntryOf(p));
    return out;
}

std::string LayoutCaption(const VLayoutItem* item) {
    if (!item->fileSystem) return "";
    const char letter = LetterOf(item);
    return letter == '*' ? "" : std::string(1, letter) + ":";
}

std::string GetPartHintText(const VLayoutItem* item) {
    // Used just without a view; a view with an empty label shows an empty one.
    std::string label = GetString(kNoName);
    if (item->fileSystem) {
        char text[256] = {};
        item->fileSystem->GetVolumeLabel(text, sizeof text, 0, nullptr);
        label = text;
    }
    // 2048 sectors of 512 bytes make a megabyte, and fractions are cut: 12287 sectors show as 5.
    const u32 sizeMB = item->size / 2048;
    const u32 usedMB = item->used / 2048;
    // The comparison keeps the unsigned difference from wrapping when used exceeds size. Used and
    // free are cut separately, so they may add up to less than the size shown.
    const u32 freeMB = (item->size > item->used ? item->size - item->used : 0) / 2048;
    return GetString(kLabel) + label + "\r" + GetString(kType) + TypeName(item->type) + "\r" + GetString(kSize) +
           std::to_string(sizeMB) + GetString(kSizeMB) + GetString(kUsed) + std::to_string(usedMB) +
           GetString(kUsedMB) + GetString(kFree) + std::to_string(freeMB) + GetString(kFreeMB) + GetString(kPriLog) +
           GetString(item->logical ? kLogical : kPrimary);
}
