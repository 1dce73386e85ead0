// The objects behind native handles. Handles are slot numbers with a reuse
// count (multiples of four, as NT's are), never pointers: a closed handle stays
// invalid after its slot is reused.
#pragma once

#include "ntapi/ntapi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nt::sim {

// The data of a file some handle has open: read whole at the first open,
// written back to the volume when the last handle that changed it closes.
struct FileData {
    std::string path;  // DOS path on the machine's lettered volume ("C:\BOOT.INI")
    std::string key;   // the path in upper case: names one file
    std::vector<std::uint8_t> data;
    std::uint8_t attributes = 0;  // FAT attribute bits
    bool dirty = false;
    bool attributes_dirty = false;
    bool delete_on_close = false;
    bool floppy = false;  // a file of the diskette in drive A: (path "A:\NAME")
};

struct LinkObject {
    std::string name;    // "\??\C:" as opened
    std::string target;  // what it named when opened or made
    char letter = 0;     // a drive-letter link
    bool temporary = false;
};

struct ThreadObject;

struct Object {
    enum class Kind { device, file, keyboard, restart_driver, link, thread } kind = Kind::device;
    ACCESS_MASK access = 0;  // generic rights already mapped to specific ones
    ULONG share = 0;
    bool synchronous = false;
    std::uint64_t position = 0;
    std::uint64_t id = 0;  // unique per open
    // Kind::device: disk N and partition M (0: the whole disk), the byte range
    // it covered when opened.
    int disk = -1;
    int partition = 0;
    std::uint64_t first_sector = 0;
    std::uint64_t sectors = 0;
    std::shared_ptr<FileData> file;
    std::shared_ptr<LinkObject> link;
    std::shared_ptr<ThreadObject> thread;
};

class HandleTable {
public:
    // Null when the table is full.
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

// Generic rights as the file objects map them.
ACCESS_MASK map_generic(ACCESS_MASK access);
bool wants_read(ACCESS_MASK a);
bool wants_write(ACCESS_MASK a);
// NT's sharing rule between an open handle and a new open of the same object.
bool share_conflict(const Object& open, ACCESS_MASK access, ULONG share);

}  // namespace nt::sim
