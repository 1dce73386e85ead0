// Where the batch file lives, and the start of the system's FAT-to-NTFS
// converter for the CONVERT operation.
#pragma once

#include "core/kxtypes.h"
#include "engine/batchdir.h"

// The batch file's name in the batch directory.
extern const char BatchFileName[];

// Room for a batch file path, terminator included.
inline constexpr u32 KX_BATCH_NAME_SIZE = KX_MAX_PATH + 12;

// The full path of the batch file: BatchFilePath when the boot-time executor
// was given one, else the batch directory and BatchFileName (the bare name
// when there is no directory). out holds KX_BATCH_NAME_SIZE; a given path
// that does not fit leaves it empty.
void GetBatchFileName(char* out);

// The converter's command line for a drive given as its letter and a colon:
// "CONVERT.EXE  D: /FS:NTFS /V" (two blanks after the program name). False
// for anything but one letter and a colon, or a buffer under 200 characters.
bool kxConvertCommandLine(const char* drive, char* out, u32 size);

// Runs the system's converter CONVERT.EXE from the machine's system directory
// (never through a search path) for the drive and waits for it: 0 when it
// converted the volume; 1 when it ended with another exit code (the volume
// is not converted); 4 for a bad drive; the converted system error when it
// could not be started. The boot-time executor has no converter: 1.
KXRESULT kxConvertFatToNtfs(const char* drive);
