/*
 * Puts a test's image beside the machine's own disks and opens the disk library on them. add_disk1
 * has to run before open_disk_library for the library to see the entry; disk1_partition then
 * searches the list the library built.
 */
#include "disklib.h"

#include <fstream>

#include "core/kxdisk.h"
#include "core/kxswitch.h"
#include "testsupport.h"
#include "win32/win32.h"

namespace testsupport {

void add_disk1(const std::filesystem::path& machine, const std::string& disk_lines, const std::string& faults) {
    std::ofstream ini(machine / "machine.ini", std::ios::app);
    ini << "\n[disk1]\npath = disks/disk1.img\nmedia = fixed\n" << disk_lines;
    if (!faults.empty()) ini << "\n[faults]\n" << faults << "\n";
}

KXRESULT open_disk_library(const std::filesystem::path& machine, std::vector<std::string>& args,
                           std::vector<char*>& argv) {
    use_machine(machine);
    win32::ResetForTests();
    argv.clear();
    // These pointers lead into the strings of args, so neither vector may change while the engine
    // uses them.
    for (auto& a : args) argv.push_back(a.data());
    kxSetEngineArgs(static_cast<int>(argv.size()), argv.data());
    return kxLibOpen();
}

partition_info_tag* disk1_partition(u32 start) {
    // Free space and link records are passed over, even when one begins at the wanted sector.
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->diskNumber == 1 ? di->firstPi : nullptr; p; p = p->next)
            if (p->startSector == start && !kxIsFree(p) && !kxIsLink(p)) return p;
    return nullptr;
}

}  // namespace testsupport
