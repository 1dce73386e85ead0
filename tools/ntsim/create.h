// `ntsim create FOLDER [--layout NAME]`: makes a ready machine folder.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace ntsim {

// Returns the exit status: 0 made, 1 refused or failed (nothing of the new machine is
// left behind, and a machine already there is not touched).
int create_machine(const std::filesystem::path& folder, const std::string& layout, std::ostream& out,
                   std::ostream& err);

}  // namespace ntsim
