// The process entry the Session Manager calls: no run-time start-up runs
// before it, so it makes the argument vector itself.
#include "bootexec/ardboot.h"
#include "bootexec/bttymain.h"
#include "bootexec/console.h"
#include "bootexec/ntsystem.h"

namespace {

struct MainArgs {
    int argc;
    char** argv;
};

void RunMain(void* context) {
    auto* args = static_cast<MainArgs*>(context);
    ardboot::main(args->argc, args->argv);
}

}  // namespace

void NtProcessStartup(nt::PEB* peb) {
    hProcessHeap = peb->ProcessHeap;
    pBaseAddress = peb->ImageBaseAddress;

    nt::ANSI_STRING line{};
    nt::NTSTATUS st = nt::RtlUnicodeStringToAnsiString(&line, &peb->ProcessParameters->CommandLine, nt::TRUE);
    if (!nt::NT_SUCCESS(st)) {
        kxPrintf("Initializing the command line failed = 0x%0x\n", static_cast<unsigned>(st));
        return;
    }
    char* argv[ARDBOOT_MAX_ARGS + 1] = {};
    int argc = 0;
    if (!SplitCommandLine(line.Buffer, &argc, argv)) {
        kxPrintf("Initializing the command line failed, too many arguments.\n");
        nt::RtlFreeAnsiString(&line);
        return;
    }
    // Asked by hand what it takes: nothing of the machine is touched.
    for (int i = 1; i < argc; ++i)
        if (IsHelpRequest(argv[i])) {
            PrintUsage();
            nt::RtlFreeAnsiString(&line);
            return;
        }
    st = kxNtOpenKeyboard();
    if (!nt::NT_SUCCESS(st)) {
        kxPrintf("Unable to open the keyboard = 0x%08x\n", static_cast<unsigned>(st));
        nt::RtlFreeAnsiString(&line);
        return;
    }

    MainArgs args{argc, argv};
    RunUnderExceptionFilter(RunMain, &args);

    ntBootDisplaySplashScreen(SPLASH_END);
    RemoveArdbootFromRegistry();
    kxNtCloseKeyboard();
    nt::RtlFreeAnsiString(&line);
    nt::NtTerminateProcess(nt::NtCurrentProcess(), 0);
}
