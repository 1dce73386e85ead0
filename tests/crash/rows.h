// What the tables of operations share: file sets, and the lists of rows
// that live in files of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace crash {

std::string Pattern(std::size_t bytes, int seed);
// Files of several sizes, one folder among them.
void Fill(const Machine& m, std::uint32_t start, bool ext2 = false);

// Operations whose fix-ups rewrite other systems' boot files and menus.
void AddFixupRows(std::vector<Row>& rows);

}  // namespace crash
