// The registry of the machine's Windows installation: NT 4.0 hive files inside
// the Windows volume, reached through the volume file layer. Nothing is cached:
// a caller loads a hive, changes it and saves it at once, so a direct edit of a
// hive file (the boot-time program patches it) is never undone by a later write.
//
//   HKLM\SYSTEM     <windows_dir>\SYSTEM32\CONFIG\system (and system.alt, kept identical)
//   HKLM\SOFTWARE   <windows_dir>\SYSTEM32\CONFIG\software
//   HKU\.DEFAULT    <windows_dir>\SYSTEM32\CONFIG\default
//   HKCU            <windows_dir>\Profiles\Administrator\NTUSER.DAT, which is
//                   also HKU\<kRegistryUserSid>: the one user of the machine
#pragma once

#include "hive/hive.h"
#include "machine/volume_files.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

class Machine;

enum class HiveId { system, software, default_user, user };

inline constexpr const char* kRegistryUser = "Administrator";
// The built-in administrator (RID 500) of a machine domain.
inline constexpr const char* kRegistryUserSid = "S-1-5-21-1004336348-1177238915-682003330-500";

// Registry failures in the system's numbers, beside those of machine/error.h.
namespace code {
inline constexpr std::uint32_t registry_corrupt = 1009;    // ERROR_BADDB
inline constexpr std::uint32_t registry_io_failed = 1016;  // ERROR_REGISTRY_IO_FAILED
inline constexpr std::uint32_t key_deleted = 1018;         // ERROR_KEY_DELETED
}  // namespace code

// The DOS path of a hive file, below the Windows directory ("C:\WINNT").
std::string hive_file_path(std::string_view windows_dir, HiveId id);
// SYSTEM's alternate, "...\CONFIG\system.alt".
std::string alternate_system_path(std::string_view windows_dir);

// Reads and parses a hive file. A file the volume layer cannot read gives its
// code (2 missing, 3 no such folder or volume, ...); bytes that are no hive
// give registry_corrupt, a structure the hive module does not read not_supported.
FileStatus load_hive(Machine& m, HiveId id, hive::Hive& out);
// Writes the hive whole, stamped with the machine clock; SYSTEM goes to
// system.alt as well. A refused write (read-only disk 19, locked volume 108,
// read-only file 5) gives the volume layer's code.
FileStatus save_hive(Machine& m, HiveId id, hive::Hive& h);

// The system's number for a hive module failure.
std::uint32_t registry_code(hive::Errc e);

}  // namespace machine
