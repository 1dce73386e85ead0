// What ntfs-3g's tools read of an NTFS volume image: every file by its path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Every file of the volume in `image` by its path ("/DIR/NAME"), read with
// ntfscat after ntfsls -R listed the tree; folders are left out. *error
// (when given) says why the listing failed, else stays as it was.
std::map<std::string, std::vector<std::uint8_t>> ntfs_tree(const std::string& image, std::string* error = nullptr);

}  // namespace testsupport
