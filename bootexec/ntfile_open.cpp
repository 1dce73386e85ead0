// A DOS path opened on the native interface: the drive letter becomes its NT
// device ("C:\BOOT.INI" -> "\Device\Harddisk0\Partition1\BOOT.INI").
#include <cctype>
#include <cstring>

#include "bootexec/ntfiles.h"
#include "bootexec/ntsystem.h"

namespace {

constexpr u32 kDeviceBytes = 1024;

}  // namespace

nt::NTSTATUS KX_OpenFile(nt::HANDLE* handle, const char* path, u32 access, u32 disposition) {
    *handle = nullptr;
    char letter = path ? static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))) : 0;
    if (letter < 'A' || letter > 'Z' || path[1] != ':') return 1;
    char16_t device[kDeviceBytes / 2];
    UNICODE_STRING target{0, kDeviceBytes, device};
    if (ntGetPhysicalDeviceNameFromDL(letter, &target) != KX_OK) return static_cast<nt::NTSTATUS>(KX_ERR_FILE_CREATE);

    std::size_t rest = std::strlen(path + 2);
    std::size_t units = target.Length / 2 + rest;
    if (units > 0x7FFE) return nt::STATUS_OBJECT_NAME_INVALID;
    auto* name = static_cast<char16_t*>(nt::RtlAllocateHeap(nt::NtCurrentPeb()->ProcessHeap, 0, 2 * units + 2));
    if (!name) return nt::STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(name, device, target.Length);
    for (std::size_t i = 0; i < rest; ++i)
        name[target.Length / 2 + i] = static_cast<char16_t>(static_cast<unsigned char>(path[2 + i]));
    name[units] = 0;
    nt::UNICODE_STRING u{static_cast<nt::USHORT>(2 * units), static_cast<nt::USHORT>(2 * units + 2), name};

    // A handle opened for deletion stays synchronous too: without a position
    // no read or write of the stream layer could work on it.
    nt::ULONG options = nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_WRITE_THROUGH;
    if (access & nt::DELETE) options |= nt::FILE_DELETE_ON_CLOSE;
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtCreateFile(handle, access, &oa, &io, nullptr, nt::FILE_ATTRIBUTE_NORMAL, 0, disposition,
                                       options, nullptr, 0);
    nt::RtlFreeHeap(nt::NtCurrentPeb()->ProcessHeap, 0, name);
    return st;
}

nt::NTSTATUS KX_CloseFile(nt::HANDLE handle) { return nt::NtClose(handle); }
