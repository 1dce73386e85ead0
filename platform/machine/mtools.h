// Running mtools on one volume of an image, and reading what it prints.
#pragma once

#include "machine/process.h"
#include "machine/volume_files.h"

#include <string>
#include <vector>

namespace machine::mtools {

// `image` is "IMAGE@@BYTEOFFSET". The user's mtools configuration is kept out
// so the output format stays the one parsed here.
ProcessResult run(const std::string& tool, const std::string& image, const std::vector<std::string>& args);

struct Listing {
    bool has_dot = false;  // a "." entry: the listing is of a directory, not a file
    std::vector<DirEntry> entries;  // without "." and ".."
};

// The output of "mdir -a".
Listing parse_mdir(const std::string& out);

// The attributes in the output of "mattrib" for one file.
std::uint8_t parse_mattrib(const std::string& out);

}  // namespace machine::mtools
