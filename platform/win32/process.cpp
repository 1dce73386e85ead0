/*
 * Runs a program of the simulated Windows system directory as a host process and lets callers wait
 * for it and read its exit code. CreateProcessA turns the application path into a host file,
 * spawns it and puts one shared ChildProcess behind both the process and the thread handle.
 * Waiting and exit code queries look that child up again by handle and go through its reap(), the
 * one place that calls waitpid. The state mutex guards the handle table and the child's own mutex
 * guards its end; lookups release the first before the second is taken, so a long wait does not
 * stall the rest of the layer.
 */
#include "win32/process.h"

#include "folders.h"
#include "state.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace win32 {

struct ChildProcess {
    pid_t pid = -1;
    std::mutex mutex;
    bool ended = false;
    DWORD exit_code = STILL_ACTIVE;

    // Collects the program's end; `block` waits for it. Call with mutex held.
    bool reap(bool block) {
        // The host gives out a child's status just once, so later calls answer from the stored
        // result.
        if (ended) return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        // With WNOHANG a running program gives 0; a waitpid error gives -1. Neither changes the
        // stored state.
        if (r != pid) return false;
        ended = true;
        // A normal exit(3) gives 3, and the host keeps only the low eight bits; an end by signal 9
        // gives 128 + 9 = 137.
        if (WIFEXITED(status)) exit_code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) exit_code = 128 + static_cast<DWORD>(WTERMSIG(status));
        return true;
    }

    // Collects a program that has already ended, without blocking whoever drops the last
    // reference.
    ~ChildProcess() {
        std::lock_guard lock(mutex);
        reap(false);
    }
};

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The host program of an application path in the system directory, or "".
std::string host_program(const machine::Machine& m, const std::string& application) {
    // The trailing backslash makes the prefix match end at a folder boundary, so a sibling whose
    // name merely starts like the system directory does not match.
    std::string dir = lower(system_directory(m.config().system)) + "\\";
    std::string app = lower(application);
    for (char& c : app)
        if (c == '/') c = '\\';
    if (app.compare(0, dir.size(), dir) != 0) return {};
    std::string name = app.substr(dir.size());
    // With a system directory of C:\WINNT\system32, C:/WINNT/System32/Cmd.exe ends up as "cmd". A
    // bare ".exe" keeps its name, as cutting it would leave nothing.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    // Only a plain name directly in the directory passes, so the lookup below cannot climb out of
    // the programs folder.
    if (name.empty() || name.find('\\') != std::string::npos || name == "." || name == "..") return {};
    const char* env = std::getenv("NTSIM_PROGRAMS");
    // A non-empty NTSIM_PROGRAMS takes the place of the machine's own programs folder.
    std::filesystem::path folder = env && *env ? std::filesystem::path(env) : m.folder() / "programs";
    std::filesystem::path host = folder / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host, ec) || ::access(host.c_str(), X_OK) != 0) return {};
    return host.string();
}

DWORD spawn_error(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_GEN_FAILURE;
    }
}

// Hands out shared ownership, so the child outlives a handle that another thread closes during a
// wait. Sets the last error itself when it returns null.
std::shared_ptr<ChildProcess> child_of(HANDLE h) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Object* o = s.handles.get(h);
    if (!o || o->kind != Object::Kind::process || !o->process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o->process;
}

}  // namespace

// Quotes group blanks and are dropped; a backslash is an ordinary character. The line a "b c"d ""
// gives three words: a, b cd and an empty one. An unclosed quote runs to the end of the line.
std::vector<std::string> split_command_line(const char* line) {
    std::vector<std::string> args;
    if (!line) return args;
    std::string current;
    bool in_word = false, quoted = false;
    for (const char* p = line; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            // A quote alone starts a word, which is how "" becomes an empty argument.
            in_word = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (in_word) args.push_back(current);
            current.clear();
            in_word = false;
        } else {
            current += *p;
            in_word = true;
        }
    }
    if (in_word) args.push_back(current);
    return args;
}

}  // namespace win32

// The unnamed parameters are not read: the child gets this process's environment, working
// directory and inheritable descriptors whatever the caller passes there.
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, void*, void*, BOOL, DWORD, LPVOID, LPCSTR, STARTUPINFOA*,
                    PROCESS_INFORMATION* info) {
    if (!info || (!application && !command_line)) return win32::fail(ERROR_INVALID_PARAMETER);
    *info = {};
    // Without an application name the command line's first word names it,
    // by its full path: there is no search of a path here.
    std::string first;
    if (!application) {
        std::vector<std::string> words = win32::split_command_line(command_line);
        if (words.empty()) return win32::fail(ERROR_INVALID_PARAMETER);
        first = words[0];
        // Points into `first`, which is declared outside this block so that the text lives as long
        // as the pointer.
        application = first.c_str();
    }
    win32::State& s = win32::state();
    std::unique_lock lock(s.mutex);
    machine::Machine* m = win32::machine_of(s);
    if (!m) return FALSE;
    std::string host = win32::host_program(*m, application);
    if (host.empty()) return win32::fail(ERROR_FILE_NOT_FOUND);

    std::vector<std::string> args = win32::split_command_line(command_line ? command_line : application);
    // A command line of blanks alone still gives the program an argv[0].
    if (args.empty()) args.push_back(application);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change until the spawn is
    // done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Absolute, so that the child finds the same machine even after changing its working
    // directory.
    std::string machine_var = "NTSIM_MACHINE=" + std::filesystem::absolute(m->folder()).string();
    std::vector<char*> envp;
    // An inherited NTSIM_MACHINE is left out, so the entry added below is the only one.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "NTSIM_MACHINE=", 14) != 0) envp.push_back(*e);
    envp.push_back(machine_var.data());
    envp.push_back(nullptr);

    auto child = std::make_shared<win32::ChildProcess>();
    // posix_spawn returns the error number itself; errno is not consulted.
    int e = ::posix_spawn(&child->pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (e != 0) {
        // No program exists, so the destructor must not wait: a pid of -1 would make waitpid
        // collect any child of this process.
        child->ended = true;
        return win32::fail(win32::spawn_error(e));
    }
    win32::Object obj;
    obj.kind = win32::Object::Kind::process;
    obj.process = child;
    HANDLE process = s.handles.add(obj);
    HANDLE thread = s.handles.add(obj);
    if (process == INVALID_HANDLE_VALUE || thread == INVALID_HANDLE_VALUE) {
        if (process != INVALID_HANDLE_VALUE) s.handles.remove(process);
        // The program is already running and the wait for its end has no limit, so the state mutex
        // is released first.
        lock.unlock();
        std::lock_guard cl(child->mutex);
        child->reap(true);
        return win32::fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    info->hProcess = process;
    info->hThread = thread;
    info->dwProcessId = static_cast<DWORD>(child->pid);
    info->dwThreadId = static_cast<DWORD>(child->pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// A finite wait polls every 5 ms. The child is tried before the clock, so 0 ms still reports a
// program that has ended, and a wait of 12 ms may run on to about 15.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    std::shared_ptr<win32::ChildProcess> child = win32::child_of(h);
    if (!child) return WAIT_FAILED;
    std::lock_guard lock(child->mutex);
    if (milliseconds == INFINITE) {
        // A blocking reap comes back false only when waitpid itself failed.
        if (!child->reap(true)) {
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
        }
        return WAIT_OBJECT_0;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!child->reap(false)) {
        if (std::chrono::steady_clock::now() >= until) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD exit_code) {
    if (!exit_code) return win32::fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<win32::ChildProcess> child = win32::child_of(h);
    if (!child) return FALSE;
    std::lock_guard lock(child->mutex);
    // Picks up an end nobody has waited for yet; while the program runs, the code stays
    // STILL_ACTIVE.
    child->reap(false);
    *exit_code = child->exit_code;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
