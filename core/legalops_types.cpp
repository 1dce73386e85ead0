/*
 * Recognises hidden partition types and gives the hidden form of a plain one, as in 0x06 | 0x10 =
 * 0x16; other types come back unchanged.
 */
#include "core/legalops.h"

bool IsPartKnownHidden(u8 type) {
    switch (type) {
    case 0x11: case 0x14: case 0x16: case 0x17: case 0x1B: case 0x1C: case 0x1E: case 0x3D: case 0x84: case 0x93:
        return true;
    default:
        return false;
    }
}

// A hide of 0 does not unhide: 0x16 stays 0x16.
u8 ApplyHidden(u8 type, int hide) {
    if (!hide) return type;
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return static_cast<u8>(type | 0x10);
    case 0x65: return 0x3D;
    default: return type;
    }
}
