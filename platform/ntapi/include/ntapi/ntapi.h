// The NT native interface (ntdll) as the boot-time program calls it, over the
// simulated machine: files and devices, the object namespace's symbolic
// links, the registry through the Rtl query and write calls, the boot screen
// and the keyboard class device, threads, time, memory and system figures.
// Our own declarations with the values NT 4.0 gives them; everything lives in
// namespace nt so a program may also link the Win32 stand-in.
//
// The namespace is built when the machine is first used, as a boot builds it:
//   \Device\HarddiskN\Partition0   disk N whole; PartitionM its partition M,
//                                  numbered as NT 4.0's disk driver numbers them
//   \??\X:, \DosDevices\X:         drive letters from the partition tables, with
//                                  those of the NT disk registry (SYSTEM\DISK
//                                  "Information") taking precedence
//   \ArcName\multi(0)disk(0)rdisk(R)[partition(M)]   by the disks' BIOS numbers
//   \SystemRoot                    the Windows directory's partition device and path
//   \Device\KeyboardClass0         the keyboard: a script of timed keys
//                                  (NTSIM_KEYS, else the machine's state/keys), else the terminal
//   \Device\KXNTDRV                the restart driver: the machine's restart request
// Files are reached below a partition device ("\??\C:\BOOT.INI") on the
// volumes the machine's file layer serves (FAT12 and FAT16 through mtools).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nt {

using NTSTATUS = std::int32_t;
using BOOLEAN = std::uint8_t;
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using CSHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using ACCESS_MASK = ULONG;
using HANDLE = void*;
using PVOID = void*;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// ---- status values -------------------------------------------------------

constexpr NTSTATUS status(std::uint32_t v) { return static_cast<NTSTATUS>(v); }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = status(0x80000005u);
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = status(0x8000001Au);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = status(0xC0000001u);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = status(0xC0000002u);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = status(0xC0000003u);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = status(0xC0000004u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = status(0xC0000008u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = status(0xC000000Du);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = status(0xC000000Eu);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = status(0xC0000010u);
inline constexpr NTSTATUS STATUS_END_OF_FILE = status(0xC0000011u);
inline constexpr NTSTATUS STATUS_NO_MEDIA_IN_DEVICE = status(0xC0000013u);
inline constexpr NTSTATUS STATUS_NONEXISTENT_SECTOR = status(0xC0000015u);
inline constexpr NTSTATUS STATUS_NO_MEMORY = status(0xC0000017u);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = status(0xC0000022u);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = status(0xC0000023u);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = status(0xC0000024u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = status(0xC0000033u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = status(0xC0000034u);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = status(0xC0000035u);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = status(0xC000003Au);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = status(0xC0000043u);
inline constexpr NTSTATUS STATUS_THREAD_IS_TERMINATING = status(0xC000004Bu);
inline constexpr NTSTATUS STATUS_DISK_FULL = status(0xC000007Fu);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = status(0xC000009Au);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = status(0xC000009Cu);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = status(0xC00000A2u);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = status(0xC00000A3u);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = status(0xC00000BAu);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = status(0xC00000BBu);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = status(0xC0000121u);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = status(0xC000014Fu);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = status(0xC0000185u);

// Success and informational statuses have the top bit clear, warnings are
// 0x8xxxxxxx, errors 0xCxxxxxxx.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }
constexpr bool NT_ERROR(NTSTATUS s) { return (static_cast<std::uint32_t>(s) >> 30) == 3; }

// ---- strings and object attributes ---------------------------------------

// Lengths in bytes, without a terminator.
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    char16_t* Buffer;
};

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    char* Buffer;
};

inline constexpr ULONG OBJ_INHERIT = 0x2;
inline constexpr ULONG OBJ_PERMANENT = 0x10;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};

inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* p, UNICODE_STRING* name, ULONG attributes, HANDLE root,
                                       PVOID security) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = root;
    p->ObjectName = name;
    p->Attributes = attributes;
    p->SecurityDescriptor = security;
    p->SecurityQualityOfService = nullptr;
}

void RtlInitUnicodeString(UNICODE_STRING* dst, const char16_t* src);
void RtlInitAnsiString(ANSI_STRING* dst, const char* src);
// With allocate, the buffer comes from the process heap and is freed with
// RtlFreeUnicodeString / RtlFreeAnsiString. Characters are code page 1252's;
// one the code page lacks becomes '?'.
NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dst, const ANSI_STRING* src, BOOLEAN allocate);
NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dst, const UNICODE_STRING* src, BOOLEAN allocate);
void RtlFreeUnicodeString(UNICODE_STRING* s);
void RtlFreeAnsiString(ANSI_STRING* s);

// ---- files and devices -----------------------------------------------------

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};

// Access rights.
inline constexpr ACCESS_MASK FILE_READ_DATA = 0x1;
inline constexpr ACCESS_MASK FILE_WRITE_DATA = 0x2;
inline constexpr ACCESS_MASK FILE_APPEND_DATA = 0x4;
inline constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x80;
inline constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x100;
inline constexpr ACCESS_MASK DELETE = 0x10000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x100000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;

inline constexpr ULONG FILE_SHARE_READ = 0x1;
inline constexpr ULONG FILE_SHARE_WRITE = 0x2;
inline constexpr ULONG FILE_SHARE_DELETE = 0x4;

inline constexpr ULONG FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr ULONG FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr ULONG FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr ULONG FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr ULONG FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr ULONG FILE_ATTRIBUTE_NORMAL = 0x80;

// Create dispositions.
inline constexpr ULONG FILE_SUPERSEDE = 0;
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_OVERWRITE = 4;
inline constexpr ULONG FILE_OVERWRITE_IF = 5;

// What IO_STATUS_BLOCK.Information says after a create.
inline constexpr ULONG_PTR FILE_SUPERSEDED = 0;
inline constexpr ULONG_PTR FILE_OPENED = 1;
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OVERWRITTEN = 3;

// Create options.
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x1;
inline constexpr ULONG FILE_WRITE_THROUGH = 0x2;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x10;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr ULONG FILE_DELETE_ON_CLOSE = 0x1000;

// Only synchronous handles keep a position; a transfer on another handle
// must give its byte offset. Device transfers are whole 512-byte sectors.
NTSTATUS NtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                      LARGE_INTEGER* allocation_size, ULONG file_attributes, ULONG share, ULONG disposition,
                      ULONG options, PVOID ea_buffer, ULONG ea_length);
NTSTATUS NtOpenFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, IO_STATUS_BLOCK* io,
                    ULONG share, ULONG options);
// Events and APC routines are not served (every transfer completes in the call).
NTSTATUS NtReadFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context, IO_STATUS_BLOCK* io,
                    PVOID buffer, ULONG length, LARGE_INTEGER* byte_offset, ULONG* key);
NTSTATUS NtWriteFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context, IO_STATUS_BLOCK* io,
                     const void* buffer, ULONG length, LARGE_INTEGER* byte_offset, ULONG* key);
// What was written through a device handle reaches the disk's medium.
NTSTATUS NtFlushBuffersFile(HANDLE file, IO_STATUS_BLOCK* io);
// Closing the last handle of a changed file writes it back to its volume;
// the status tells whether that worked.
NTSTATUS NtClose(HANDLE handle);
inline NTSTATUS ZwClose(HANDLE handle) { return NtClose(handle); }

enum FILE_INFORMATION_CLASS : ULONG {
    FileBasicInformation = 4,
    FileStandardInformation = 5,
    FileDispositionInformation = 13,
    FilePositionInformation = 14,
    FileEndOfFileInformation = 20,
};

struct FILE_BASIC_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
};
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40);

struct FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    BOOLEAN DeletePending;
    BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);

struct FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
};

struct FILE_END_OF_FILE_INFORMATION {
    LARGE_INTEGER EndOfFile;
};

struct FILE_DISPOSITION_INFORMATION {
    BOOLEAN DeleteFile;
};

NTSTATUS NtQueryInformationFile(HANDLE file, IO_STATUS_BLOCK* io, PVOID info, ULONG length,
                                FILE_INFORMATION_CLASS info_class);
NTSTATUS NtSetInformationFile(HANDLE file, IO_STATUS_BLOCK* io, const void* info, ULONG length,
                              FILE_INFORMATION_CLASS info_class);
inline NTSTATUS ZwQueryInformationFile(HANDLE file, IO_STATUS_BLOCK* io, PVOID info, ULONG length,
                                       FILE_INFORMATION_CLASS info_class) {
    return NtQueryInformationFile(file, io, info, length, info_class);
}
inline NTSTATUS ZwSetInformationFile(HANDLE file, IO_STATUS_BLOCK* io, const void* info, ULONG length,
                                     FILE_INFORMATION_CLASS info_class) {
    return NtSetInformationFile(file, io, info, length, info_class);
}

// Device controls.
inline constexpr ULONG IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;
inline constexpr ULONG IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
inline constexpr ULONG IOCTL_DISK_GET_DRIVE_LAYOUT = 0x0007400C;
// The restart driver's one request: the machine restarts and the call never returns.
inline constexpr ULONG IOCTL_KXNTDRV_RESTART = 0xFFFF3FFC;

enum MEDIA_TYPE : ULONG { Unknown = 0, RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    ULONG TracksPerCylinder;
    ULONG SectorsPerTrack;
    ULONG BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    ULONG HiddenSectors;
    ULONG PartitionNumber;
    UCHAR PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);

// A header of 8 bytes, then PartitionCount entries: the four slots of the
// MBR and of each extended boot record in chain order.
struct DRIVE_LAYOUT_INFORMATION {
    ULONG PartitionCount;
    ULONG Signature;
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

NTSTATUS NtDeviceIoControlFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context, IO_STATUS_BLOCK* io,
                               ULONG code, PVOID input, ULONG input_length, PVOID output, ULONG output_length);

// ---- keyboard ---------------------------------------------------------------

inline constexpr USHORT KEY_MAKE = 0;
inline constexpr USHORT KEY_BREAK = 1;
inline constexpr USHORT KEY_E0 = 2;

// What a read of \Device\KeyboardClass0 returns, one record per key event.
struct KEYBOARD_INPUT_DATA {
    USHORT UnitId;
    USHORT MakeCode;
    USHORT Flags;
    USHORT Reserved;
    ULONG ExtraInformation;
};
static_assert(sizeof(KEYBOARD_INPUT_DATA) == 12);

// ---- symbolic links -----------------------------------------------------------

inline constexpr ACCESS_MASK SYMBOLIC_LINK_QUERY = 0x1;
inline constexpr ACCESS_MASK SYMBOLIC_LINK_ALL_ACCESS = 0xF0001;

NTSTATUS NtOpenSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
// Copies the target (with a terminator when it fits); `returned`, when given,
// receives the bytes the target needs.
NTSTATUS NtQuerySymbolicLinkObject(HANDLE link, UNICODE_STRING* target, ULONG* returned);
// Only drive-letter links ("\??\X:", "\DosDevices\X:") can be made. Without
// OBJ_PERMANENT the link goes when its last handle closes.
NTSTATUS NtCreateSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                    UNICODE_STRING* target);
// The object goes when its last handle closes.
NTSTATUS NtMakeTemporaryObject(HANDLE handle);
inline NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    return NtOpenSymbolicLinkObject(link, access, attributes);
}
inline NTSTATUS ZwCreateSymbolicLinkObject(HANDLE* link, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                           UNICODE_STRING* target) {
    return NtCreateSymbolicLinkObject(link, access, attributes, target);
}
inline NTSTATUS ZwMakeTemporaryObject(HANDLE handle) { return NtMakeTemporaryObject(handle); }

// ---- registry ---------------------------------------------------------------

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_MULTI_SZ = 7;

// Where a registry path starts: an absolute path ("\Registry\Machine\SYSTEM\DISK"),
// or below the current control set's Control or Services key.
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
inline constexpr ULONG RTL_REGISTRY_SERVICES = 1;
inline constexpr ULONG RTL_REGISTRY_CONTROL = 2;
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

inline constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x1;
inline constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x2;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x4;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x8;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x10;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x20;
inline constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x40;

// The value's data are valid during the call only; the length counts the
// terminators of string values.
using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(const char16_t* value_name, ULONG value_type, PVOID value_data,
                                                 ULONG value_length, PVOID context, PVOID entry_context);

struct RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    const char16_t* Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
};

// Each entry up to one with neither routine nor name: a named value, or with
// no name every value of the key. A REG_MULTI_SZ goes to the routine string
// by string unless NOEXPAND asks for it whole. Nothing is kept between calls:
// each reads the hive file, and a write commits it at once.
// Served: routines; DIRECT for REG_DWORD and string values (into a
// UNICODE_STRING); no SUBKEY, TOPKEY or DELETE (STATUS_NOT_SUPPORTED).
NTSTATUS RtlQueryRegistryValues(ULONG relative_to, const char16_t* path, RTL_QUERY_REGISTRY_TABLE* table,
                                PVOID context, PVOID environment);
// Creates the key when it is missing.
NTSTATUS RtlWriteRegistryValue(ULONG relative_to, const char16_t* path, const char16_t* value_name, ULONG type,
                               const void* data, ULONG length);
// STATUS_OBJECT_NAME_NOT_FOUND when the key or the value is not there.
NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, const char16_t* path, const char16_t* value_name);

// ---- screen, time, threads ------------------------------------------------------

// The boot screen: 80 columns, "\n" to a new line, "\r" to its start.
NTSTATUS NtDisplayString(UNICODE_STRING* text);

// 100-ns units since 1601-01-01 UTC, from the machine clock.
NTSTATUS NtQuerySystemTime(LARGE_INTEGER* time);
// A negative interval is relative (100-ns units), a positive one an absolute
// system time; the machine clock's speed-up shortens the wait.
NTSTATUS NtDelayExecution(BOOLEAN alertable, LARGE_INTEGER* interval);
// In the time zone of this host.
NTSTATUS RtlSystemTimeToLocalTime(const LARGE_INTEGER* system_time, LARGE_INTEGER* local_time);

struct TIME_FIELDS {
    CSHORT Year;
    CSHORT Month;
    CSHORT Day;
    CSHORT Hour;
    CSHORT Minute;
    CSHORT Second;
    CSHORT Milliseconds;
    CSHORT Weekday;  // 0 = Sunday
};
void RtlTimeToTimeFields(const LARGE_INTEGER* time, TIME_FIELDS* fields);

inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }
inline HANDLE NtCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2)); }

struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};

using PUSER_THREAD_START_ROUTINE = NTSTATUS (*)(PVOID parameter);

// A thread of this process; the stack arguments are ignored.
NTSTATUS RtlCreateUserThread(HANDLE process, PVOID security, BOOLEAN suspended, ULONG stack_zero_bits,
                             SIZE_T* stack_reserve, SIZE_T* stack_commit, PUSER_THREAD_START_ROUTINE start,
                             PVOID parameter, HANDLE* thread, CLIENT_ID* client);
// Another thread ends at its next native call, or at once when it waits in
// one (a keyboard read, a delay); the call returns when it has ended.
NTSTATUS NtTerminateThread(HANDLE thread, NTSTATUS exit_status);
// Only the own process; ends the program (through the exit hook of
// ntapi/testing.h).
NTSTATUS NtTerminateProcess(HANDLE process, NTSTATUS exit_status);

// ---- system information -----------------------------------------------------

enum SYSTEM_INFORMATION_CLASS : ULONG {
    SystemBasicInformation = 0,
    SystemPerformanceInformation = 2,
    SystemConfigurationInformation = 7,
};

struct SYSTEM_BASIC_INFORMATION {
    ULONG Reserved;
    ULONG TimerResolution;
    ULONG PageSize;
    ULONG NumberOfPhysicalPages;
    ULONG LowestPhysicalPageNumber;
    ULONG HighestPhysicalPageNumber;
    ULONG AllocationGranularity;
    ULONG MinimumUserModeAddress;
    ULONG MaximumUserModeAddress;
    ULONG ActiveProcessorsAffinityMask;
    UCHAR NumberOfProcessors;
    UCHAR Padding[3];
};
static_assert(sizeof(SYSTEM_BASIC_INFORMATION) == 44);

struct SYSTEM_PERFORMANCE_INFORMATION {
    LARGE_INTEGER IdleTime;
    LARGE_INTEGER ReadTransferCount;
    LARGE_INTEGER WriteTransferCount;
    LARGE_INTEGER OtherTransferCount;
    ULONG ReadOperationCount;
    ULONG WriteOperationCount;
    ULONG OtherOperationCount;
    ULONG AvailablePages;
    ULONG Other[66];  // commit, pool and paging counters: not kept here
};
static_assert(sizeof(SYSTEM_PERFORMANCE_INFORMATION) == 312);

struct SYSTEM_CONFIGURATION_INFORMATION {
    ULONG DiskCount;
    ULONG FloppyCount;
    ULONG CdRomCount;
    ULONG TapeCount;
    ULONG SerialCount;
    ULONG ParallelCount;
};
static_assert(sizeof(SYSTEM_CONFIGURATION_INFORMATION) == 24);

// The structure's exact size, or STATUS_INFO_LENGTH_MISMATCH. Memory figures
// are this host's, each at most 4 GiB less a page as a 32-bit system counts
// them; DiskCount is the number of disks numbered from 0 without a gap.
NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS info_class, PVOID info, ULONG length, ULONG* returned);

enum PROCESSINFOCLASS : ULONG { ProcessQuotaLimits = 1 };

// The i386 layout of 32 bytes.
struct QUOTA_LIMITS {
    ULONG PagedPoolLimit;
    ULONG NonPagedPoolLimit;
    ULONG MinimumWorkingSetSize;
    ULONG MaximumWorkingSetSize;
    ULONG PagefileLimit;
    ULONG Reserved;
    LARGE_INTEGER TimeLimit;
};
static_assert(sizeof(QUOTA_LIMITS) == 32);

// The own process only. The working-set limits are kept and read back; they
// bound nothing on this host.
NTSTATUS NtQueryInformationProcess(HANDLE process, PROCESSINFOCLASS info_class, PVOID info, ULONG length,
                                   ULONG* returned);
NTSTATUS NtSetInformationProcess(HANDLE process, PROCESSINFOCLASS info_class, const void* info, ULONG length);

inline constexpr ULONG VM_LOCK_1 = 1;
// Pages of the own process stay in memory: no page of this program is ever
// read from the machine's disks, so the lock only checks its arguments.
NTSTATUS NtLockVirtualMemory(HANDLE process, PVOID* base, SIZE_T* size, ULONG lock_type);

// ---- heap and process environment -------------------------------------------------

// The process heap (PEB.ProcessHeap) is the only heap; of the flags only
// HEAP_ZERO_MEMORY counts.
inline constexpr ULONG HEAP_ZERO_MEMORY = 0x00000008;
PVOID RtlAllocateHeap(PVOID heap, ULONG flags, SIZE_T size);
BOOLEAN RtlFreeHeap(PVOID heap, ULONG flags, PVOID block);
// With a block: whether it is a live block of the heap; without: TRUE.
BOOLEAN RtlValidateHeap(PVOID heap, ULONG flags, const void* block);

struct RTL_USER_PROCESS_PARAMETERS {
    UNICODE_STRING ImagePathName;
    UNICODE_STRING CommandLine;
};

struct PEB {
    PVOID ImageBaseAddress;
    RTL_USER_PROCESS_PARAMETERS* ProcessParameters;
    PVOID ProcessHeap;
};

PEB* NtCurrentPeb();

// The entry of a native program: gets the process's PEB.
using NATIVE_PROCESS_STARTUP = void (*)(PEB* peb);
// Runs a native program the way the Session Manager starts one: the
// command line is argv joined by blanks, as one Unicode string. Returns
// when `startup` returns; the program then ends with status 0.
int RunNativeProcess(int argc, char** argv, NATIVE_PROCESS_STARTUP startup);

}  // namespace nt
