/*
 * Tries a change that the driver program makes on a crash machine's disk, cutting the power at one
 * of its writes, and judges what the disk holds afterwards. The constructor builds the base
 * machine and notes its old contents; Count and Run each work on a copy, so the base stays as it
 * was. Count must come before Run: it makes the change without a cut and records the new contents,
 * against which Check compares the sectors and files after a cut. The writes that Count returns
 * are labelled by Phase.
 */
#include "harness_app.h"

#include <regex>
#include <sstream>

#include "diskfixture.h"
#include "machine/power.h"

namespace crash {
namespace {

namespace fs = std::filesystem;

// A file that is not there reads as this, which no file of a row holds.
constexpr char kAbsent[] = "(absent)";

// Names the part of the disk or the file that a write touches. For a file, the first five
// characters of `what` are dropped and the next word is kept, so "12345NAME rest" gives "file
// NAME".
std::string Phase(const AppRow& row, const Write& w) {
    if (w.file) {
        std::string what = w.what.substr(5);
        return "file " + what.substr(0, what.find(' '));
    }
    if (w.sector < 63) return w.sector == 0 ? "table" : "track 0";
    // The end of a place is summed in 64 bits, since a start and a count near the 32-bit limit
    // would wrap and miss the sector.
    for (const Place& p : row.sectors)
        if (w.sector >= p.start && w.sector < std::uint64_t{p.start} + p.count) return "watched";
    return "elsewhere";
}

}  // namespace

// On false `text` is left untouched, which lets Files put its own mark for an absent file.
bool VolumeText(const Machine& m, std::uint32_t start, const std::string& path, std::string* text) {
    fs::path local = m.dir() / "text.out";
    // A copy left by an earlier call must not pass for the result of this one.
    fs::remove(local);
    auto r = testsupport::run({"mcopy", "-n", "-i", m.At(start), "::" + path, local.string()});
    if (r.status != 0 || !fs::exists(local)) return false;
    *text = ReadText(local);
    fs::remove(local);
    return true;
}

std::vector<std::string> VolumeNames(const Machine& m, std::uint32_t start, const std::string& folder) {
    auto r = testsupport::run({"mdir", "-b", "-i", m.At(start), "::" + folder});
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // With -b mdir prints whole paths, so "::/DOCS/README.TXT" is cut after its last slash to
        // "README.TXT".
        std::size_t slash = line.rfind('/');
        out.push_back(slash == std::string::npos ? line : line.substr(slash + 1));
    }
    return out;
}

// Keeps a reference to `row`, which must outlive the harness. When error() is not empty nothing
// was prepared or read, so neither Count nor Run may follow.
AppHarness::AppHarness(const AppRow& row, const fs::path& work, std::string driver)
    : row_(row), base_(work / "base"), driver_(std::move(driver)) {
    fs::create_directories(work);
    if (error_ = MakeMachine(base_, row_.layout, "1999-06-01 12:00:00"); !error_.empty()) return;
    // The mtools programs started later inherit this from the environment.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    Machine m(base_);
    if (row_.prepare) row_.prepare(m);
    // Read after `prepare`, so what the row puts on the disk belongs to the old state.
    oldSectors_ = Sectors(m);
    oldFiles_ = Files(m);
}

testsupport::RunResult AppHarness::Drive(const Machine& m, const char* what) const {
    return testsupport::run({driver_, row_.name, m.dir().string(), what});
}

std::string AppHarness::Sectors(const Machine& m) const {
    std::string out;
    for (const Place& p : row_.sectors) {
        auto b = testsupport::read_bytes(m.image(), std::uint64_t{p.start} * 512, std::size_t{p.count} * 512);
        out.append(b.begin(), b.end());
    }
    return out;
}

// An absent file is a value like any other, so a change that creates or deletes a file is compared
// in the same way as one that rewrites it.
std::vector<std::string> AppHarness::Files(const Machine& m) const {
    std::vector<std::string> out;
    for (const auto& [start, path] : row_.files) {
        std::string text;
        out.push_back(VolumeText(m, start, path, &text) ? text : kAbsent);
    }
    return out;
}

std::vector<Write> AppHarness::Count(Outcome* outcome) {
    Machine m(base_.parent_path() / "count");
    *outcome = {};
    if (!CopyMachine(base_, m.dir())) {
        outcome->problems.push_back("the machine cannot be copied");
        return {};
    }
    machine::clear_power_state(m.dir());
    SetPower(m.dir(), "log = 1\n");
    auto r = Drive(m, "run");
    std::string log = ReadText(m.dir() / "state" / "power.log");
    SetPower(m.dir(), "");
    if (r.status != 0) outcome->problems.push_back("the change failed:\n" + r.out);
    newSectors_ = Sectors(m);
    newFiles_ = Files(m);
    // A row without sectors has two empty strings here, which are equal and say nothing about the
    // change.
    if (newSectors_ == oldSectors_ && !row_.sectors.empty())
        outcome->problems.push_back("the change left its sectors as they were");
    for (std::size_t i = 0; i < newFiles_.size(); ++i)
        if (newFiles_[i] == oldFiles_[i]) outcome->problems.push_back(row_.files[i].second + " was not changed");
    // The new contents were just taken from this same machine, so what this call really tests is
    // the volumes and the row's own check.
    Check(m, true, *outcome);
    outcome->state = "new";
    outcome->recovered = outcome->problems.empty();
    return ParseWrites(log, [this](const Write& w) { return Phase(row_, w); });
}

// Adds its findings to `o` and sets the state. With `rerun` only the new contents will do; without
// it the old ones are accepted too.
void AppHarness::Check(const Machine& m, bool rerun, Outcome& o) const {
    const std::string sectors = Sectors(m);
    if (sectors == newSectors_)
        o.state = "new";
    else if (sectors == oldSectors_ && !rerun)
        o.state = "old";
    else
        o.problems.push_back(rerun ? "the watched sectors are not as the change leaves them"
                                   : "the watched sectors are neither all old nor all new");
    // Files are each old or new: the state tells whether all are one.
    const std::vector<std::string> files = Files(m);
    std::size_t olds = 0, news = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& path = row_.files[i].second;
        if (files[i] == newFiles_[i]) {
            ++news;
            continue;
        }
        if (files[i] == oldFiles_[i] && !rerun) {
            ++olds;
            continue;
        }
        o.problems.push_back(path + (rerun ? " is not as the change leaves it" : " is neither old nor new") +
                             (files[i] == kAbsent ? " (absent)" : " (" + std::to_string(files[i].size()) + " bytes)"));
    }
    // Without watched sectors the comparison above matched two empty strings, so the files decide:
    // of three files, three old give "old", three new give "new", and one old with two new give
    // "part new".
    if (row_.sectors.empty() && !files.empty())
        o.state = olds == files.size() ? "old" : news == files.size() ? "new" : "part new";
    for (const Place& v : row_.volumes) {
        auto f = m.Fsck(v.start, v.count);
        if (f.status != 0) o.problems.push_back("fsck.fat -n of the volume at " + std::to_string(v.start) + ":\n" + f.out);
    }
    if (row_.check) row_.check(m, rerun, &o.problems);
}

Outcome AppHarness::Run(const Cut& cut, const fs::path& scratch) {
    Machine m(scratch);
    Outcome o;
    if (!CopyMachine(base_, m.dir())) {
        o.problems.push_back("the machine cannot be copied");
        return o;
    }
    machine::clear_power_state(m.dir());
    SetPower(m.dir(), PowerSection(cut));
    auto r = Drive(m, "run");
    // The exit status of this run is not judged; the report alone tells whether the cut came, and
    // without one the row's recovery was not tried.
    if (!machine::power_cut_report(m.dir())) o.problems.push_back("the power was never cut:\n" + r.out);
    // Both the setting and the report go before the next start, which has to run with the power
    // on.
    SetPower(m.dir(), "");
    machine::clear_power_state(m.dir());
    // The next start of the program: the engine's recovery.
    auto s = Drive(m, "start");
    if (s.status != 0) o.problems.push_back("the next start failed:\n" + s.out);
    Check(m, false, o);
    if (row_.started) {
        std::smatch said;
        if (!std::regex_search(s.out, said, std::regex("records: (\\S+)")))
            o.problems.push_back("the next start says nothing of its records:\n" + s.out);
        else if (said[1] != o.state)
            o.problems.push_back("the program's records are " + said[1].str() + ", the disk " + o.state);
    }
    // A disk already found wrong is not run again, so the problems listed are those of the cut and
    // the recovery.
    if (row_.again && o.problems.empty()) {
        // The state is the one the cut left.
        const std::string state = o.state;
        if (auto a = Drive(m, "run"); a.status != 0) o.problems.push_back("the next run failed:\n" + a.out);
        // This check sets the state to "new" when the run succeeds, hence the copy kept above.
        Check(m, true, o);
        o.state = state;
    }
    o.recovered = o.problems.empty();
    return o;
}

// Built once at the first call and never changed, so the pointers from FindAppRow and the
// references held by harnesses stay valid.
const std::vector<AppRow>& AppRows() {
    static const std::vector<AppRow> rows = [] {
        std::vector<AppRow> all;
        AddBootMenuRows(all);
        AddLetterFixRows(all);
        return all;
    }();
    return rows;
}

const AppRow* FindAppRow(const std::string& name) {
    for (const AppRow& r : AppRows())
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace crash
