// What the windowed programs take from "ntdll.dll": the product type, and
// the object manager's symbolic links (\ArcName\multi(0)disk(0)rdisk(R),
// ...partition(M), \DosDevices\X:, \??\X:) that platform/machine resolves.
// The link calls are linked directly; RtlGetNtProductType is looked up.
#pragma once

#include "win32/win32.h"

using NTSTATUS = LONG;
using USHORT = std::uint16_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034u);

struct UNICODE_STRING {
    USHORT Length;  // bytes, without a terminator
    USHORT MaximumLength;
    char16_t* Buffer;
};

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr DWORD SYMBOLIC_LINK_QUERY = 0x1;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};

// Names compare without regard to case, with OBJ_CASE_INSENSITIVE or not.
NTSTATUS NtOpenSymbolicLinkObject(HANDLE* link, DWORD access, OBJECT_ATTRIBUTES* attributes);
// Copies the target into `target` (Length set, no terminator added);
// `length`, when given, receives the bytes the target needs.
NTSTATUS NtQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, ULONG* length);
NTSTATUS NtClose(HANDLE handle);

// RtlGetNtProductType: 1 workstation, 2 domain controller, 3 server.
inline constexpr DWORD NtProductWinNt = 1;
inline constexpr DWORD NtProductLanManNt = 2;
inline constexpr DWORD NtProductServer = 3;
using PRTLGETNTPRODUCTTYPE = BOOLEAN (*)(DWORD* product);
