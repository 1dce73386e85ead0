/*
 * Applies the registry's drive letters first, because finding the Windows directory's volume
 * depends on them, then joins that partition's device name and the directory's path; an unknown
 * letter or unparsable path gives nullopt.
 */
#include "boot.h"

#include "machine/device_names.h"
#include "machine/dos_path.h"
#include "machine/registry_letters.h"

namespace nt::sim {

std::optional<std::string> boot_namespace(machine::Machine& m) {
    machine::apply_registry_letters(m);
    const std::string& dir = m.config().system.windows_dir;
    const machine::LetteredVolume* v = m.volume(machine::dos_path_letter(dir));
    if (!v) return std::nullopt;
    machine::DosPath p;
    if (machine::parse_dos_path(dir, p) != 0) return std::nullopt;
    std::string target = machine::partition_device_name(v->disk, v->nt_number);
    for (const std::string& part : p.parts) target += "\\" + part;
    return target;
}

}  // namespace nt::sim
