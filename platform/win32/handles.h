// Handles are slot numbers with a reuse count, never pointers: a closed
// handle stays invalid after its slot is reused.
#pragma once

#include "win32/win32.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

struct VolumeFile;  // files.h
struct ChildProcess;  // process.cpp

struct Object {
    enum class Kind { disk, volume, file, token, link, process, vwin32, kxvxd } kind = Kind::disk;
    int disk = -1;    // PhysicalDriveN
    char letter = 0;  // \\.\X:
    DWORD access = 0;
    DWORD share = 0;
    std::uint64_t position = 0;  // byte offset of the next transfer
    std::uint64_t id = 0;        // unique per open; owns volume locks
    std::shared_ptr<VolumeFile> file;  // Kind::file: the open file's data
    std::string link_target;           // Kind::link: what the link named when opened
    std::shared_ptr<ChildProcess> process;  // Kind::process: the started program
};

class HandleTable {
public:
    // INVALID_HANDLE_VALUE when the table is full.
    HANDLE add(Object obj);
    Object* get(HANDLE h);
    std::optional<Object> remove(HANDLE h);
    void for_each(const std::function<void(const Object&)>& fn) const;
    void clear();

private:
    struct Slot {
        std::optional<Object> obj;
        std::uint16_t reuse = 0;
    };
    std::optional<std::size_t> index_of(HANDLE h) const;

    std::vector<Slot> slots_;
    std::uint64_t next_id_ = 1;
};

}  // namespace win32
