/*
 * Cuts one column, counted from 1, out of a line divided by bars; a column below 1 or past the
 * last gives an empty string.
 */
#include "uilogic/columns.h"

std::string GetColStringFromStr(const std::string& line, int column) {
    if (column < 1) return {};
    std::size_t begin = 0;
    for (int i = 1; i < column; ++i) {
        std::size_t bar = line.find('|', begin);
        if (bar == std::string::npos) return {};
        begin = bar + 1;
    }
    if (begin >= line.size()) return {};
    std::size_t end = line.find('|', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}
