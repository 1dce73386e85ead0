// Errors of the simulated machine.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace machine {

// A machine that cannot be used as described: a bad machine.ini, a disk image
// that cannot be opened. The text names the file and line where it can.
class MachineError : public std::runtime_error {
public:
    explicit MachineError(const std::string& what) : std::runtime_error(what) {}
};

// The machine answers device and file requests with the system error numbers
// that NT gives for them, so the Win32 and native layers pass them on as they are.
namespace code {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t write_protect = 19;
inline constexpr std::uint32_t not_ready = 21;
inline constexpr std::uint32_t sector_not_found = 27;
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t read_fault = 30;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t not_supported = 50;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t drive_locked = 108;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t not_locked = 158;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t directory = 267;  // "The directory name is invalid"
inline constexpr std::uint32_t unrecognized_volume = 1005;
}  // namespace code

}  // namespace machine
