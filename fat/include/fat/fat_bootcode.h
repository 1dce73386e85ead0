// Boot code of our own for the volumes the engine formats: a jump over the
// parameter block and a short program that says the volume holds no system
// and restarts the machine on a key.
#pragma once

#include "core/kxtypes.h"

// The message the boot program prints.
extern const char FAT_NOT_BOOTABLE_TEXT[];

// Writes the jump (EB 3C 90 for FAT12/FAT16, EB 58 90 for FAT32) and the
// program behind the parameter block of `sector`; the parameter block and
// the signature are left alone.
void FatWriteBootCode(u8* sector, u8 fatType);

// Whether the sector starts with a jump over the whole parameter block of
// that type and ends in the 0xAA55 signature: boot code that can stay when
// the parameter block is rewritten.
bool FatBootCodeFits(const u8* sector, u8 fatType);
