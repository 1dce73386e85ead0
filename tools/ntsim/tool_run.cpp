/*
 * Runs a program and either returns its output or throws one message with the cause, the command
 * line and the program's stderr.
 */
#include "tool_run.h"

#include "machine/process.h"

namespace ntsim {

std::string run_tool(const std::vector<std::string>& argv) {
    machine::ProcessResult r = machine::run_program(argv);
    if (r.status == 0) return r.out;
    std::string what = argv.empty() ? std::string("(no program)") : argv[0];
    // A negative status means the program never ran, so there is no exit status to print.
    what += r.status < 0 ? " could not be run" : " failed with exit status " + std::to_string(r.status);
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    what += "\n  command: " + command;
    if (!r.err.empty()) what += "\n" + r.err;
    if (!what.empty() && what.back() == '\n') what.pop_back();
    throw ToolFailure(what);
}

}  // namespace ntsim
