// Library codes as engine result codes: the error-message table's ext2
// texts, and 1100 for every code the table has no row for.
#include "ext2/ext2.h"
#include "ext2_glue.h"

namespace {

constexpr long BASE = EXT2_ET_BASE;

struct err_xlate {
    u32 offset;  // from the library's base
    KXRESULT code;
};

constexpr err_xlate err_xlate_table[] = {
    {1, 1102},  {2, 1102},  {3, 1102},  {4, 1102},  {5, 1102},  {6, 1102},  {7, 1102},  {8, 1102},
    {9, 1102},  {10, 1102}, {11, 1102}, {12, 1102}, {13, 1102}, {14, 1102}, {15, 1102}, {19, 1103},
    {20, 510},  {67, 510},  {68, 510},  {21, 1104}, {22, 1105}, {28, 1105}, {30, 1105}, {32, 1105},
    {33, 1105}, {23, 1106}, {27, 1106}, {29, 1106}, {31, 1106}, {24, 1107}, {25, 1107}, {26, 1107},
    {34, 1108}, {35, 1109}, {38, 1110}, {41, 1111}, {48, 1111}, {49, 1111}, {50, 1111}, {42, 1112},
    {45, 1112}, {46, 1112}, {47, 1112}, {44, 1113}, {53, 1114}, {54, 1114}, {55, 1114}, {59, 1115},
    {60, 1116}, {64, 1117}, {70, 3},    {71, 4},    {72, 1120}, {73, 1121}, {74, 1122}, {76, 504},
    {77, 1124}, {78, 1125}, {79, 1126}, {80, 1101}, {81, 7},
};
static_assert(sizeof err_xlate_table / sizeof err_xlate_table[0] == 61);

}  // namespace

KXRESULT kx_ext2_err_xlate(long code) {
    if (code < BASE) return static_cast<KXRESULT>(code);
    for (const err_xlate& e : err_xlate_table)
        if (code == BASE + e.offset) return e.code;
    return EXT2_ERR_MISC;
}
