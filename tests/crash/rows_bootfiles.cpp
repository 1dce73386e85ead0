// Operations whose fix-ups rewrite what names a partition after the table
// changed: the boot manager's menu and boot.ini's numbers after a primary
// is deleted.
#include <algorithm>
#include <cstring>

#include "diskfixture.h"
#include "engine/batch_builder.h"
#include "engine/vmodel.h"
#include "rows.h"
#include "rows_bootman.h"

namespace crash {
namespace {

// F: of the "bootman" layout put into the menu, and the same entry once
// F: is deleted: the boot manager keeps its name with no address.
std::vector<std::uint8_t> ListedDos(bool deleted) {
    std::vector<std::uint8_t> e = BootManDosEntry();
    e[4] = 1;
    std::memcpy(e.data() + 5, "DOS     ", 8);
    if (deleted) std::fill(e.begin() + 1, e.begin() + 4, 0);
    return e;
}

// The logical drive D: behind F: in boot.ini; F:'s going takes one off its
// number.
constexpr char kDataEntry[] = "multi(0)disk(0)rdisk(0)partition(4)\\WINNT=\"Windows NT on DATA\"\r\n";
constexpr char kDataRenumbered[] = "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Windows NT on DATA\"\r\n";

}  // namespace

void AddBootFileRows(std::vector<Row>& rows) {
    // F:, a primary in the boot manager's menu, deleted: its entry loses
    // its address and boot.ini's number of D: goes down.
    Row del;
    del.name = "DeleteOfAPrimaryUnderABootManager";
    del.layout = "bootman";
    del.prepare = [](Machine& m) {
        Fill(m, BM_DOS_START);
        testsupport::write_bytes(m.image(), std::uint64_t{BM_MENU} * 512, BootManMenu(C_START, ListedDos(false)));
        m.Put(C_START, "BOOT.INI", m.CFile("/BOOT.INI") + kDataEntry);
    };
    del.queue = [](Queue& q, std::string* why) { return Delete(q, BM_DOS_START, why); };
    VolumeCheck dos{"DOS", {BM_DOS_START, BM_DOS_COUNT}, {}, false, ""};
    dos.deleted = true;
    del.volumes = {{"SYSTEM", {C_START, BM_C_COUNT}, {}, false, ""},
                   dos,
                   {"DATA", {BM_DATA_START, BM_DATA_COUNT}, {}, false, ""},
                   {"UTILITIES", {BM_UTIL_START, BM_UTIL_COUNT}, {}, false, ""}};
    del.others = {BM_START};
    del.bootIni = [](const std::string& was) {
        std::string now = was;
        if (std::size_t at = now.find(kDataEntry); at != std::string::npos)
            now.replace(at, std::strlen(kDataEntry), kDataRenumbered);
        return now;
    };
    del.check = [](const Machine& m, const std::string& state, std::vector<std::string>* problems) {
        auto menu = testsupport::read_bytes(m.image(), std::uint64_t{BM_MENU} * 512, BM_MENU_BYTES);
        if (menu != BootManMenu(C_START, ListedDos(state == "new")))
            problems->push_back("the boot manager's menu does not follow F:'s delete (" + state + ")");
    };
    del.newIsDone = true;
    del.sample = 12;
    rows.push_back(del);
}

}  // namespace crash
