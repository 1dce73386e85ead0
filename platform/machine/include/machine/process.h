// Runs the real tools (mtools, mkfs.fat, mke2fs, ...) with an argument vector,
// never through a shell, so no name or label can change what is run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace machine {

struct ProcessResult {
    int status = -1;   // exit status; -1 when the program could not be started or was killed
    std::string out;   // standard output
    std::string err;   // standard error
};

// argv[0] is looked up on PATH (and in /sbin and /usr/sbin, where Debian keeps
// mkfs.fat, mke2fs and sfdisk). `input` is fed to standard input.
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input = {});

// The same with environment variables set (or replaced) for the child only.
using Environment = std::vector<std::pair<std::string, std::string>>;
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const Environment& env);

}  // namespace machine
