/*
 * Carries registry hives between a machine's volumes and memory. A HiveId becomes a path below the
 * Windows folder; load_hive reads and parses the file there, and save_hive serialises a hive and
 * writes it back. Both go through the machine's file layer and report failures as a FileStatus
 * whose message names the path.
 */
#include "machine/registry_files.h"

#include "machine/error.h"
#include "machine/machine.h"

#include <chrono>

namespace machine {
namespace {

// Trailing separators go first, so "C:\WINNT" and "C:\WINNT\" give the same folder and a bare
// "C:\" does not double the backslash.
std::string config_dir(std::string_view windows_dir) {
    std::string d(windows_dir);
    while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d + "\\SYSTEM32\\CONFIG\\";
}

std::uint64_t filetime(std::chrono::system_clock::time_point t) {
    // A time before 1970 gives a negative count, but the unsigned arithmetic wraps back into
    // range: -1 microsecond ends up 10 units below the value for 1970.
    auto since_unix = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // FILETIME counts 100 ns units from 1601, 11644473600 s before 1970.
    return static_cast<std::uint64_t>(since_unix) * 10 + 116444736000000000ull;
}

}  // namespace

std::string hive_file_path(std::string_view windows_dir, HiveId id) {
    switch (id) {
        case HiveId::system: return config_dir(windows_dir) + "system";
        case HiveId::software: return config_dir(windows_dir) + "software";
        case HiveId::default_user: return config_dir(windows_dir) + "default";
        case HiveId::user: {
            std::string d(windows_dir);
            while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
            return d + "\\Profiles\\" + kRegistryUser + "\\NTUSER.DAT";
        }
    }
    return {};
}

std::string alternate_system_path(std::string_view windows_dir) { return config_dir(windows_dir) + "system.alt"; }

std::uint32_t registry_code(hive::Errc e) {
    switch (e) {
        case hive::Errc::ok: return code::ok;
        case hive::Errc::not_found: return code::file_not_found;
        // NT refuses to delete a key that has subkeys as "access denied".
        case hive::Errc::not_empty: return code::access_denied;
        case hive::Errc::invalid:
        case hive::Errc::too_large: return code::invalid_parameter;
        case hive::Errc::corrupt: return code::registry_corrupt;
        case hive::Errc::unsupported: return code::not_supported;
        case hive::Errc::io: return code::registry_io_failed;
    }
    return code::gen_failure;
}

FileStatus load_hive(Machine& m, HiveId id, hive::Hive& out) {
    const std::string path = hive_file_path(m.config().system.windows_dir, id);
    std::vector<std::uint8_t> bytes;
    // The path is put in front only where the message lacks it, so it is not named twice.
    if (FileStatus s = m.files().read_file(path, bytes); !s.ok())
        return {s.code, s.message.find(path) != std::string::npos ? s.message : path + ": " + s.message};
    hive::Result<hive::Hive> r = hive::Hive::load(bytes);
    if (!r.ok()) return {registry_code(r.status.code), path + ": " + r.status.message};
    // The caller's hive is replaced only after the file was read and parsed; on failure it stays
    // as it was.
    out = std::move(r.value);
    // Keys changed before the save carry the machine's time, not the host's.
    out.set_time(filetime(m.clock().now()));
    return {};
}

FileStatus save_hive(Machine& m, HiveId id, hive::Hive& h) {
    const std::string& windows_dir = m.config().system.windows_dir;
    const std::vector<std::uint8_t> bytes = h.save();
    const std::string path = hive_file_path(windows_dir, id);
    if (FileStatus s = m.files().write_file(path, bytes); !s.ok()) return {s.code, path + ": " + s.message};
    // The alternate gets the same bytes, and comes second, so a failed main write leaves it
    // untouched.
    if (id == HiveId::system) {
        const std::string alt = alternate_system_path(windows_dir);
        if (FileStatus s = m.files().write_file(alt, bytes); !s.ok()) return {s.code, alt + ": " + s.message};
    }
    return {};
}

}  // namespace machine
