// The data behind the windowed program's string table.
#pragma once

#include <cstddef>

namespace strings_data {

struct StringEntry {
    int id;
    const char* text;
};

extern const StringEntry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace strings_data
