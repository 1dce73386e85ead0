/*
 * Simulates a power failure at a chosen write. disk_write and file_write number each write while
 * the line is armed and answer with how much of it may land and whether the power then fails;
 * off() carries out the failure by undoing unflushed writes, leaving a report and killing the
 * process. The write counter lives in a file under the state folder, so numbering continues from
 * one run to the next until clear_power_state removes it.
 */
#include "machine/power.h"

#include "machine/disk.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace machine {
namespace {

std::filesystem::path state(const std::filesystem::path& folder, const char* name) {
    return folder / "state" / name;
}

}  // namespace

// A missing counter file leaves n at 0, so the first write is number 1. The new count is on file
// before the caller learns its number.
std::uint64_t PowerLine::next() {
    std::error_code ec;
    std::filesystem::create_directories(folder_ / "state", ec);
    std::uint64_t n = 0;
    {
        std::ifstream in(state(folder_, "power"));
        in >> n;
    }
    ++n;
    std::ofstream out(state(folder_, "power"), std::ios::trunc);
    out << n << '\n';
    return n;
}

void PowerLine::note(const std::string& line) {
    if (!cfg_.log) return;
    std::error_code ec;
    std::filesystem::create_directories(folder_ / "state", ec);
    std::ofstream out(state(folder_, "power.log"), std::ios::app);
    out << line << '\n';
}

// Has to be asked before the write is done, because with reorder set it reads the old sectors to
// be able to restore them.
PowerLine::Verdict PowerLine::disk_write(Disk& disk, std::uint64_t first, std::uint32_t count) {
    if (!cfg_.armed) return {count, false};
    std::uint64_t n = next();
    std::ostringstream what;
    what << n << " disk" << disk.number() << " " << first << " " << count;
    note(what.str());
    if (n != cfg_.cut) {
        if (cfg_.reorder) {
            Unflushed u{&disk, first, std::vector<std::uint8_t>(std::size_t{count} * kSectorSize)};
            if (disk.read_raw(first, count, u.before.data())) unflushed_.push_back(std::move(u));
        }
        return {count, false};
    }
    // A torn write never completes: one sector is done or not. Through a
    // reordering cache the cut write is the one that made it.
    std::uint32_t reach = cfg_.torn < count ? cfg_.torn : count - 1;
    if (cfg_.reorder && cfg_.torn == 0) reach = count;
    last_ = what.str();
    if (reach && reach < count) last_ += " torn after " + std::to_string(reach);
    return {reach, true};
}

PowerLine::Verdict PowerLine::file_write(const std::string& what) {
    if (!cfg_.armed) return {1, false};
    std::uint64_t n = next();
    std::string line = std::to_string(n) + " file " + what;
    note(line);
    if (n != cfg_.cut) return {1, false};
    last_ = line;
    return {0, true};
}

void PowerLine::flushed(Disk& disk) {
    if (!cfg_.armed) return;
    note("flush disk" + std::to_string(disk.number()));
    // Flushed writes can no longer be lost, so their saved content goes; other disks keep theirs.
    std::erase_if(unflushed_, [&](const Unflushed& u) { return u.disk == &disk; });
}

void PowerLine::add_scratch(const std::string& path) { scratch_.push_back(path); }

void PowerLine::remove_scratch(const std::string& path) { std::erase(scratch_, path); }

void PowerLine::off() {
    // The newest first, so a sector written twice gets its oldest content.
    for (auto u = unflushed_.rbegin(); u != unflushed_.rend(); ++u)
        u->disk->write_raw(u->first, static_cast<std::uint32_t>(u->before.size() / kSectorSize), u->before.data());
    {
        // The inner block closes the stream, so the report has left its buffer before SIGKILL ends
        // the process.
        std::ofstream out(state(folder_, "power-off"), std::ios::trunc);
        out << "power cut at write " << last_ << (cfg_.reorder ? " (unflushed writes lost)" : "") << '\n';
    }
    // Destructors that might remove these files will not run, so they are deleted here.
    for (const std::string& f : scratch_) ::unlink(f.c_str());
    // Nothing of the program runs after the cut: no destructor, no flush.
    ::kill(::getpid(), SIGKILL);
    // Keeps control from ever returning to the caller.
    for (;;) ::pause();
}

std::optional<std::string> power_cut_report(const std::filesystem::path& folder) {
    // The file is written by off(), so its absence means that no cut has been recorded.
    std::ifstream in(state(folder, "power-off"));
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
}

void clear_power_state(const std::filesystem::path& folder) {
    // Errors are dropped, as a file that does not exist is a normal case.
    std::error_code ec;
    for (const char* name : {"power", "power.log", "power-off"}) std::filesystem::remove(state(folder, name), ec);
}

}  // namespace machine
