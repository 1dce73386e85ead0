/*
 * Prints a machine for the show command: loads it, applies the registry's drive letters, describes
 * it and then lists its BootExecute programs. A MachineError gives a message and status 1. A
 * SYSTEM hive that cannot be read costs only the last part, and the status stays 0.
 */
#include "show.h"
#include "system_hive.h"

#include "hive/hive.h"
#include "machine/describe.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/registry_files.h"
#include "machine/registry_keys.h"
#include "machine/registry_letters.h"

#include <iostream>

namespace {

// What the Session Manager will run at the next boot, as the SYSTEM hive holds it.
void show_boot_execute(machine::Machine& m, std::ostream& out) {
    hive::Hive system;
    std::string why;
    if (!ntsim::load_system_hive(m, system, &why)) {
        out << "BootExecute: the SYSTEM hive cannot be read: " << why << "\n";
        return;
    }
    // CurrentControlSet exists only in a running system; a stored hive has numbered sets, so the
    // path is resolved before the query.
    std::u16string path = u"CurrentControlSet\\Control\\Session Manager";
    auto value = machine::resolve_control_set(system, path).ok()
                     ? system.query_value(path, u"BootExecute")
                     : hive::Result<hive::Value>{hive::Status::error(hive::Errc::corrupt, ""), {}};
    if (!value.ok()) {
        out << "BootExecute: not set\n";
        return;
    }
    out << "BootExecute:\n";
    for (const auto& line : hive::multi_sz_from_bytes(value.value.data)) out << "  " << hive::utf8(line) << "\n";
}

}  // namespace

int ntsim_show(const std::string& folder) {
    try {
        auto m = folder.empty() ? machine::Machine::load_default() : machine::Machine::load(folder);
        // The letters the running system gives: its disk registry's first.
        machine::apply_registry_letters(*m);
        machine::describe(*m, std::cout);
        show_boot_execute(*m, std::cout);
        return 0;
    } catch (const machine::MachineError& e) {
        std::cerr << "ntsim: " << e.what() << "\n";
        return 1;
    }
}
