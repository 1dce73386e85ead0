// The columns of a list line: the fields between '|' characters, from 1.
#pragma once

#include <string>

inline constexpr int LIST_COLUMNS = 9;
// The index that stands for the selected line.
inline constexpr int LIST_SELECTED = -10;

std::string GetColStringFromStr(const std::string& line, int column);
