// `ntsim boot FOLDER`: the Session Manager's start of a machine. It runs the
// entries of BootExecute in order, as NT 4.0 does before any service starts:
// "autocheck autochk *" checks nothing here, "autocheck ardboot ..." runs the
// boot-time executor on the machine, "autoconv \??\X: /FS:NTFS" the system's
// converter on a volume that was in use; a restart the program asks for ends the
// boot, and the next `ntsim boot` is the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ntsim {

struct BootOptions {
    std::filesystem::path folder;   // empty: NTSIM_MACHINE, else "machine"
    std::filesystem::path keys;     // a key script for the boot; empty: the terminal
    std::filesystem::path ardboot;  // empty: ARDBOOT_BIN, else "ardboot" beside ntsim
    std::filesystem::path self;     // ntsim's own program
};

// One BootExecute line: the native program's name and its arguments. A
// leading "autocheck" (any case) is no part of either. Nothing for a line
// without a program.
struct BootEntry {
    std::string image;
    std::vector<std::string> args;
};
std::optional<BootEntry> parse_boot_entry(const std::string& line);

// Where ardboot is found for these options; empty when nowhere.
std::filesystem::path find_ardboot(const BootOptions& o);
// The system's converter, which "autoconv \??\X: /FS:NTFS" runs: "convert" of
// $NTSIM_PROGRAMS, else of the machine's programs folder (else the build's).
std::filesystem::path find_converter(const std::filesystem::path& folder);

// The exit status: 0 when the boot ran (a restart asked by a program is a
// normal end), 1 when it could not (no machine, no SYSTEM hive, a program of
// ours missing or killed).
int boot_machine(const BootOptions& o, std::ostream& out, std::ostream& err);

}  // namespace ntsim
