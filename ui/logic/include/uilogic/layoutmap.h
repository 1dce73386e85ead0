// What a disk map shows of a planner's layout list: each item as the
// sizer reads it, its caption and its hint.
#pragma once

#include <string>
#include <vector>

#include "uilogic/mapsizer.h"
#include "uilogic/partcaps.h"

class VLayoutItem;

MapEntry MapEntryOf(const VLayoutItem* item);
std::vector<MapEntry> MapEntriesOf(const VLayoutItem* list);
// The drive letter and ":", empty without a view or a letter.
std::string LayoutCaption(const VLayoutItem* item);
// Lines separated by a carriage return: label, type, size, used, free,
// primary or logical.
std::string GetPartHintText(const VLayoutItem* item);
