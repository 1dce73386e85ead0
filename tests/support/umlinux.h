// Linux's own file-system drivers as an outside checker: Debian's
// user-mode Linux booted as an ordinary process with the host's root as its
// root (hostfs), disk images attached as ubd devices and a shell script as
// init. The script sees the images as /dev/ubda, /dev/ubdb, ... with the
// hpfs, fat and vfat modules loaded, and writes what it reports into
// $OUT; the kernel's own lines about those drivers come back apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct UmlDisk {
    std::filesystem::path image;
    bool writable = false;
};

struct UmlResult {
    bool finished = false;  // the script ran to its end and the kernel stopped
    std::string output;     // what the script wrote (standard output and error)
    std::string kernel;     // kernel log lines of the hpfs and fat drivers
    std::string problem;    // why it could not run, when it could not
};

// Empty when user-mode Linux and its modules are installed, else why not.
std::string uml_missing();

// Boots once; `script` runs under /bin/sh after the modules are loaded.
// Variables: $OUT (the report file), $WORK (a scratch folder on the host).
UmlResult run_uml(const std::vector<UmlDisk>& disks, const std::string& script, const std::filesystem::path& work);

// Kernel lines that tell of a driver finding a fault (every "HPFS:" line
// but the notices a clean mount prints, and the FAT driver's errors).
std::string uml_driver_errors(const UmlResult& r);

}  // namespace testsupport
