// `ntsim show [FOLDER]`: prints a machine's disks, partitions, drive letters
// and a pending restart.
#pragma once

#include <string>

// An empty folder means the machine of NTSIM_MACHINE, else ./machine.
// Returns the exit status: 0, or 1 when the machine cannot be loaded.
int ntsim_show(const std::string& folder);
