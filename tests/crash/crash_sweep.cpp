// A power cut at every write of every operation of the table (not done, and
// torn for the writes of more than one sector; with --reorder also through a
// cache that loses the unflushed writes before the cut), the boots after it
// and the checks. Prints the figures as a table: points tried, recovered,
// files lost. Exit status 1 when any point was not recovered.
//
//   crash_sweep [--rows NAME,NAME] [--jobs N] [--reorder] [--every K] [--list]
//               [--linux] [--cut N [--torn K] --keep DIR]
//
// --linux mounts the HPFS volumes through Linux's strict driver at every
// point as well, not only at the CI sample's few.
// --list prints the writes of the run without a cut with their phases, and
// the sample of the CI test, and cuts nowhere. --cut runs the one point of
// the first row given and leaves its machine in DIR.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "engine/enapi.h"
#include "harness.h"
#include "harness_app.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/system.h"
#include "win32/win32.h"

namespace {

struct Figures {
    std::string row;
    std::size_t writes = 0, tried = 0, recovered = 0, lost = 0;
    std::vector<std::string> failures;
};

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

// The points of one row, `jobs` at a time, each in a child on its own copy.
using CutRun = std::function<crash::Outcome(const crash::Cut&, const std::filesystem::path&)>;

void Sweep(const CutRun& run, const std::vector<crash::Cut>& cuts, std::size_t jobs, const std::filesystem::path& work,
           Figures& f) {
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0;
    auto collect = [&](pid_t pid) {
        std::size_t i = running[pid];
        running.erase(pid);
        std::ifstream in(work / ("result" + std::to_string(i)));
        std::size_t ok = 0, lost = 0;
        std::string rest;
        in >> ok >> lost;
        std::getline(in, rest, '\0');
        ++f.tried;
        f.recovered += ok;
        f.lost += lost;
        if (!ok) f.failures.push_back("write " + std::to_string(cuts[i].write) +
                                      (cuts[i].torn ? " torn" : "") + (cuts[i].reorder ? " reordered" : "") + ":" + rest);
    };
    while (next < cuts.size() || !running.empty()) {
        while (next < cuts.size() && running.size() < jobs) {
            std::size_t i = next++;
            pid_t pid = fork();
            if (pid == 0) {
                crash::Outcome o = run(cuts[i], work / ("cut" + std::to_string(i)));
                std::ofstream out(work / ("result" + std::to_string(i)));
                out << (o.recovered ? 1 : 0) << " " << o.filesLost << " " << o.report << "\n";
                for (const std::string& p : o.problems) out << "  " << p << "\n";
                out.close();
                std::error_code ec;
                std::filesystem::remove_all(work / ("cut" + std::to_string(i)), ec);
                _exit(0);
            }
            running[pid] = i;
        }
        int status = 0;
        pid_t done = wait(&status);
        if (done > 0 && running.count(done)) collect(done);
    }
}

// Each `every`-th write cut before it is done, and torn halfway when it
// has more than one sector; with `reorder` also through the cache.
std::vector<crash::Cut> EveryPoint(const std::vector<crash::Write>& writes, std::size_t every, bool reorder,
                                   bool viaLinux) {
    std::vector<crash::Cut> cuts;
    for (std::size_t i = 0; i < writes.size(); i += every) {
        cuts.push_back({writes[i].number, 0, false, viaLinux});
        if (writes[i].count > 1) cuts.push_back({writes[i].number, writes[i].count / 2, false, viaLinux});
        if (reorder) cuts.push_back({writes[i].number, 0, true, viaLinux});
    }
    return cuts;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    std::size_t jobs = 4, every = 1;
    bool reorder = false, list = false, viaLinux = false;
    crash::Cut one;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) names = Split(argv[++i]);
        else if (a == "--jobs" && i + 1 < argc) jobs = std::max<std::size_t>(1, std::stoul(argv[++i]));
        else if (a == "--every" && i + 1 < argc) every = std::max<std::size_t>(1, std::stoul(argv[++i]));
        else if (a == "--reorder") reorder = true;
        else if (a == "--list") list = true;
        else if (a == "--linux") viaLinux = true;
        else if (a == "--cut" && i + 1 < argc) one.write = std::stoull(argv[++i]);
        else if (a == "--torn" && i + 1 < argc) one.torn = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--recover" && i + 1 < argc) {
            // The engine started over a machine as the windowed program
            // starts it, its trace printed: what its recovery did.
            testsupport::use_machine(argv[++i]);
            win32::ResetForTests();
            testsupport::RecordingBridge bridge;
            static char program[] = "C:\\ARDENTIX\\ardentix.exe";
            char* args[] = {program, nullptr};
            KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, 1, args, nullptr);
            enStopEngine();
            std::cout << win32::OutputDebugStringCapture(true) << "\nenStartEngine: " << r << "\n";
            return r == KX_OK ? 0 : 1;
        }
        else {
            std::cerr << "usage: crash_sweep [--rows NAME,NAME] [--jobs N] [--reorder] [--every K] [--list] "
                         "[--linux] [--cut N [--torn K] --keep DIR]\n";
            return 2;
        }
    }
    if (names.empty()) {
        for (const crash::Row& r : crash::Rows()) names.push_back(r.name);
        for (const crash::AppRow& r : crash::AppRows()) names.push_back(r.name);
    }

    std::vector<Figures> all;
    bool failed = false;
    for (const std::string& name : names) {
        if (const crash::AppRow* app = crash::FindAppRow(name)) {
            testsupport::TempDir work;
            crash::AppHarness h(*app, work.path(), CRASH_APP_BIN);
            if (!h.error().empty()) {
                std::cerr << name << ": " << h.error() << "\n";
                return 1;
            }
            crash::Outcome done;
            std::vector<crash::Write> writes = h.Count(&done);
            Figures f;
            f.row = name;
            f.writes = writes.size();
            if (!done.recovered) f.failures.push_back("the run without a cut: " + (done.problems.empty() ? "" : done.problems[0]));
            std::vector<crash::Cut> cuts = EveryPoint(writes, every, reorder, viaLinux);
            if (list) {
                for (const crash::Write& w : writes) std::cout << name << " " << w.number << " " << w.what << "  [" << w.phase << "]\n";
                continue;
            }
            std::cerr << name << ": " << writes.size() << " writes, " << cuts.size() << " points\n";
            Sweep([&h](const crash::Cut& c, const std::filesystem::path& p) { return h.Run(c, p); }, cuts, jobs,
                  work.path(), f);
            failed = failed || !f.failures.empty();
            all.push_back(f);
            continue;
        }
        const crash::Row* row = crash::FindRow(name);
        if (!row) {
            std::cerr << "crash_sweep: no row " << name << "\n";
            return 2;
        }
        testsupport::TempDir work;
        crash::Harness h(*row, work.path());
        if (!h.error().empty()) {
            std::cerr << name << ": " << h.error() << "\n";
            return 1;
        }
        if (one.write) {
            one.reorder = reorder;
            one.viaLinux = viaLinux;
            crash::Outcome o = h.Run(one, keep.empty() ? work.path() / "cut" : keep);
            std::cout << name << " cut at " << one.write << ": " << (o.recovered ? "recovered" : "NOT recovered")
                      << ", " << o.state << ", " << o.report << "\n";
            for (const std::string& p : o.problems) std::cout << "  " << p << "\n";
            return o.recovered ? 0 : 1;
        }
        crash::Outcome done;
        std::vector<crash::Write> writes = h.Count(&done);
        Figures f;
        f.row = name;
        f.writes = writes.size();
        if (!done.recovered) {
            f.failures.push_back("the run without a cut:");
            for (const std::string& p : done.problems) f.failures.push_back("  " + p);
        }
        if (list) {
            for (const crash::Write& w : writes) std::cout << name << " " << w.number << " " << w.what << "  [" << w.phase << "]\n";
            for (const crash::Cut& c : crash::RowSample(*row, writes))
                std::cout << name << " sample " << c.write << (c.torn ? " torn" : "") << "\n";
            std::cout << name << " without a cut: " << (done.recovered ? "recovered" : "NOT recovered") << ", "
                      << done.state << ", " << done.report << "\n";
            for (const std::string& p : done.problems) std::cout << "  " << p << "\n";
            continue;
        }
        std::vector<crash::Cut> cuts = EveryPoint(writes, every, reorder, viaLinux);
        std::cerr << name << ": " << writes.size() << " writes, " << cuts.size() << " points\n";
        Sweep([&h](const crash::Cut& c, const std::filesystem::path& p) { return h.Run(c, p); }, cuts, jobs,
              work.path(), f);
        failed = failed || !f.failures.empty();
        all.push_back(f);
    }
    std::cout << "| operation | writes | points tried | points recovered | files lost |\n"
              << "|---|---:|---:|---:|---:|\n";
    for (const Figures& f : all)
        std::cout << "| " << f.row << " | " << f.writes << " | " << f.tried << " | " << f.recovered << " | " << f.lost
                  << " |\n";
    for (const Figures& f : all)
        for (const std::string& line : f.failures) std::cerr << f.row << ": " << line << "\n";
    return failed ? 1 : 0;
}
