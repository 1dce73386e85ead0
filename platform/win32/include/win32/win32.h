// The subset of the Win32 API that the windowed programs call, served by the
// simulated machine (platform/machine). Our own declarations: only the names,
// values and behaviour the system relies on.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONG = std::uint32_t;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPCSTR = const char*;
using LPSTR = char*;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Access rights, sharing and creation dispositions of CreateFileA.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// File attributes (GetFileAttributesA, SetFileAttributesA) and the failure
// answers of the size and attribute queries.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// SetFilePointerEx origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// System error numbers the engine maps (kxConvertOsErr) or tests for.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DRIVE = 15;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_CRC = 23;
inline constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NET_WRITE_FAULT = 88;
inline constexpr DWORD ERROR_DRIVE_LOCKED = 108;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_CATEGORY = 117;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_BUSY_DRIVE = 142;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;
inline constexpr DWORD ERROR_LOCK_FAILED = 167;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;

// Device control codes.
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
inline constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;

// MEDIA_TYPE values of DISK_GEOMETRY.
inline constexpr DWORD RemovableMedia = 11;
inline constexpr DWORD FixedMedia = 12;

// The 24-byte answer of IOCTL_DISK_GET_DRIVE_GEOMETRY.
struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    DWORD MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

// Drive layout and partition information of the disk driver, NT 4.0's way:
// IOCTL_DISK_GET_DRIVE_LAYOUT on a disk handle answers four entries per
// partition-table sector (the MBR, then each extended boot record in chain
// order), empty slots included; data partitions carry their numbers
// (\Device\HarddiskN\PartitionM), containers and empty slots 0.
// IOCTL_DISK_SET_DRIVE_LAYOUT writes the entries flagged RewritePartition
// into the table sectors the layout gives (and the signature into the MBR);
// partitions whose start and length did not change keep their numbers, new
// ones take the lowest free. IOCTL_DISK_GET_PARTITION_INFO on a volume
// handle describes the partition behind the letter.
inline constexpr DWORD IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C;
inline constexpr DWORD IOCTL_DISK_SET_DRIVE_LAYOUT = 0x0007C010;

using BOOLEAN = std::uint8_t;

struct PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);

struct DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    PARTITION_INFORMATION PartitionEntry[1];  // PartitionCount entries
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

// Devices: "\\.\PhysicalDriveN" (whole disk) and "\\.\X:" (volume). Plain
// paths ("C:\WINNT\boot.ini") name files on the machine's lettered volumes.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD attributes, HANDLE templ);
BOOL CloseHandle(HANDLE h);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytes, LPDWORD done, void* overlapped);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytes, LPDWORD done, void* overlapped);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_pos, DWORD origin);
// A disk handle's writes reach the disk's medium.
BOOL FlushFileBuffers(HANDLE h);
BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, void* overlapped);
// Files on the lettered FAT12/FAT16 volumes ("C:\ARDENTIX\KXDATA.002"),
// case-insensitive as on NT. A file's data are read when it is opened and
// written back to the volume when a handle that changed them is closed.
DWORD GetFileSize(HANDLE h, LPDWORD high);
BOOL SetEndOfFile(HANDLE h);
BOOL DeleteFileA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL GetVersionExA(OSVERSIONINFOA* info);

// DOS devices: the drive letters, links to "\Device\HarddiskN\PartitionM".
// Only raw target paths are defined; a newer definition of a letter covers
// the older ones until it is removed. QueryDosDeviceA answers a letter's
// targets (newest first) or, for a null name, the defined letters, each
// ending in a NUL and the list in a second one; its result is the count of
// characters stored, 0 on failure.
inline constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
inline constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
inline constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;
inline constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x8;
DWORD QueryDosDeviceA(LPCSTR name, LPSTR target, DWORD size);
BOOL DefineDosDeviceA(DWORD flags, LPCSTR name, LPCSTR target);

// GetDriveTypeA of "X:\" (or "X:").
inline constexpr unsigned DRIVE_UNKNOWN = 0;
inline constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
inline constexpr unsigned DRIVE_REMOVABLE = 2;
inline constexpr unsigned DRIVE_FIXED = 3;
inline constexpr unsigned DRIVE_REMOTE = 4;
inline constexpr unsigned DRIVE_CDROM = 5;
inline constexpr unsigned DRIVE_RAMDISK = 6;
unsigned GetDriveTypeA(LPCSTR root);
DWORD GetLastError();
void SetLastError(DWORD code);
// Debugger output: kept in a buffer that tests can read (OutputDebugStringCapture).
void OutputDebugStringA(LPCSTR text);

namespace win32 {
// Everything OutputDebugStringA received since the last call, for tests.
const char* OutputDebugStringCapture(bool clear);
// Drops every open handle and forgets the loaded machine, so the next call
// loads it again from NTSIM_MACHINE (tests switch machines between cases).
void ResetForTests();
// Why the machine could not be loaded (machine.ini, a disk image), or "" when
// it was. Until ResetForTests every call then fails with ERROR_GEN_FAILURE.
const char* MachineLoadError();
}  // namespace win32
