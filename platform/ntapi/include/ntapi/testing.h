// What tests and the boot harness see of the native stand-in beyond the NT
// calls: the screen transcript, the end of the process, a fresh start.
#pragma once

#include <string>

namespace nt::testing {

// Everything NtDisplayString showed since the machine was loaded, as UTF-8.
// It also goes to FOLDER/state/screen.txt of the machine (appended).
std::string ScreenTranscript();
// Whether the screen also goes to standard output (default: yes).
void SetScreenEcho(bool on);

// How NtTerminateProcess and the restart driver end the program; the default
// calls std::exit with the status.
using ExitHook = void (*)(int status);
ExitHook SetExitHook(ExitHook hook);

// Drops every handle, thread, created link and the loaded machine, so the
// next call loads NTSIM_MACHINE afresh (a new boot). Threads still running
// are ended first.
void ResetForTests();

// The reason the machine could not be loaded, when it could not.
std::string MachineLoadError();

}  // namespace nt::testing
