// The list edits with an item to follow: when the item is merged into
// another it becomes that one, when it is deleted null.
#pragma once

class VDrive;
class VLayoutItem;

namespace layout {

VLayoutItem* RemoveExtended(VDrive& drive, VLayoutItem* item, VLayoutItem** keep);
VLayoutItem* MergeFree(VDrive& drive, VLayoutItem* item, VLayoutItem** keep);

}  // namespace layout
