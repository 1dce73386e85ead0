// The data behind the boot-time program's string table.
#pragma once

#include <cstddef>

namespace bttystrings {

struct StringEntry {
    int id;
    const char* text;
};
// The engine's id of a step label (the windowed program's) and this program's.
struct LabelPair {
    unsigned engineId;
    int id;
};

extern const StringEntry kEntries[];
extern const std::size_t kEntryCount;
extern const LabelPair kLabels[];
extern const std::size_t kLabelCount;

}  // namespace bttystrings
