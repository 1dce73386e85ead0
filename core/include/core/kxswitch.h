// The engine's argument list and its switches ("/DBG", "-ipe", ...).
#pragma once

#include "core/kxtypes.h"

// Bits of gulCmdLineFlags.
inline constexpr u32 CMDLINE_UNSPLIT = 0x1;   // a command-line string waits to be split
inline constexpr u32 CMDLINE_ARGLIST = 0x2;   // giArgc/gpacArgv hold the argument list

// Bit 0 of kxCheckForSwitch's with-value flags: the switch takes the next
// argument as its value.
inline constexpr u32 SWITCH_WITH_VALUE = 0x1;

extern u32 gulCmdLineFlags;
extern char* gpcCmdLine;
extern int giArgc;
extern char** gpacArgv;

// Makes argc/argv the engine's argument list (entry 0 is the program). The
// caller keeps the strings alive while the engine runs.
void kxSetEngineArgs(int argc, char** argv);

KXRESULT kxCheckForSwitch(const char* name, char** out, u32 withValue);

// The program's own path: the first engine argument, else the command line.
const char* kxProgramPath();
