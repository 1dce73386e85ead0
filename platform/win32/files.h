// Handles on files of the lettered volumes. The data of an open file live
// here, shared by every handle on the same file, and go back to the volume
// (through the machine's file layer) when a handle that changed them closes.
#pragma once

#include "state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

struct VolumeFile {
    std::string path;  // as opened: where the data go back to
    std::string key;   // letter and components in upper case: names one file
    std::vector<std::uint8_t> data;
    bool dirty = false;
    // Created or truncated at its open without a flush of the disk: the
    // handle's close makes that durable when it writes nothing itself.
    bool unsynced = false;
};

// CreateFileA for a path that names no device. Takes the state lock.
HANDLE open_volume_file(const std::string& path, DWORD access, DWORD share, DWORD disposition);

// The rest are called with the state lock held, on an object of Kind::file.
BOOL transfer_volume_file(Object& o, bool write, void* buffer, DWORD bytes, LPDWORD done);
std::uint64_t volume_file_size(const Object& o);
// After the handle left the table: writes changed data back.
BOOL close_volume_file(machine::Machine& m, Object& o);

}  // namespace win32
