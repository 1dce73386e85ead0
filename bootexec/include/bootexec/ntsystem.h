// Small native functions the boot-time program and the shared engine code
// call by name: drive letters and NT device names, drive-letter links,
// partition information and drive layouts, the Windows and system
// directories, the quarantine of the Windows partition, the lock of the
// program's image, the boot-screen banner, a sleep and the system identifier.
//
// Functions the engine also has in its windowed build keep that build's
// argument types (core/ntlayer.h), so either build's body links.
#pragma once

#include <cstdint>
#include <vector>

#include "core/legalops.h"
#include "core/ntlayer.h"
#include "ntapi/ntapi.h"

// The target of "\??\X:" (drive letters 'A' to 'Z', either case).
KXRESULT ntGetPhysicalDeviceNameFromDL(char letter, UNICODE_STRING* out);
// The same as ANSI text into at least 1024 bytes.
KXRESULT ntGetPhysicalDeviceNameFromDLA(char letter, char* out);
// The first letter C to Z whose device is `name` or begins `name` followed by
// a backslash: 0, else 1.
KXRESULT ntGetDLFromPhysicalDeviceName(const UNICODE_STRING* name, char* letter);
KXRESULT ntGetDLFromPhysicalDeviceNameA(const char* name, char* letter);

// "\??\X:" to "\Device\Harddisk<disk>\Partition<partition>" when the letter
// has no device yet.
KXRESULT ntCreateSymbolicLink(char letter, short disk, u32 partitionNumber);
KXRESULT ntDeleteSymbolicLink(char letter);

// IOCTL_DISK_GET_DRIVE_LAYOUT on an open disk (at least the header and one entry).
KXRESULT ntGetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size);

// The length of the result plus one (also when it does not fit and nothing
// is copied), or 0.
u32 GetWindowsDirectory(char* text, u32 size);
u32 GetSystemDirectory(char* text, u32 size);

KXRESULT ntQuarantineWinDir();

// A loaded segment of the program's image, as the lock of the image walks them.
struct IMAGE_SECTION {
    char name[9];
    std::uintptr_t address;
    std::size_t size;
    bool code;
    bool initialised;
    bool writable;
};

// The segments of this program's own image.
std::vector<IMAGE_SECTION> ntImageSections();
// Locks the given sections (the image's own when none are given).
KXRESULT ntCommitAndLockImage();
KXRESULT ntCommitAndLockSections(const std::vector<IMAGE_SECTION>& sections);

inline constexpr u32 SPLASH_START = 1;
inline constexpr u32 SPLASH_END = 2;
void ntBootDisplaySplashScreen(u32 kind);

void ntSleep(u32 milliseconds);

// 0x20000: the boot-time build runs on Windows NT 4.
u32 osGetVersion();

// With KX_ERR_NT_MISMATCH (986): a letter without a device, or one that cannot be opened.
inline constexpr KXRESULT KX_ERR_BOOT_MODE_UNSUPPORTED = 357;
