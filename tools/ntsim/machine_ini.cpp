/*
 * Builds the text of a new machine's machine.ini: a fixed [system] section, one [diskN] section
 * for each disk, then [volumes]. The path in a disk section comes from disk_image_path, so code
 * that places images through that function agrees with the file.
 */
#include "machine_ini.h"

#include <cstdio>

namespace ntsim {

std::string disk_image_path(std::size_t disk) { return "disks/disk" + std::to_string(disk) + ".img"; }

std::string machine_ini_text(std::size_t disk_count) {
    std::string s =
        "[system]\n"
        "version = 4.0.1381\n"
        "platform = nt\n"
        "product = server\n"
        "service_pack = 6\n"
        "admin = 1\n"
        "sessions = 1\n"
        "disk_administrator = 0\n"
        "windows_dir = C:\\" + std::string(kWindowsDirName) + "\n"
        "program_dir = C:\\" + std::string(kProgramDirName) + "\n"
        "clock = real\n";
    for (std::size_t d = 0; d < disk_count; ++d) {
        char bios[8];
        // BIOS numbers count up from 0x80 in hex, so disk 2 is written as 0x82.
        std::snprintf(bios, sizeof bios, "0x%02zX", 0x80 + d);
        s += "\n[disk" + std::to_string(d) + "]\n"
             "path = " + disk_image_path(d) + "\n"
             "media = fixed\n"
             "geometry = auto\n"
             "bios = " + bios + "\n";
    }
    s += "\n[volumes]\n"
         "busy =\n";
    return s;
}

}  // namespace ntsim
