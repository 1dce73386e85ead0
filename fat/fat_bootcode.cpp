// Our boot program for FAT volumes: it prints that the volume holds no
// system, waits for a key and asks the BIOS to boot again.
#include "fat/fat_bootcode.h"

#include <cstring>

#include "fat/fat_boot.h"
#include "fat/fat_types.h"

const char FAT_NOT_BOOTABLE_TEXT[] = "This volume holds no operating system.\r\nPress a key to restart.\r\n";

namespace {

constexpr u32 LOAD_ADDRESS = 0x7C00;  // where the BIOS puts the boot sector
constexpr u32 MESSAGE_AT = 38;        // offset of the text behind the code

// Real-mode code, position independent but for the text address (bytes 13-14).
constexpr u8 PROGRAM[MESSAGE_AT] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 7C00h
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x00, 0x00,  // mov si, text
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz wait
    0xB4, 0x0E,        // mov ah, 0Eh (teletype output)
    0xBB, 0x07, 0x00,  // mov bx, 7 (page 0, grey)
    0xCD, 0x10,        // int 10h
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // wait: xor ax, ax
    0xCD, 0x16,        // int 16h (read a key)
    0xCD, 0x19,        // int 19h (boot again)
    0xF4,              // stop: hlt
    0xEB, 0xFD,        // jmp stop
};

u32 CodeStart(u8 fatType) { return fatType == FAT_TYPE_32 ? BS32_CODE : BS_CODE; }

}  // namespace

void FatWriteBootCode(u8* sector, u8 fatType) {
    const u32 code = CodeStart(fatType);
    sector[0] = 0xEB;
    sector[1] = static_cast<u8>(code - 2);
    sector[2] = 0x90;
    std::memset(sector + code, 0, BS_SIGNATURE - code);
    std::memcpy(sector + code, PROGRAM, sizeof PROGRAM);
    kxPutLe16(sector + code + 13, static_cast<u16>(LOAD_ADDRESS + code + MESSAGE_AT));
    std::memcpy(sector + code + MESSAGE_AT, FAT_NOT_BOOTABLE_TEXT, sizeof FAT_NOT_BOOTABLE_TEXT);
}

bool FatBootCodeFits(const u8* sector, u8 fatType) {
    if (kxGetLe16(sector + BS_SIGNATURE) != BOOT_SIGNATURE) return false;
    s32 target;
    if (sector[0] == 0xEB && sector[2] == 0x90)
        target = 2 + static_cast<s8>(sector[1]);
    else if (sector[0] == 0xE9)
        target = 3 + static_cast<s16>(kxGetLe16(sector + 1));
    else
        return false;
    return target >= static_cast<s32>(CodeStart(fatType)) && target < static_cast<s32>(BS_SIGNATURE);
}
