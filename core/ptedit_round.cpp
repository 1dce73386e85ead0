#include "core/kxpartedit.h"

namespace {

u32 RoundOnGrid(u32 value, u32 e, u32 unit, u32 mode) {
    if (e == 0) return value;
    if (mode == ROUND_UP) return value + (unit - e);
    if (mode == ROUND_NEAREST) return e < unit / 2 ? value - e : value + (unit - e);
    return value - e;
}

}  // namespace

u32 kxRoundSize(u32 base, u32 unit, u32 value, u32 mode) {
    if (value < base) return base;
    if (unit == 0) return value;
    return RoundOnGrid(value, (value - base) % unit, unit, mode);
}

u32 kxRoundPos(u32 offset, u32 unit, u32 value, u32 mode) {
    if (unit == 0) return value;
    // An offset of a whole unit puts the grid on the multiples of the unit.
    if (offset > unit) offset %= unit;
    u32 first = unit - offset;
    if (value < first) return first;
    return RoundOnGrid(value, (value - first) % unit, unit, mode);
}
