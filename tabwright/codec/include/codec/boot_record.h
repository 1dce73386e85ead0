// The fields of FAT, FAT32 and NTFS boot sectors as the boot-record editors
// show them, and the reading back of what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec {

enum class Shown {
    decimal,   // unsigned decimal of the field
    hex,       // upper-case hexadecimal with `digits` digits
    hexFree,   // upper-case hexadecimal, as few digits as it takes
    text,      // the characters; read back padded with blanks
    bytes,     // each byte as two digits, first byte first; read back as one number
    readOnly,  // bytes as pairs, never written back
    serial64,  // upper half then lower half, eight digits each; "0" for 0
};

struct BootField {
    const char* label;
    const char* edit;  // the control's name
    int maxLength;     // 0: no limit
    bool upperCase;
    std::uint32_t offset;
    std::uint32_t width;  // bytes
    Shown shown;
    int digits = 0;  // Shown::hex
};

enum class BootRecordKind { fat, fat32, ntfs };

const std::vector<BootField>& BootRecordFields(BootRecordKind kind);

// Texts are bytes as the sector holds them (Latin-1 in the forms).
std::string FormatBootField(const BootField& f, const std::uint8_t* sector);
// Writes the text into the sector, cut to the field's width; "" or the
// message for a text that is no number of the field's kind.
std::string ParseBootField(const BootField& f, const std::string& text, std::uint8_t* sector);

// Whether a sector carries the OEM name of an NTFS volume.
bool IsNtfsBootSector(const std::uint8_t* sector);

}  // namespace codec
