// The FAT32 shrink: a data drive whose files reach past its new end, so the
// relocation executor moves them in before the layout is switched.
#include "core/limits.h"
#include "rows.h"

namespace crash {

void AddFat32Rows(std::vector<Row>& rows) {
    constexpr std::uint32_t kNewCount = 6 * CYL - 63;
    Row shrink;
    shrink.name = "Fat32ShrinkOfAData";
    // A file past the new end with room for it in front, and files of
    // several sizes in folders around it.
    shrink.prepare = [](Machine& m) {
        m.Put(D32_START, "FILL.BIN", Pattern(52u << 20, 3));
        m.Put(D32_START, "TAIL.BIN", Pattern(3u << 20, 4));
        m.Remove(D32_START, "FILL.BIN");
        Fill(m, D32_START);
    };
    shrink.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, D32_START, kNewCount, 512, FAT_LIMITS_FAT32, 0, why);
    };
    shrink.volumes = {{"SYSTEM", {C_START, C_COUNT}, {}, false, ""},
                      {"DATA16", {D16_START, D16_COUNT}, {}, false, ""},
                      {"DATA32", {D32_START, D32_COUNT}, {D32_START, kNewCount}, false, ""}};
    rows.push_back(shrink);
}

}  // namespace crash
