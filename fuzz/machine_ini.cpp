// machine.ini as every program of the machine reads it at start: parsed
// whole (a bad line is an error naming it, never a crash), then its disks,
// faults and the Windows directory's letter looked up as the machine does.
#include "machine/config.h"
#include "machine/error.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        machine::MachineConfig cfg = machine::parse_machine_ini(text, "machine.ini", "/nonexistent-machine");
        for (int n = 0; n < 32; ++n) cfg.disk(n);
        for (const machine::DiskConfig& d : cfg.disks)
            cfg.faults.find(d.number, d.number % 2 != 0, d.line, 64);
        machine::dos_path_letter(cfg.system.windows_dir);
        machine::dos_path_letter(cfg.system.program_dir);
    } catch (const machine::MachineError&) {
    }
    return 0;
}
