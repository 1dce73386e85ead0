// The boot-time program's process entry and what surrounds its run: the
// command line split into arguments, the dump of a fatal processor exception
// on the screen and the diskette, and the removal of the program's own
// entries from the Session Manager's BootExecute list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kxtypes.h"
#include "ntapi/ntapi.h"

// From the process environment block at entry.
extern nt::PVOID hProcessHeap;
extern nt::PVOID pBaseAddress;

// ---- command line -------------------------------------------------------------

inline constexpr int ARDBOOT_MAX_ARGS = 10;

// Splits `line` in place at blanks (character 32 only; no quoting) into at
// most ARDBOOT_MAX_ARGS arguments. Runs of blanks separate once, trailing
// blanks make no argument, a leading blank makes an empty first one. False
// when text remains after the tenth argument.
bool SplitCommandLine(char* line, int* argc, char** argv);

void NtProcessStartup(nt::PEB* peb);

// ---- fatal exceptions ---------------------------------------------------------

inline constexpr u32 EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
inline constexpr u32 EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
inline constexpr u32 EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
inline constexpr u32 EXCEPTION_INT_OVERFLOW = 0xC0000095u;
inline constexpr u32 EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;

inline constexpr int EXCEPTION_MAXIMUM_PARAMETERS = 15;

// The system's exception record with this host's address width.
struct EXCEPTION_RECORD {
    u32 ExceptionCode;
    u32 ExceptionFlags;
    EXCEPTION_RECORD* NestedRecord;
    std::uintptr_t ExceptionAddress;
    u32 NumberParameters;
    std::uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

// The processor registers at the fault (x86-64; zero elsewhere).
struct CONTEXT {
    u64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
    u64 R8, R9, R10, R11, R12, R13, R14, R15;
    u64 Rip, EFlags;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

inline constexpr int STACK_DUMP_WORDS = 40;

extern EXCEPTION_RECORD ExceptionRecord;
extern CONTEXT ContextRecord;
// 32-bit words from the faulting stack pointer up; words that could not be
// read are 0 and StackDumpWords says how many could.
extern u32 StackDump[STACK_DUMP_WORDS];
extern int StackDumpWords;

// 1 for the five codes above, 0 for any other.
int ExceptionFilter(u32 code);
void ExceptionSaveContext(const EXCEPTION_POINTERS* pointers);

// The code a processor exception arriving as a POSIX signal has: SIGSEGV
// (and SIGBUS) access violation, SIGILL a privileged or an illegal
// instruction, SIGFPE an integer divide or overflow; 0 for anything else,
// which the program leaves to the system.
u32 ExceptionCodeOfSignal(int signal, int signalCode);

// The dump of the saved exception, cut to fit `size` (terminated). Its length.
std::size_t FormatExceptionDump(char* out, std::size_t size);

// Catches the fatal exceptions on the calling process for the run of `body`:
// the dump is printed and written to the diskette, then the program halts
// for good. The previous handlers come back afterwards.
void RunUnderExceptionFilter(void (*body)(void* context), void* context);

// How long a halted program waits before it ends (exit status 3); 0 waits
// for ever, as on the real machine. For tests only.
void SetExceptionHaltTimeout(u32 milliseconds);

// Writes `text` (without its terminator) to a new file on the diskette in
// drive A:; 0 or a success status, else the failure status.
nt::NTSTATUS WriteToFloppy(const char* fileName, const char* text);

// ---- BootExecute ----------------------------------------------------------------

// Removes every BootExecute string that contains "ardboot" (case-sensitive).
nt::NTSTATUS RemoveArdbootFromRegistry();

// What the query routine hands back through its entry context.
struct BOOT_EXECUTE_COPY {
    char16_t* data;  // from hProcessHeap
    nt::ULONG length;  // bytes
};
nt::NTSTATUS ntBootExecuteQueryRegistryRoutine(const char16_t* valueName, nt::ULONG valueType, nt::PVOID valueData,
                                               nt::ULONG valueLength, nt::PVOID context, nt::PVOID entryContext);

// Characters of the rewritten value, its terminators included.
inline constexpr std::size_t BOOT_EXECUTE_MAX_CHARS = 8192;
