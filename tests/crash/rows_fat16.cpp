// The FAT16 root grown to its most entries: the clusters under the grown
// root move away, then every cluster gets a new number and the root a new
// size in one switch.
#include "core/kxle.h"
#include "core/limits.h"
#include "diskfixture.h"
#include "fat/fat_types.h"
#include "rows.h"

namespace crash {

void AddFat16Rows(std::vector<Row>& rows) {
    Row root;
    root.name = "Fat16RootGrowth";
    root.prepare = [](Machine& m) { Fill(m, D16_START); };
    root.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, D16_START, D16_COUNT, 1024, FAT_LIMITS_FAT16, FAT_MAX_ROOT_ENTRIES, why);
    };
    root.volumes = {{"SYSTEM", {C_START, C_COUNT}, {}, false, ""},
                    {"DATA16", {D16_START, D16_COUNT}, {}, false, ""},
                    {"DATA32", {D32_START, D32_COUNT}, {}, false, ""}};
    root.state = [](const Machine& m) {
        const auto b = testsupport::read_bytes(m.image(), std::uint64_t{D16_START} * 512, 512);
        const u32 entries = kxGetLe16(b.data() + 17);
        return entries == 512 ? "old" : entries == FAT_MAX_ROOT_ENTRIES ? "new" : "";
    };
    root.newIsDone = true;
    rows.push_back(root);
}

}  // namespace crash
