// What these layers call of the engine operations (the disk-registry and
// drive-layout dumps, the rebuild from the drive layouts, the restart): the program that links them links the
// engine as well.
#pragma once

#include "core/kxtypes.h"
#include "win32/win32.h"

struct _DISK_CONFIG_HEADER;

void ntDiskInfoShow(const _DISK_CONFIG_HEADER* blob);
void ntPrintDriveLayout(const DRIVE_LAYOUT_INFORMATION* layout);
KXRESULT enReboot(const char* text);
KXRESULT ntDiskInfoRebuildLive();
