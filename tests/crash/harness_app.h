// Power cuts in what the windowed program writes by itself, not through a
// batch: the Save of the boot manager's menu, the drive-letter fixer. A
// driver (crash_app) starts the engine over the machine as the program
// does and runs the row's change; the power is cut at one of its writes,
// then the next start of the program (the engine's recovery) and, for a
// row that asks, the next run of the change follow. The sectors a row
// watches must come out all as they were or all as the run without a cut
// left them, each file it watches whole, old or new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace crash {

struct AppRow {
    std::string name;
    std::string layout = "crash";
    std::function<void(Machine&)> prepare;
    // In the driver, with the engine started: 0 when the change was made.
    std::function<int()> run;
    // Sectors of disk 0 (first, count) seen as one: all old or all new.
    std::vector<Place> sectors;
    // Files (volume start, path) each old or new, whole.
    std::vector<std::pair<std::uint32_t, std::string>> files;
    // FAT volumes (start, count) that fsck.fat -n must find sound.
    std::vector<Place> volumes;
    // After the next start the change runs again and must leave all new.
    bool again = false;
    // In the driver after the next start: what the program's records hold,
    // "old" or "new", which must be what the watched sectors hold.
    std::function<std::string()> started;
    // The row's own check; `rerun` after the next run of the change.
    std::function<void(const Machine&, bool rerun, std::vector<std::string>*)> check;
    std::size_t sample = 12;
};

const std::vector<AppRow>& AppRows();
const AppRow* FindAppRow(const std::string& name);
void AddBootMenuRows(std::vector<AppRow>& rows);
void AddLetterFixRows(std::vector<AppRow>& rows);

// A file of a FAT volume copied out; false when it is not there.
bool VolumeText(const Machine& m, std::uint32_t start, const std::string& path, std::string* text);
// The names of a folder of a FAT volume.
std::vector<std::string> VolumeNames(const Machine& m, std::uint32_t start, const std::string& folder);

class AppHarness {
public:
    // `driver`: the crash_app program.
    AppHarness(const AppRow& row, const std::filesystem::path& work, std::string driver);
    const std::string& error() const { return error_; }
    std::vector<Write> Count(Outcome* outcome);
    Outcome Run(const Cut& cut, const std::filesystem::path& scratch);

private:
    testsupport::RunResult Drive(const Machine& m, const char* what) const;
    void Check(const Machine& m, bool rerun, Outcome& o) const;
    // What the watched sectors and files hold.
    std::string Sectors(const Machine& m) const;
    std::vector<std::string> Files(const Machine& m) const;

    const AppRow& row_;
    std::filesystem::path base_;
    std::string driver_;
    std::string error_;
    std::string oldSectors_, newSectors_;
    std::vector<std::string> oldFiles_, newFiles_;
};

}  // namespace crash
