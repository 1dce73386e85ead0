// The FAT32 shrink: a data drive whose files reach past its new end, so the
// relocation executor moves them in before the layout is switched.
#include "core/limits.h"
#include "diskfixture.h"
#include "rows.h"
#include "testsupport.h"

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

    // DATA16 made again in clusters of a whole page (the other FAT rows have
    // 512 B to 2 KiB), for the mover's page-sized units.
    constexpr std::uint32_t kD16Shrunk = 3 * CYL - 63;
    Row pages;
    pages.name = "Fat16ShrinkOfPageClusters";
    pages.prepare = [](Machine& m) {
        testsupport::run({testsupport::sbin("mkfs.fat"), "-F", "16", "-s", "8", "-n", "DATA16", "-h",
                          std::to_string(D16_START), "--offset=" + std::to_string(D16_START), m.image().string(),
                          std::to_string(D16_COUNT / 2)});
        // Small files past the new end with free clusters between them.
        m.Put(D16_START, "FILL.BIN", Pattern(26u << 20, 5));
        m.Put(D16_START, "TAIL.BIN", Pattern(1u << 20, 6));
        for (int i = 0; i < 40; ++i) m.Put(D16_START, "S" + std::to_string(i) + ".BIN", Pattern(8192, 10 + i));
        for (int i = 1; i < 40; i += 2) m.Remove(D16_START, "S" + std::to_string(i) + ".BIN");
        m.Remove(D16_START, "FILL.BIN");
        Fill(m, D16_START);
    };
    pages.queue = [](Queue& q, std::string* why) {
        return FatAdjust(q, D16_START, kD16Shrunk, 4096, FAT_LIMITS_FAT16, 512, why);
    };
    pages.volumes = {{"SYSTEM", {C_START, C_COUNT}, {}, false, ""},
                     {"DATA16", {D16_START, D16_COUNT}, {D16_START, kD16Shrunk}, false, ""},
                     {"DATA32", {D32_START, D32_COUNT}, {}, false, ""}};
    rows.push_back(pages);
}

}  // namespace crash
