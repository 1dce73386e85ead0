// The restart record: a restart requested on the machine is written to
// FOLDER/state/restart (the reason, one line) and never touches the host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace machine {

// Throws MachineError when the record cannot be written.
void request_restart(const std::filesystem::path& folder, const std::string& reason);
// The reason of a pending restart, or nothing.
std::optional<std::string> pending_restart(const std::filesystem::path& folder);
void clear_restart(const std::filesystem::path& folder);

}  // namespace machine
