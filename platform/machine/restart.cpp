/*
 * Keeps a pending restart request as a one-line file in the machine's folder, so that it outlasts
 * the process that made it. A request replaces an earlier one, and the record stays until it is
 * cleared.
 */
#include "machine/restart.h"

#include "machine/error.h"

#include <fstream>
#include <sstream>

namespace machine {
namespace {

std::filesystem::path record(const std::filesystem::path& folder) { return folder / "state" / "restart"; }

}  // namespace

void request_restart(const std::filesystem::path& folder, const std::string& reason) {
    std::error_code ec;
    std::filesystem::create_directories(folder / "state", ec);
    // Line breaks become spaces because pending_restart reads back a single line.
    std::string line = reason;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // Written beside and renamed, so a reader never sees half a record.
    auto tmp = record(folder);
    tmp += ".new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << line << '\n';
        if (!f.flush()) throw MachineError(tmp.string() + ": cannot be written");
    }
    // The stream was closed at the end of its block, so the complete file is what gets renamed.
    std::filesystem::rename(tmp, record(folder), ec);
    if (ec) throw MachineError(record(folder).string() + ": cannot be written: " + ec.message());
}

std::optional<std::string> pending_restart(const std::filesystem::path& folder) {
    std::ifstream f(record(folder), std::ios::binary);
    if (!f) return std::nullopt;
    std::string line;
    std::getline(f, line);
    return line;
}

void clear_restart(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove(record(folder), ec);
}

}  // namespace machine
