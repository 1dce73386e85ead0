// Files written by libntfs-3g itself into an NTFS image, for tests that
// need what ntfs-3g makes and its tools cannot: named data streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using NamedBytes = std::pair<std::string, std::vector<std::uint8_t>>;

// A new file in the root of `image` with its data and named data streams
// beside it; with enough streams the record overflows and libntfs-3g
// moves attributes into extension records named by an attribute list.
// "" or why it failed.
std::string ntfs3g_write_with_streams(const std::filesystem::path& image, const NamedBytes& file,
                                      const std::vector<NamedBytes>& streams);

}  // namespace testsupport
