// machine.ini: the description of a simulated NT machine.
//
//   [system]
//   version = 4.0.1381        ; major.minor.build that the version query reports
//   platform = nt             ; nt | win95 | win98
//   product = server          ; server | workstation
//   service_pack = 3          ; 0 = none
//   admin = 1                 ; 0 | 1: the user is an administrator
//   sessions = 1              ; connected user sessions
//   disk_administrator = 0    ; 0 | 1: the system's disk administrator window is open
//   windows_dir = C:\WINNT    ; its volume can never be locked
//   program_dir = C:\ARDENTIX ; where the programs live
//   clock = real              ; or "YYYY-MM-DD HH:MM:SS" (UTC) with an optional " xN"
//                             ; speed-up: the machine time starts there when the
//                             ; machine is loaded and runs N times faster than real time
//
//   [diskN]                   ; N = 0..31: PhysicalDriveN; gaps allowed
//   path = disks/disk0.img    ; image file or block device; relative to the machine folder;
//                             ; not needed for media = absent
//   media = fixed             ; fixed | removable | absent (removable drive without a disk)
//   geometry = auto           ; or C,H,S; auto = 255 heads, 63 sectors, size / (255*63) cylinders
//   bios = 0x80               ; BIOS drive number (default 0x80 + N)
//   read_only = 0             ; 1: writes fail with "write protect" (19)
//
//   [volumes]
//   busy = D E                ; letters of volumes with open files: their lock fails
//
//   [faults]                  ; sector faults of the disks, applied to device I/O
//   disk0.read.1234 = 23      ; reading sector 1234 of disk0 fails with system error 23
//   disk0.write.100-199 = 29  ; writing any sector 100..199 fails with 29
//   disk1.short.5000 = 1      ; a read or write that reaches sector 5000 stops before it
//                             ; and reports success with fewer bytes
//   disk0.flush.2-3 = 29      ; the second and third flush of disk0 (in one program) fail with 29
//
//   [power]                   ; a power cut at the N-th write (machine/power.h)
//   cut = 57                  ; torn = K, cache = reorder, log = 1 as there
//
// Every section and key is optional except a disk's path; names are case-insensitive.
// ";" starts a comment anywhere on a line. Unknown sections and keys, bad values and
// repeated keys are errors naming the file and line.
#pragma once

#include "machine/faults.h"
#include "machine/power.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace machine {

enum class Platform { nt, win95, win98 };
enum class Product { server, workstation };
enum class Media { fixed, removable, absent };

struct Geometry {
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectors_per_track = 0;
};

struct ClockConfig {
    bool real = true;
    std::int64_t start_unix = 0;  // seconds since 1970-01-01 UTC
    std::uint32_t speed = 1;
};

struct SystemConfig {
    std::uint32_t major = 4;
    std::uint32_t minor = 0;
    std::uint32_t build = 1381;
    Platform platform = Platform::nt;
    Product product = Product::server;
    std::uint32_t service_pack = 3;
    bool admin = true;
    std::uint32_t sessions = 1;
    bool disk_administrator = false;
    std::string windows_dir = "C:\\WINNT";
    std::string program_dir = "C:\\ARDENTIX";
    ClockConfig clock;
};

struct DiskConfig {
    int number = 0;
    std::filesystem::path path;  // resolved against the machine folder; empty when absent
    Media media = Media::fixed;
    bool auto_geometry = true;
    Geometry geometry;  // when not auto
    std::uint8_t bios = 0x80;
    bool read_only = false;
    int line = 0;       // line of the [diskN] header
    int path_line = 0;  // line of the path key (0 when none)
};

struct MachineConfig {
    std::filesystem::path folder;
    std::filesystem::path ini_path;
    SystemConfig system;
    std::vector<DiskConfig> disks;  // in disk-number order
    std::string busy;               // upper-case letters
    FaultMap faults;
    PowerConfig power;

    const DiskConfig* disk(int number) const;
};

// Parses the text of a machine.ini; `ini_path` names it in error messages and
// `folder` resolves relative disk paths. Throws MachineError.
MachineConfig parse_machine_ini(const std::string& text, const std::filesystem::path& ini_path,
                                const std::filesystem::path& folder);

// Reads FOLDER/machine.ini. Throws MachineError.
MachineConfig load_machine_config(const std::filesystem::path& folder);

// The machine folder: $NTSIM_MACHINE, else ./machine.
std::filesystem::path machine_folder();

// The drive letter of a DOS path ("C:\WINNT" gives 'C'), or 0.
char dos_path_letter(const std::string& path);

}  // namespace machine
