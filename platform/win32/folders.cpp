/*
 * Answers the directory and program-path calls from the loaded machine's settings, asking the
 * Linux host just for the executable's file name. The exported functions go through with_config,
 * which locks the state, finds the machine and hands its SystemConfig to a lambda that builds the
 * path and copies it out. The two directory calls share copy_out, which writes nothing when the
 * buffer is short, while GetModuleFileNameA truncates.
 */
#include "folders.h"

#include "state.h"
#include "win32/system.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace win32 {
namespace {

// Stopping at three characters keeps the separator of a root: `C:\WINNT\` becomes `C:\WINNT`, but
// `C:\` stays as it is.
std::string without_trailing_slash(std::string s) {
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

std::string executable_name() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string name = ec ? std::string("program") : exe.filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The suffix is tested on the lower-cased copy and added to the original, so a name ending in
    // `.EXE` keeps its case and gains no second suffix.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) name += ".exe";
    return name;
}

// NT's rule for these calls: the length without the NUL when the text fits,
// else the size needed with it and nothing written.
UINT copy_out(const std::string& text, LPSTR buffer, UINT size) {
    // `size` counts the NUL: `C:\WINNT` has 8 characters, so a size of 8 returns 9 and a size of 9
    // copies and returns 8.
    if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

// `f` runs with the mutex held and gets a reference into the machine, so it must not keep that
// reference. Without a machine the result is 0.
template <class F>
UINT with_config(F f) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    machine::Machine* m = machine_of(s);
    if (!m) return 0;
    return f(m->config().system);
}

}  // namespace

std::string windows_directory(const machine::SystemConfig& sys) { return without_trailing_slash(sys.windows_dir); }

std::string system_directory(const machine::SystemConfig& sys) {
    std::string w = windows_directory(sys);
    // A root such as `C:\` still ends in its separator, and adding another would give
    // `C:\\system32`.
    if (w.back() != '\\') w += '\\';
    return w + "system32";
}

std::string program_path(const machine::SystemConfig& sys) {
    std::string d = without_trailing_slash(sys.program_dir);
    if (d.back() != '\\') d += '\\';
    return d + executable_name();
}

}  // namespace win32

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return win32::with_config(
        [&](const machine::SystemConfig& sys) { return win32::copy_out(win32::windows_directory(sys), buffer, size); });
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return win32::with_config(
        [&](const machine::SystemConfig& sys) { return win32::copy_out(win32::system_directory(sys), buffer, size); });
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module) return win32::fail(ERROR_MOD_NOT_FOUND);
    if (!buffer && size) return win32::fail(ERROR_INVALID_PARAMETER);
    return win32::with_config([&](const machine::SystemConfig& sys) -> UINT {
        std::string path = win32::program_path(sys);
        if (size > path.size()) {
            std::memcpy(buffer, path.c_str(), path.size() + 1);
            SetLastError(ERROR_SUCCESS);
            return static_cast<UINT>(path.size());
        }
        // With 20 characters and a size of 10, nine are copied, the tenth byte is the NUL and 10
        // is returned. A size of 0 writes nothing, which is why a null buffer is let through with
        // it.
        if (size > 0) {
            std::memcpy(buffer, path.data(), size - 1);
            buffer[size - 1] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    });
}
