// e2fsprogs as the tests' outside judges of ext2 volumes: a volume is named
// as "image?offset=BYTES", which debugfs, e2fsck and dumpe2fs all take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diskfixture.h"
#include "testsupport.h"

namespace testsupport {

std::string ext2_device(const std::filesystem::path& image, std::uint64_t sector);

// debugfs commands, one a line, from a file in `scratch`; -w when they
// change the volume.
RunResult debugfs(const std::string& device, const std::string& commands, const std::filesystem::path& scratch,
                  bool write);
RunResult e2fsck(const std::string& device);
// dumpe2fs -h as "field: value", the blanks after the colon dropped.
std::map<std::string, std::string> dumpe2fs(const std::string& device);
// Every file of the volume by path with its contents, as debugfs's rdump
// takes them out into `scratch`; a symbolic link reads "->".
std::map<std::string, std::vector<std::uint8_t>> ext2_tree(const std::string& device,
                                                           const std::filesystem::path& scratch);

}  // namespace testsupport
