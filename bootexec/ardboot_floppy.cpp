// The exception dump's file on the diskette in drive A:.
#include <cstring>

#include "bootexec/ardboot.h"
#include "bootexec/console.h"
#include "bootexec/ntfiles.h"

namespace {

unsigned Hex(nt::NTSTATUS s) { return static_cast<unsigned>(s); }

// The synchronous open below needs SYNCHRONIZE in the access mask, because the I/O manager waits
// on the file object.
constexpr nt::ACCESS_MASK kReadWriteSync = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;

}  // namespace

// Probes the raw device first, so that a missing diskette leads to a prompt and not to a failed
// file open, then writes the text to fileName. The result is the first failing status, or that of
// the final close.
nt::NTSTATUS WriteToFloppy(const char* fileName, const char* text) {
    nt::UNICODE_STRING name;
    nt::RtlInitUnicodeString(&name, u"\\Device\\Floppy0");
    nt::OBJECT_ATTRIBUTES attributes;
    nt::InitializeObjectAttributes(&attributes, &name, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    nt::HANDLE device = nullptr;
    nt::NTSTATUS st = nt::NtCreateFile(&device, kReadWriteSync, &attributes, &io, nullptr, nt::FILE_ATTRIBUTE_NORMAL,
                                       nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE, nt::FILE_OPEN,
                                       nt::FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!nt::NT_SUCCESS(st)) {
        kxPrintf("\nError %08X openning the floppy device\n", Hex(st));
        return st;
    }
    // Only STATUS_NO_MEDIA_IN_DEVICE repeats the loop, once per key press and without limit. A
    // full geometry leaves it, and another answer closes the device and returns.
    for (;;) {
        nt::DISK_GEOMETRY geometry{};
        io = {};
        st = nt::NtDeviceIoControlFile(device, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                       nullptr, 0, &geometry, sizeof geometry);
        if (nt::NT_SUCCESS(st) && io.Information == sizeof geometry) break;
        if (st == nt::STATUS_NO_MEDIA_IN_DEVICE) {
            kxPrintf("\nInsert a floppy diskette in drive A: and press any key.");
            ntGetAnyKey();
            continue;
        }
        // A short answer is no geometry either.
        if (nt::NT_SUCCESS(st)) st = nt::STATUS_UNSUCCESSFUL;
        kxPrintf("\nError %08X getting drive geometry on floppy device\n", Hex(st));
        nt::NtClose(device);
        return st;
    }
    // The device handle served only to find out whether a diskette is in, so it goes before the
    // file is opened by name.
    nt::NtClose(device);

    nt::HANDLE file = nullptr;
    st = KX_OpenFile(&file, fileName, kReadWriteSync, nt::FILE_OVERWRITE_IF);
    if (!nt::NT_SUCCESS(st)) {
        kxPrintf("\nUnable to open floppy device\n");
        return st;
    }
    nt::ULONG length = static_cast<nt::ULONG>(std::strlen(text));
    io = {};
    st = nt::NtWriteFile(file, nullptr, nullptr, nullptr, &io, text, length, nullptr, nullptr);
    // The close's own status is returned, so a failure there still reaches the caller. A write
    // that succeeds but comes up short falls through and is reported as STATUS_DISK_FULL.
    if (nt::NT_SUCCESS(st) && io.Information >= length) return KX_CloseFile(file);
    if (nt::NT_SUCCESS(st)) st = nt::STATUS_DISK_FULL;
    kxPrintf("\nError %08X writing %d bytes to %s\n", Hex(st), static_cast<int>(length), fileName);
    // The status of this close is dropped so that the write error is what the caller sees.
    KX_CloseFile(file);
    return st;
}
