#include "system_hive.h"

#include "machine/registry_files.h"

namespace ntsim {

bool load_system_hive(machine::Machine& m, hive::Hive& out, std::string* why) {
    machine::FileStatus s = machine::load_hive(m, machine::HiveId::system, out);
    if (s.ok()) return true;
    *why = s.message;
    // A volume that is not there is most often a Windows directory named on
    // the wrong drive.
    const std::string& dir = m.config().system.windows_dir;
    if (!m.volume(m.windows_letter())) *why += " (machine.ini puts the Windows directory on " + dir + ")";
    return false;
}

}  // namespace ntsim
