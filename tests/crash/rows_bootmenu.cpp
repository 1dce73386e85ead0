// The Save of the boot manager's menu forms on the "bootman" layout: the
// preferences changed, C: renamed, F: added as the default, E: added and
// D: removed (logical drives, named in their boot records).
#include <algorithm>

#include "core/kxpart.h"
#include "diskfixture.h"
#include "engine/bootman_save.h"
#include "engine/enapi.h"
#include "harness_app.h"
#include "rows_bootman.h"

namespace crash {
namespace {

partition_info_tag* At(std::uint32_t start) {
    disk_info_tag* first = nullptr;
    if (enGetDiskInfo(&first) != KX_OK) return nullptr;
    for (partition_info_tag* pi = first->firstPi; pi; pi = pi->next)
        if (pi->startSector == start && !kxIsFree(pi) && !kxIsLink(pi)) return pi;
    return nullptr;
}

// What the forms hand over: the entries at loading, the marks of those
// added and deleted set as the forms set them, the new list.
int SaveTheMenu() {
    partition_info_tag *c = At(C_START), *dos = At(BM_DOS_START), *data = At(BM_DATA_START),
                       *util = At(BM_UTIL_START);
    if (!c || !dos || !data || !util) return 3;
    BM_MENU_SAVE save;
    for (partition_info_tag* pi : {c, dos, data, util})
        if (pi->bootManagerFlag == 1)
            save.loaded.push_back({pi->bootManagerName, (pi->bootManagerOps & BM_OP_DEFAULT) ? 1 : 0, pi});
    if (save.loaded.size() != 2) return 4;
    bootman_prefs_tag was{};
    if (enGetBootManagerPrefs(&was) != KX_OK) return 5;
    save.loadedPrefs = was;
    save.prefs = {0, static_cast<u16>(was.seconds == 12 ? 20 : 12), static_cast<u8>(was.advanced ? 0 : 1)};
    for (partition_info_tag* pi : {dos, util}) {
        pi->bootManagerFlag = 1;
        BootManLegalOps(pi);
    }
    data->bootManagerFlag = 0;
    BootManLegalOps(data);
    save.listed = {{"NT4", 0, c}, {"DOS", 1, dos}, {"UTIL", 0, util}};
    return enBmSaveMenu(save) == BM_SAVE_STEP::done ? 0 : 6;
}

// The menu as the records the program shows it from hold it.
std::string Records() {
    std::string listed;
    for (std::uint32_t start : {C_START, BM_DOS_START, BM_DATA_START, BM_UTIL_START}) {
        const partition_info_tag* pi = At(start);
        if (pi && pi->bootManagerFlag == 1)
            listed += std::string(pi->bootManagerName) + ((pi->bootManagerOps & BM_OP_DEFAULT) ? "*" : "") + ",";
    }
    if (listed == "WinNT*,Data,") return "old";
    if (listed == "NT4,DOS*,UTIL,") return "new";
    return "mixed(" + listed + ")";
}

}  // namespace

void AddBootMenuRows(std::vector<AppRow>& rows) {
    AppRow save;
    save.name = "SaveOfTheBootManagersMenu";
    save.layout = "bootman";
    save.run = SaveTheMenu;
    save.started = Records;
    // The settings sector to the table's end, and D:'s and E:'s boot records.
    save.sectors = {{BM_START + 1, 5}, {BM_DATA_START - 63, 1}, {BM_UTIL_START - 63, 1}};
    save.check = [](const Machine& m, bool, std::vector<std::string>* problems) {
        const auto track = testsupport::read_bytes(m.image(), 512, 62 * 512);
        const std::string text(track.begin(), track.end());
        if (text.find("KXRECREC") != std::string::npos) problems->push_back("a recovery record is left on the first track");
        // The Save's kept sectors go with its record: left behind, later
        // Saves would pass over them as taken.
        for (std::size_t s = 0; s < 62; ++s)
            if (std::any_of(track.begin() + 512 * s, track.begin() + 512 * (s + 1), [](auto b) { return b != 0; })) {
                problems->push_back("sector " + std::to_string(s + 1) + " of the first track is left written");
                break;
            }
    };
    rows.push_back(save);
}

}  // namespace crash
