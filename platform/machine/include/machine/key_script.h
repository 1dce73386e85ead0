// The file of a key script, read for `ntsim boot --keys` and from the
// machine's state/keys.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace machine {

// Far above what anyone types; a longer file (a device such as /dev/zero
// among them) is refused rather than read without end.
inline constexpr std::size_t kKeyScriptMax = 64 * 1024;

// The text, or nothing with *why saying what kept it from being read.
std::optional<std::string> read_key_script(const std::filesystem::path& path, std::string* why);

}  // namespace machine
