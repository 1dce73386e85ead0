// Runs one of the real tools and turns a failure into an exception carrying its stderr.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ntsim {

class ToolFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the tool's standard output.
std::string run_tool(const std::vector<std::string>& argv);

}  // namespace ntsim
