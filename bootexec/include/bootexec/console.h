// The boot-time program's screen and keyboard: printing on the boot screen,
// a key reader that turns the keyboard's scan codes into characters (Shift,
// and Alt with decimal digits), waits for keys, and the few library
// replacements the ext2 code calls.
#pragma once

#include <atomic>

#include "core/kxtypes.h"
#include "ntapi/ntapi.h"

// Formats into a buffer of 4092 bytes and shows the text; a longer text is
// cut there. Returns 0.
int kxPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shows a text as it is, without formatting.
void ShowStr(const char* text);

// Opens both handles of "\Device\KeyboardClass0" (nothing when open).
nt::NTSTATUS kxNtOpenKeyboard();
// Closes both handles; the status of the second close.
nt::NTSTATUS kxNtCloseKeyboard();
int kxNtKbdOpen();

// The character of the next key (0 to 255), an Alt-digit code, or -1.
int kxNtGetch();
int kxGetch();
// Waits until a key is released.
void ntGetAnyKey();
// 1 when a key was pressed within the time-out; `echo`, when not 0, is
// printed every 250 ms while waiting.
int kxNtKbhit(u32 timeoutMs, char echo);
// The body of the key-wait thread.
nt::NTSTATUS ntGetKeyWait(nt::PVOID parameter);

// Set to 1 by the key-wait thread when it has read a key; never cleared.
extern std::atomic<int> kbhit;

// The ext2 code's clock and error printers.
u32 kxTime(u32* out);
int kxFprintf(void* stream, const char* format, ...);
int kxFputs(const char* text);

// An Alt-digit code stops growing here (the digits typed can be any number).
inline constexpr int ALT_CODE_MAX = 0xFFFF;
