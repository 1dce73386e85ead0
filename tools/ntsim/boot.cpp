/*
 * Plays one start of a simulated machine: boot_machine loads it, reads the BootExecute lines from
 * its SYSTEM hive and works through them in order. parse_boot_entry splits a line, the image name
 * decides whether it is skipped or run, and run_native starts the host program and waits for it.
 * The list is read once before the first program runs, so a change a program makes to it counts
 * from the next start. Signals reach the running program through gChild and gSignal, which
 * PassingOn shares with its handler; boot_machine looks at gSignal again after the program has
 * ended.
 */
#include "boot.h"
#include "system_hive.h"

#include "hive/hive.h"
#include "machine/config.h"
#include "machine/error.h"
#include "machine/key_script.h"
#include "machine/layout_check.h"
#include "machine/machine.h"
#include "machine/power.h"
#include "machine/registry_files.h"
#include "machine/registry_keys.h"
#include "machine/restart.h"

#include <fcntl.h>
#include <termios.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

extern char** environ;

namespace ntsim {
namespace {

// Ignores case by lowering the first argument alone, so b has to be given in lower case or its
// capitals match nothing.
bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// The program part of an image name: "ardboot" of "\SystemRoot\system32\ARDBOOT.EXE".
std::string image_base(const std::string& image) {
    std::size_t slash = image.find_last_of("\\/");
    std::string base = slash == std::string::npos ? image : image.substr(slash + 1);
    // A name that is just ".exe" is kept, since cutting it would leave nothing. The case stays as
    // written, so the result is compared with same_name.
    if (base.size() > 4 && same_name(base.substr(base.size() - 4), ".exe")) base.resize(base.size() - 4);
    return base;
}

bool executable(const std::filesystem::path& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

struct Entries {
    bool ok = false;
    std::string why;
    std::vector<std::string> lines;
};

Entries boot_execute(machine::Machine& m) {
    Entries e;
    hive::Hive system;
    if (!load_system_hive(m, system, &e.why)) {
        e.why = "the SYSTEM hive of the machine cannot be read: " + e.why;
        return e;
    }
    // From here on a missing control set or value gives an empty list, which still boots; ok =
    // false ends the start.
    e.ok = true;
    std::u16string path = u"CurrentControlSet\\Control\\Session Manager";
    if (!machine::resolve_control_set(system, path).ok()) return e;
    auto value = system.query_value(path, u"BootExecute");
    if (!value.ok()) return e;
    for (const auto& line : hive::multi_sz_from_bytes(value.value.data)) e.lines.push_back(hive::utf8(line));
    return e;
}

// A partition left with the marker type 0x3C by an interrupted change, and
// what its FAT says, for the one line that explains why nothing starts.
std::string hidden_partition(const machine::Machine& m) {
    for (const auto& d : m.disks()) {
        const machine::DiskLayout* l = m.layout(d->number());
        if (!l) continue;
        for (const machine::PartitionEntry& e : l->entries) {
            if (e.type != 0x3C) continue;
            std::string what = "the partition at sector " + std::to_string(e.start) + " of disk " +
                               std::to_string(d->number()) + " carries the marker type 0x3C of an interrupted change";
            std::uint8_t bs[512], fat[512];
            if (d->read_raw(e.start, 1, bs)) {
                // The reserved-sector count is the little-endian word at byte 14, and the first
                // FAT follows those sectors: a start at 63 with 1 reserved sector puts it at 64. A
                // count of zero or a failed read leaves the FAT bytes out of the message.
                std::uint32_t reserved = bs[14] | bs[15] << 8;
                if (reserved && d->read_raw(e.start + reserved, 1, fat)) {
                    char marker[64];
                    std::snprintf(marker, sizeof marker, " (first FAT bytes %02X %02X %02X %02X)", fat[0], fat[1],
                                  fat[2], fat[3]);
                    what += marker;
                }
            }
            return what;
        }
    }
    return "";
}

// A signal that would end the boot while a program of it runs: passed on to
// the program, which ends (after the write it may be in the middle of), and
// waited for, so that none is left behind reading the terminal.
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gSignal = 0;

// Runs as a signal handler, so it does no more than store a flag and call kill, which is allowed
// there. While gChild is 0 the signal is just remembered for started().
void PassOn(int sig) {
    gSignal = sig;
    if (gChild > 0) ::kill(static_cast<pid_t>(gChild), sig);
}

// Lives as long as one program runs. It is made before the spawn, so that a signal arriving during
// the start does not end this process, and its destructor gives back the old handlers and terminal
// modes on each way out of run_native.
class PassingOn {
public:
    PassingOn() {
        struct sigaction a {};
        a.sa_handler = PassOn;
        sigemptyset(&a.sa_mask);
        for (std::size_t i = 0; i < std::size(kPassedOn); ++i) ::sigaction(kPassedOn[i], &a, &old_[i]);
        // The program changes the terminal's modes; a program killed cannot
        // put them back.
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &terminal_) == 0) saved_ = true;
    }
    ~PassingOn() {
        if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &terminal_);
        for (std::size_t i = 0; i < std::size(kPassedOn); ++i) ::sigaction(kPassedOn[i], &old_[i], nullptr);
        gChild = 0;
    }
    void started(pid_t pid) {
        // Set before gSignal is looked at: a signal arriving in between is then sent by the
        // handler. In the other order it could be missed; in this one the program at worst gets it
        // twice.
        gChild = pid;
        // A signal that came while the program was being started.
        if (gSignal) ::kill(pid, gSignal);
    }

private:
    struct sigaction old_[std::size(kPassedOn)] {};
    termios terminal_{};
    bool saved_ = false;
};

// Runs the program on the terminal (its screen and keyboard are this
// process's) with the machine and the key script in its environment.
// Returns the wait status, or -1 with *error when it cannot start.
int run_native(const std::filesystem::path& program, const BootEntry& entry, const std::filesystem::path& folder,
               const std::string* keys, std::string* error) {
    std::vector<std::string> args;
    args.push_back(entry.image);
    args.insert(args.end(), entry.args.begin(), entry.args.end());
    // These pointers lead into the strings of args, so args must not change after this.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        // Inherited values are dropped, so that the program finds this machine's folder and,
        // without a key script, no NTSIM_KEYS at all.
        if (v.rfind("NTSIM_MACHINE=", 0) == 0 || v.rfind("NTSIM_KEYS=", 0) == 0) continue;
        env.emplace_back(v);
    }
    env.push_back("NTSIM_MACHINE=" + folder.string());
    if (keys) env.push_back("NTSIM_KEYS=" + *keys);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    PassingOn passing;
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, so rc goes to
    // strerror.
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        *error = std::strerror(rc);
        return -1;
    }
    passing.started(pid);
    int status = 0;
    // The handlers are set without SA_RESTART, so a signal passed on interrupts the wait with
    // EINTR; the loop then waits on until the program has ended.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            *error = std::strerror(errno);
            return -1;
        }
    return status;
}

}  // namespace

std::optional<BootEntry> parse_boot_entry(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    for (std::string t; in >> t;) tokens.push_back(t);
    // "autocheck autochk *" gives first = 1, the image "autochk" and the argument "*". "autocheck"
    // alone also gives first = 1, but with one token there is no program left.
    std::size_t first = !tokens.empty() && same_name(tokens[0], "autocheck") ? 1 : 0;
    if (first >= tokens.size()) return std::nullopt;
    BootEntry e;
    e.image = tokens[first];
    e.args.assign(tokens.begin() + static_cast<std::ptrdiff_t>(first) + 1, tokens.end());
    return e;
}

std::filesystem::path find_ardboot(const BootOptions& o) {
    if (!o.ardboot.empty()) return o.ardboot;
    if (const char* env = std::getenv("ARDBOOT_BIN"); env && *env) return env;
    std::error_code ec;
    // canonical fails for a bare name that was found through PATH and is not in the current
    // folder; the link in /proc then tells where the program lies.
    std::filesystem::path self = o.self.empty() ? std::filesystem::path() : std::filesystem::canonical(o.self, ec);
    if (self.empty() || ec) self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path beside = ec || self.empty() ? std::filesystem::path() : self.parent_path() / "ardboot";
#ifdef NTSIM_ARDBOOT_BUILT
    // In the build tree the program lies where the build put it.
    if (!executable(beside) && executable(NTSIM_ARDBOOT_BUILT)) return NTSIM_ARDBOOT_BUILT;
#endif
    return beside;
}

std::filesystem::path find_converter(const std::filesystem::path& folder) {
    // Once set, the variable decides alone: the path is returned even if no converter is there,
    // and the caller tests it.
    if (const char* env = std::getenv("NTSIM_PROGRAMS"); env && *env) return std::filesystem::path(env) / "convert";
    std::filesystem::path own = folder / "programs" / "convert";
#ifdef NTSIM_CONVERT_BUILT
    if (!executable(own) && executable(NTSIM_CONVERT_BUILT)) return NTSIM_CONVERT_BUILT;
#endif
    return own;
}

int boot_machine(const BootOptions& o, std::ostream& out, std::ostream& err) {
    std::filesystem::path folder = o.folder.empty() ? machine::machine_folder() : o.folder;
    std::error_code ec;
    folder = std::filesystem::absolute(folder, ec);
    std::unique_ptr<machine::Machine> m;
    try {
        m = machine::Machine::load(folder);
    } catch (const machine::MachineError& e) {
        err << "ntsim: " << e.what() << "\n";
        return 1;
    }
    // The system starts on such disks as well; what it will trip over is said first.
    for (const std::string& p : machine::machine_layout_problems(*m)) err << "ntsim: warning: " << p << "\n";
    std::string keys;
    if (!o.keys.empty()) {
        std::string why;
        // Read before the restart record is cleared and before a program runs, so a bad script
        // ends the start with the restart still pending.
        std::optional<std::string> text = machine::read_key_script(o.keys, &why);
        if (!text) {
            err << "ntsim: the key script " << o.keys.string() << " " << why << "\n";
            return 1;
        }
        keys = std::move(*text);
    }
    // This start is the restart a program asked for.
    if (auto pending = machine::pending_restart(folder)) {
        out << "ntsim: restarting (" << *pending << ")\n";
        // Cleared before the programs run: the check after a program would otherwise take the old
        // request for a new one and end the boot there.
        machine::clear_restart(folder);
    }
    Entries entries = boot_execute(*m);
    if (!entries.ok) {
        // A hidden partition can be why the hive is unreadable, and naming it tells more than the
        // hive's own error, so it goes first.
        std::string hidden = hidden_partition(*m);
        if (!hidden.empty())
            err << "ntsim: the machine cannot start: " << hidden
                << "; the engine's recovery gives it back (ardboot run on this machine)\n";
        else
            err << "ntsim: " << entries.why << "\n";
        return 1;
    }
    if (entries.lines.empty()) out << "ntsim: BootExecute is empty\n";
    for (const std::string& line : entries.lines) {
        std::optional<BootEntry> entry = parse_boot_entry(line);
        if (!entry) continue;
        std::string name = image_base(entry->image);
        if (same_name(name, "autochk")) {
            out << "ntsim: " << line << ": no volume is checked here\n";
            continue;
        }
        const bool converter = same_name(name, "autoconv");
        // Without a converter, autoconv counts as an unknown image and is skipped. ardboot passes
        // here unchecked, and a missing one ends the boot below.
        if (!same_name(name, "ardboot") && !(converter && executable(find_converter(folder)))) {
            // The Session Manager finds no such image and goes on with the boot.
            out << "ntsim: " << line << ": no program " << name << " on this machine; skipped\n";
            continue;
        }
        std::filesystem::path program = converter ? find_converter(folder) : find_ardboot(o);
        if (!executable(program)) {
            err << "ntsim: " << line << ": the boot-time program is not there ("
                << (program.empty() ? std::string("no path") : program.string())
                << "); build the target ardboot, or name it with --ardboot or ARDBOOT_BIN\n";
            return 1;
        }
        out << "ntsim: running " << line << "\n";
        // The program writes to the same terminal or file by itself, so text still buffered here
        // would come out after its output.
        out.flush();
        err.flush();
        std::string why;
        int status = run_native(program, *entry, folder, o.keys.empty() ? nullptr : &keys, &why);
        if (status < 0) {
            err << "ntsim: " << program.string() << " cannot be started: " << why << "\n";
            return 1;
        }
        // Asked before the wait status: a program that caught the signal and exited would
        // otherwise let the boot go on to the next entry.
        if (int sig = gSignal) {
            err << "\nntsim: the boot was stopped by signal " << sig << "; " << name << " "
                << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                        : "ended with status " + std::to_string(WEXITSTATUS(status)))
                << "\n";
            err.flush();
            // Ends as the signal would have ended it.
            std::signal(sig, SIG_DFL);
            std::raise(sig);
            // Reached only when raise returns, as it does with the signal blocked; SIGINT, 2, then
            // gives 130.
            return 128 + sig;
        }
        if (WIFSIGNALED(status)) {
            if (auto cut = machine::power_cut_report(folder))
                err << "\nntsim: the power went off (" << *cut << "); the next `ntsim boot` is the next start\n";
            else
                err << "\nntsim: " << name << " was killed by signal " << WTERMSIG(status) << "\n";
            return 1;
        }
        // The record is left in place here, because the next start announces it and clears it.
        if (auto pending = machine::pending_restart(folder)) {
            out << "\nntsim: " << name << " restarts the machine (" << *pending
                << "); the next `ntsim boot` is the next start\n";
            return 0;
        }
        // The Session Manager does not look at what its programs return.
        if (WEXITSTATUS(status) != 0) out << "\nntsim: " << name << " ended with status " << WEXITSTATUS(status) << "\n";
    }
    out << "ntsim: BootExecute done; Windows starts\n";
    return 0;
}

}  // namespace ntsim
