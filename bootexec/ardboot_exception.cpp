// Fatal processor exceptions: here they arrive as POSIX signals. The handler
// keeps what it needs in static storage, because it runs on a broken stack
// of a dying program; the faulting stack is read with process_vm_readv so a
// wild stack pointer costs words of the dump, not a second fault.
#include <sys/uio.h>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <ucontext.h>

#include "bootexec/ardboot.h"
#include "bootexec/console.h"

// Turns fatal signals into Windows exception codes and, for those it handles, shows a dump and
// halts the program. RunUnderExceptionFilter installs OnFatalSignal around a body; the handler
// maps the signal, asks ExceptionFilter, and passes the registers to ExceptionSaveContext. That
// fills the globals below, from which FormatExceptionDump builds its text, so saving has to come
// before formatting. The text goes to the screen, then to a diskette, and Halt does not return.
EXCEPTION_RECORD ExceptionRecord;
CONTEXT ContextRecord;
u32 StackDump[STACK_DUMP_WORDS];
// Whole words read from the faulting stack; the entries of StackDump from this index on are zero.
int StackDumpWords = 0;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

const char* const kSupportText =
    "\n\nPlease write down the lines above or keep the file a:\\kxexcept.txt, and\n"
    "send them to technical support together with the batch file and the log\n"
    "files of this run. Your disks may be in an intermediate state: do not run\n"
    "any disk utilities before you have contacted technical support.\n";

// Zero means to wait without end.
u32 gHaltMs = 0;
char gDump[4096];
// The handler's own stack: after a stack overflow the normal one has no room left to run it on.
alignas(16) char gAltStack[64 * 1024];

void Append(char* out, std::size_t size, std::size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Adds formatted text at *used and keeps the buffer terminated. Text that does not fit is cut:
// with size 40 and 30 used, 20 more characters bring *used to 39, not 50.
void Append(char* out, std::size_t size, std::size_t* used, const char* format, ...) {
    // Only the terminator's place is left, so once the text has been cut, later calls add nothing.
    if (*used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out + *used, size - *used, format, args);
    va_end(args);
    if (n < 0) return;
    *used += static_cast<std::size_t>(n) < size - *used ? static_cast<std::size_t>(n) : size - *used - 1;
}

unsigned long long Ull(std::uintptr_t v) { return static_cast<unsigned long long>(v); }

// For ever, as the machine is to be restarted by hand; tests bound the wait.
[[noreturn]] void Halt() {
    if (gHaltMs) {
        timespec t{static_cast<time_t>(gHaltMs / 1000), static_cast<long>(gHaltMs % 1000) * 1000000L};
        // An interrupted nanosleep leaves the remaining time in t, so the loop sleeps the rest and
        // not the whole span again.
        while (nanosleep(&t, &t) != 0) {
        }
        // _exit runs no exit handlers and flushes no stdio buffers, which could fault again in a
        // broken program.
        _exit(3);
    }
    sigset_t none;
    sigemptyset(&none);
    // sigsuspend returns after any caught signal, hence the loop.
    for (;;) sigsuspend(&none);
}

void OnFatalSignal(int signal, siginfo_t* info, void* raw) {
    u32 code = ExceptionCodeOfSignal(signal, info ? info->si_code : 0);
    if (!ExceptionFilter(code)) {
        // Not ours: the system's default ends the program.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its handler runs, so this one stays pending and ends the
        // program as soon as the handler returns.
        raise(signal);
        return;
    }
    static EXCEPTION_RECORD record;
    static CONTEXT context;
    record = {};
    context = {};
    record.ExceptionCode = code;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(raw);
    const greg_t* g = uc->uc_mcontext.gregs;
    // The values are assigned by position, so their order must follow the fields of CONTEXT. On
    // other processors the context stays zero, and with Rsp at 0 no stack is read.
    context = {static_cast<u64>(g[REG_RAX]), static_cast<u64>(g[REG_RBX]), static_cast<u64>(g[REG_RCX]),
               static_cast<u64>(g[REG_RDX]), static_cast<u64>(g[REG_RSI]), static_cast<u64>(g[REG_RDI]),
               static_cast<u64>(g[REG_RBP]), static_cast<u64>(g[REG_RSP]), static_cast<u64>(g[REG_R8]),
               static_cast<u64>(g[REG_R9]),  static_cast<u64>(g[REG_R10]), static_cast<u64>(g[REG_R11]),
               static_cast<u64>(g[REG_R12]), static_cast<u64>(g[REG_R13]), static_cast<u64>(g[REG_R14]),
               static_cast<u64>(g[REG_R15]), static_cast<u64>(g[REG_RIP]), static_cast<u64>(g[REG_EFL])};
    record.ExceptionAddress = static_cast<std::uintptr_t>(g[REG_RIP]);
#else
    (void)raw;
#endif
    // For an access violation, element 1 carries the address that could not be accessed, as in a
    // Windows exception record.
    if (code == EXCEPTION_ACCESS_VIOLATION && info) {
        record.NumberParameters = 2;
        record.ExceptionInformation[1] = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    ExceptionSaveContext(&pointers);

    FormatExceptionDump(gDump, sizeof gDump);
    // The screen comes first: writing to the diskette may wait for a key or fail, and the dump is
    // then already visible.
    kxPrintf("%s", gDump);
    if (WriteToFloppy("a:\\kxexcept.txt", gDump) == 0)
        kxPrintf("\n\nThe exception dump has been written to file a:\\kxexcept.txt.");
    Halt();
}

}  // namespace

// Returns 1 for the codes that get a dump and 0 for those left to the system, among them the 0
// that ExceptionCodeOfSignal gives for a signal without a code.
int ExceptionFilter(u32 code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_PRIV_INSTRUCTION: return 1;
        default: return 0;
    }
}

u32 ExceptionCodeOfSignal(int signal, int signalCode) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
        case SIGILL:
            // The two privileged cases, opcode and register, share one code; any other SIGILL
            // counts as an illegal instruction.
            return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                       : EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            if (signalCode == FPE_INTDIV) return EXCEPTION_INT_DIVIDE_BY_ZERO;
            if (signalCode == FPE_INTOVF) return EXCEPTION_INT_OVERFLOW;
            // Floating-point errors and a SIGFPE sent by raise end here, and so get no dump.
            return 0;
        default: return 0;
    }
}

// Copies the record and the context, so the caller's may go away afterwards, and then reads the
// stack at Rsp. The dump area is cleared first, so words that cannot be read show as zero and not
// as those of an earlier call.
void ExceptionSaveContext(const EXCEPTION_POINTERS* pointers) {
    ExceptionRecord = *pointers->ExceptionRecord;
    ContextRecord = *pointers->ContextRecord;
    std::memset(StackDump, 0, sizeof StackDump);
    StackDumpWords = 0;
    if (!ContextRecord.Rsp) return;
    iovec local{StackDump, sizeof StackDump};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(ContextRecord.Rsp)), sizeof StackDump};
    // The process reads its own memory through the kernel, which reports a bad address as an error
    // where a plain load would fault.
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0) {
        // A stack that ends within the dump: word by word up to its end.
        for (int i = 0; i < STACK_DUMP_WORDS; ++i) {
            iovec one{&StackDump[i], 4};
            iovec from{reinterpret_cast<void*>(static_cast<std::uintptr_t>(ContextRecord.Rsp + 4u * i)), 4};
            // The first unreadable word ends the loop. With 40 readable bytes at Rsp, words 0 to 9
            // succeed and StackDumpWords is 10.
            if (process_vm_readv(getpid(), &one, 1, &from, 1, 0) != 4) break;
            StackDumpWords = i + 1;
        }
        return;
    }
    // A short read counts its whole words only.
    StackDumpWords = static_cast<int>(static_cast<std::size_t>(got) / 4);
}

// Returns the length without the terminator. With a size of 0 nothing is written, as there is no
// room even for the terminator.
std::size_t FormatExceptionDump(char* out, std::size_t size) {
    if (!size) return 0;
    out[0] = '\0';
    std::size_t used = 0;
    std::uintptr_t address = ExceptionRecord.ExceptionAddress;
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(pBaseAddress);
    // The address in brackets is relative to the image: 0x401234 with a base of 0x400000 gives
    // 0x401234 - 0x400000 - 0x1000 = 0x234.
    Append(out, size, &used, "\n\n\nException %08X has occurred at address %08llX (%08llX) in %s.\n\n",
           ExceptionRecord.ExceptionCode, Ull(address), Ull(address - base - 0x1000), "Ardboot.exe");
    Append(out, size, &used, "StackAddr:");
    for (int i = 0; i < STACK_DUMP_WORDS; ++i) {
        // Every fourth word opens a new line with its own stack address, so word 4 starts a line
        // at Rsp + 16.
        if (i % 4 == 0) Append(out, size, &used, "\n%08llX: ", Ull(static_cast<std::uintptr_t>(ContextRecord.Rsp + 4u * i)));
        Append(out, size, &used, " %08X", StackDump[i]);
    }
    Append(out, size, &used, "%s", kSupportText);
    return used;
}

// To be called before the fault, as Halt reads the value when the dump is done.
void SetExceptionHaltTimeout(u32 milliseconds) { gHaltMs = milliseconds; }

// The handlers hold for the whole process, but the alternate stack for the calling thread alone.
// What was installed before is put back when the body returns normally.
void RunUnderExceptionFilter(void (*body)(void* context), void* context) {
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    stack_t oldAlt{};
    sigaltstack(&alt, &oldAlt);
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO brings the signal's code and the registers to the handler; SA_ONSTACK makes it
    // run on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction old[kSignalCount];
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &old[i]);
    body(context);
    // The handlers go back before the stack they run on.
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &old[i], nullptr);
    sigaltstack(&oldAlt, nullptr);
}
