// The next start of a machine as its Session Manager makes it: `ntsim boot`
// runs the BootExecute entries, with keys from a script.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/vmodel.h"
#include "testsupport.h"

namespace handover {

#ifdef ARDBOOT_BIN
inline constexpr const char* kArdboot = ARDBOOT_BIN;
#else
inline constexpr const char* kArdboot = nullptr;
#endif

// Without a key in the five seconds the run goes on; the key that comes
// later answers the screen's "Press any key" after an error. named: the
// program given by ARDBOOT_BIN; else ntsim finds the one this build made.
inline testsupport::RunResult Boot(const std::filesystem::path& machine, const std::filesystem::path& scratch,
                                   const std::string& keys = "@600000 enter", bool named = true) {
    std::vector<std::string> argv = {"env"};
    if (named) argv.push_back(std::string("ARDBOOT_BIN=") + kArdboot);
    else argv.insert(argv.end(), {"-u", "ARDBOOT_BIN"});
    argv.insert(argv.end(), {testsupport::ntsim_bin(), "boot", machine.string()});
    if (!keys.empty()) {
        auto script = scratch / "keys";
        testsupport::write_file(script, {keys.begin(), keys.end()});
        argv.insert(argv.end(), {"--keys", script.string()});
    }
    return testsupport::run(argv);
}

// The planned layout as the model holds it, for "VirtualInfo".
struct ModelEngine : VEngineView {
    std::vector<VDriveView*> drives;
    u16 GetDriveCount() override { return static_cast<u16>(drives.size()); }
    VDriveView* GetDrive(u32 i) override { return i < drives.size() ? drives[i] : nullptr; }
};

}  // namespace handover
