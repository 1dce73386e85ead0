// Moves of a drive whose data reaches further than the distance it moves:
// the new place covers old data still to be read, so the move's record has
// to go forward between its windows. One move is by more than a window
// holds, so several windows pass between two records; the other by less,
// so the distance is what bounds the window.
#include "core/limits.h"
#include "rows.h"

namespace crash {

namespace {

Row LongMove(const char* name, std::uint32_t to) {
    Row move;
    move.name = name;
    // A file larger than either distance, from the front of the volume on.
    move.prepare = [](Machine& m) {
        m.Put(D32_START, "LONG.BIN", Pattern(30u << 20, 5));
        Fill(m, D32_START);
    };
    move.queue = [to](Queue& q, std::string* why) { return Move(q, D32_START, to, why); };
    move.volumes = {{"SYSTEM", {C_START, C_COUNT}, {}, false, ""},
                    {"DATA16", {D16_START, D16_COUNT}, {}, false, ""},
                    {"DATA32", {D32_START, D32_COUNT}, {to, D32_COUNT}, false, ""}};
    move.newIsDone = true;
    return move;
}

}  // namespace

void AddLongMoveRows(std::vector<Row>& rows) {
    // Up by three cylinders (23.5 MiB) into the free end of the extended
    // partition; down by two (15.7 MiB) onto the free room after DATA16.
    rows.push_back(LongMove("Fat32MoveUpFurtherThanAWindow", D32_START + 3 * CYL));
    rows.push_back(LongMove("Fat32MoveDownLessThanAWindow", D32_START - 2 * CYL));
}

}  // namespace crash
