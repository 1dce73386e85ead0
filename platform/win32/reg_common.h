// What every registry call shares: the lock and the machine, the key table,
// reading the hive behind a key, and handing results out in the callers'
// buffers.
#pragma once

#include "hive/hive.h"
#include "machine/registry_keys.h"
#include "reg_handles.h"
#include "state.h"
#include "win32/registry.h"

#include <mutex>
#include <string>
#include <vector>

namespace win32 {

// One registry call: holds the Win32 layer's lock throughout.
class RegCall {
public:
    RegCall();
    RegCall(const RegCall&) = delete;
    RegCall& operator=(const RegCall&) = delete;

    // ERROR_GEN_FAILURE when the machine cannot be loaded.
    LONG status() const { return machine_ ? ERROR_SUCCESS : static_cast<LONG>(ERROR_GEN_FAILURE); }
    machine::Machine& machine() { return *machine_; }
    bool admin() const { return machine_->config().system.admin; }
    KeyTable& keys();
    // The open key or predefined root behind a handle; null for anything else.
    const OpenKey* key(HKEY h);

private:
    std::lock_guard<std::mutex> lock_;
    machine::Machine* machine_ = nullptr;
};

// Reads the hive behind an open key (nothing for a root above its hives) and
// checks that the key is still there: 1018 when it was deleted, 2 when a
// predefined key's hive lacks it.
LONG read_key(machine::Machine& m, const OpenKey& k, hive::Hive& h);

// `base` followed by `sub`, with its hive read into `h` (when it has one) and
// CurrentControlSet resolved. The key itself may not exist.
LONG locate(machine::Machine& m, const OpenKey& base, std::u16string_view sub, hive::Hive& h,
            machine::KeyLocation& out);

// The subkeys of a key in enumeration order. Below SYSTEM's root this
// includes CurrentControlSet, as NT lists its link there.
std::vector<std::u16string> list_subkeys(const machine::KeyLocation& where, const hive::Hive& h);

LONG code_of(const machine::FileStatus& s);
LONG code_of(const hive::Status& s);

bool is_text_type(DWORD type);
// Stored data as the A functions give it, and back: texts between UTF-16 and
// the ANSI code page, other types unchanged.
std::vector<std::uint8_t> data_to_ansi(DWORD type, const std::vector<std::uint8_t>& stored);
std::vector<std::uint8_t> data_from_ansi(DWORD type, const BYTE* data, DWORD size);

// Data into a caller's buffer: with no buffer only the size, with one too
// small ERROR_MORE_DATA and the size needed.
LONG copy_data(const std::vector<std::uint8_t>& d, LPBYTE out, LPDWORD size);
// A name into a buffer of `*chars` characters, NUL included; `*chars` is then
// the name's length. ERROR_MORE_DATA when it does not fit.
LONG copy_name(const std::string& name, LPSTR out, LPDWORD chars);

void put_filetime(std::uint64_t t, PFILETIME out);

}  // namespace win32
