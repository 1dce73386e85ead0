/*
 * Keeps top-level windows in a table file in the machine's state folder, so that separate
 * processes can find one another's windows. A window's handle is its owner's process id shifted
 * left by one, and entries of ended processes are ignored by searches and dropped at the next
 * rewrite. Reading and rewriting the table happen under a file lock, taken after the state lock
 * has been released. Calls that would move or activate a window are written to a log instead,
 * which tests can read back.
 */
#include "win32/user.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "state.h"

namespace win32 {
namespace {

// One line of the table: class, title and owning process, separated by tabs.
struct Entry {
    std::string cls, title;
    long pid = 0;
};

// The disk administrator of machine.ini has this handle.
constexpr std::uintptr_t kDiskAdministrator = 1;

// Empty when no machine is loaded; callers take that as having no window table.
std::filesystem::path StateDir() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    return m ? m->folder() / "state" : std::filesystem::path();
}

bool DiskAdministratorOpen() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    return m && m->config().system.disk_administrator;
}

// Held while the table is read or rewritten.
class TableLock {
public:
    // Makes the folder first, since the lock file cannot be created without it. Two of these in
    // one thread would block for good, because flock treats separate opens as separate owners.
    explicit TableLock(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A file of its own, because WriteTable replaces the table by renaming and a lock on the
        // old file would not hold for the new one.
        fd_ = ::open((dir / "windows.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~TableLock() {
        // Closing the descriptor also releases the lock.
        if (fd_ >= 0) ::close(fd_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    int fd_ = -1;
};

// Signal 0 tests for existence without sending anything, and EPERM means the process exists under
// another user. Zero and negative ids are kept out because kill would address process groups with
// them.
bool Alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// A missing file gives an empty table, and lines with missing fields or an unreadable number are
// skipped.
std::vector<Entry> ReadTable(const std::filesystem::path& dir) {
    std::vector<Entry> out;
    std::ifstream in(dir / "windows");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Entry e;
        std::string pid;
        if (!std::getline(fields, e.cls, '\t') || !std::getline(fields, e.title, '\t') || !std::getline(fields, pid)) continue;
        try {
            e.pid = std::stol(pid);
        } catch (...) {
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// Call with the table lock held, as the temporary name is fixed. The rename swaps in the complete
// table in one step.
void WriteTable(const std::filesystem::path& dir, const std::vector<Entry>& entries) {
    std::ofstream out(dir / "windows.new", std::ios::trunc);
    for (const Entry& e : entries) out << e.cls << '\t' << e.title << '\t' << e.pid << '\n';
    // Flushes the text to the file before it takes the table's name.
    out.close();
    std::error_code ec;
    std::filesystem::rename(dir / "windows.new", dir / "windows", ec);
}

// Takes the table lock itself, so it must not be called while one is held.
void Record(const std::string& line) {
    std::filesystem::path dir = StateDir();
    if (dir.empty()) return;
    TableLock lock(dir);
    std::ofstream(dir / "window-calls", std::ios::app) << line << '\n';
}

HWND ToHandle(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

}  // namespace

// Registering the same class again from this process replaces its entry, which moves to the end of
// the table.
HWND RegisterTopWindow(const std::string& className, const std::string& title) {
    std::filesystem::path dir = StateDir();
    if (dir.empty()) return nullptr;
    TableLock lock(dir);
    std::vector<Entry> entries;
    for (const Entry& e : ReadTable(dir))
        if (Alive(e.pid) && !(e.pid == ::getpid() && e.cls == className)) entries.push_back(e);
    entries.push_back({className, title, static_cast<long>(::getpid())});
    WriteTable(dir, entries);
    // Process 1234 gets handle 2468. Such handles are even and so never equal kDiskAdministrator.
    return ToHandle(static_cast<std::uintptr_t>(::getpid()) << 1);
}

// Removes every entry of the handle's process, whatever its class, since its windows share one
// handle.
void UnregisterTopWindow(HWND window) {
    std::filesystem::path dir = StateDir();
    if (dir.empty() || !window) return;
    const long pid = static_cast<long>(reinterpret_cast<std::uintptr_t>(window) >> 1);
    TableLock lock(dir);
    std::vector<Entry> entries;
    for (const Entry& e : ReadTable(dir))
        if (Alive(e.pid) && e.pid != pid) entries.push_back(e);
    WriteTable(dir, entries);
}

std::vector<std::string> RecordedWindowCalls() {
    std::vector<std::string> out;
    std::filesystem::path dir = StateDir();
    if (dir.empty()) return out;
    std::ifstream in(dir / "window-calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace win32

// A null class or title matches anything; given ones must match exactly, including case. The first
// live match in table order wins.
HWND FindWindowA(LPCSTR className, LPCSTR title) {
    auto matches = [&](const std::string& cls, const std::string& t) {
        return (!className || cls == className) && (!title || t == title);
    };
    // This window has no line in the table; the configuration alone decides whether it exists.
    if (win32::DiskAdministratorOpen() && matches("fdFrame", "Disk Administrator"))
        return win32::ToHandle(win32::kDiskAdministrator);
    std::filesystem::path dir = win32::StateDir();
    if (dir.empty()) return nullptr;
    win32::TableLock lock(dir);
    for (const win32::Entry& e : win32::ReadTable(dir))
        if (win32::Alive(e.pid) && matches(e.cls, e.title))
            return win32::ToHandle(static_cast<std::uintptr_t>(e.pid) << 1);
    return nullptr;
}

// Nothing moves: the process id, the insertion point and the flags are logged, while position and
// size are ignored.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (!window) return win32::fail(ERROR_INVALID_PARAMETER);
    std::ostringstream line;
    // The process id goes out before std::hex, so it stays decimal and just the flags are
    // hexadecimal.
    line << "SetWindowPos " << (reinterpret_cast<std::uintptr_t>(window) >> 1) << ' '
         << (insertAfter == HWND_TOP ? "HWND_TOP" : "other") << " 0x" << std::hex << flags;
    win32::Record(line.str());
    return TRUE;
}

HWND SetActiveWindow(HWND window) {
    if (!window) return nullptr;
    win32::Record("SetActiveWindow " + std::to_string(reinterpret_cast<std::uintptr_t>(window) >> 1));
    // Null even after a recorded call, so the result tells a caller nothing about success.
    return nullptr;
}

NET_API_STATUS NetSessionEnum(char16_t*, char16_t*, char16_t*, DWORD, LPBYTE* buffer, DWORD, LPDWORD entriesRead,
                              LPDWORD totalEntries, LPDWORD) {
    if (buffer) *buffer = nullptr;
    if (entriesRead) *entriesRead = 0;
    win32::State& s = win32::state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return ERROR_INVALID_PARAMETER;
    // Just the total is reported; no session entries are returned, and entriesRead stays 0.
    if (totalEntries) *totalEntries = m->config().system.sessions;
    return NERR_Success;
}
