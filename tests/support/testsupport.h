// Helpers shared by the test binaries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not be run
    std::string out;  // standard output and standard error together
};

// Runs a program with an argument vector (no shell), capturing its output.
RunResult run(const std::vector<std::string>& argv);

// Makes a machine with `ntsim create FOLDER --layout LAYOUT`; fails the test on error.
std::filesystem::path make_machine(const std::filesystem::path& folder, const std::string& layout);

// A copy in `folder` (which may exist) of a machine of the layout made once
// per test program; fails the test on error.
void copy_machine(const std::string& layout, const std::filesystem::path& folder);

// Points NTSIM_MACHINE at a folder for the rest of the test.
void use_machine(const std::filesystem::path& folder);

std::vector<std::uint8_t> read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// The ntsim binary built with the project.
std::string ntsim_bin();

}  // namespace testsupport
