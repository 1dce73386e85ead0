// The registry calls of the Win32 subset, over the hive files of the
// machine's Windows installation (machine/registry_files.h). Every call reads
// the hive it needs and writes a change back before it returns.
//
// HKEY_LOCAL_MACHINE holds SYSTEM and SOFTWARE; HKEY_USERS holds .DEFAULT and
// the machine's one user; HKEY_CURRENT_USER is that user's hive and
// HKEY_CLASSES_ROOT is SOFTWARE\Classes. SYSTEM\CurrentControlSet is the
// control set SYSTEM\Select\Current names, chosen when a key is opened.
//
// Results are system error numbers: 2 no such key or value, 5 access denied
// (a write right the caller lacks, a key with subkeys to delete, a key
// to create or delete right below HKEY_LOCAL_MACHINE), 6 not a key handle,
// 87 a bad argument, 234 a buffer too small, 259 no more items, 1009 a
// damaged hive, 1018 a key deleted since it was opened; a hive file that
// cannot be read or written gives the file layer's number (19 read-only disk,
// 108 locked volume, ...).
//
// Not kept: key classes given to RegCreateKeyExA, and volatile keys
// (REG_OPTION_VOLATILE answers ERROR_NOT_SUPPORTED).
#pragma once

#include "win32/win32.h"

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

// Key access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
inline constexpr REGSAM GENERIC_EXECUTE = 0x20000000;
inline constexpr REGSAM GENERIC_ALL = 0x10000000;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// RegCreateKeyExA options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                     REGSAM desired, void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Only a key without subkeys can be deleted; "" deletes the key itself.
LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);
// Texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come and go in the ANSI code
// page; their sizes are those of the ANSI text. A null name is the default value.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// `name_size` in characters: the buffer's on entry, the name's (without its
// NUL) on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR class_name,
                   LPDWORD class_size, PFILETIME last_write);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size);
// Every output may be null. The largest value size is that of the data as
// stored (UTF-16 for texts), which an ANSI text never exceeds. No security
// descriptor size is kept: it is reported as 0.
LONG RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved, LPDWORD subkeys,
                      LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                      LPDWORD max_value_len, LPDWORD security_size, PFILETIME last_write);

namespace win32 {
// Closes every open key (ResetForTests calls it).
void ResetRegistryForTests();
}  // namespace win32
