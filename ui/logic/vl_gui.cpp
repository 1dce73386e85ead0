/*
 * Produces the names, sizes and colours the windows show for partitions. Type names start from the
 * partition's own name and are replaced by table texts for special cases, and the name string
 * joins letter, label and type. Sizes follow the separators in locale_, the one setting these
 * methods read from the object.
 */
#include "uilogic/vl_gui.h"

#include <cmath>
#include <cstdio>

#include "model/textformat.h"
#include "uitext/strings.h"
#include "vmodel/vcodes.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kBad = 932, kBootManager = 933, kExtended = 934, kFree = 935, kHiddenFat32 = 936, kHiddenFat = 937,
              kHiddenHpfs = 938, kHiddenNtfs = 939, kLinuxExt2 = 940, kLinuxSwap = 941, kType = 942,
              kUnformatted = 943, kHex = 944;

}  // namespace

std::string PartitionLabel(VPartition* p) {
    // Zeroed in full, so the label is empty when there is no file system to ask.
    char text[257] = {};
    if (p && p->FS()) p->FS()->GetVolumeLabel(text, sizeof text, 0, nullptr);
    return text;
}

// The chain runs from strongest to weakest: an error hides everything else, then come the
// categories with fixed names, then swap by its code 12. What none of these catch keeps the
// partition's own type name, unless the short form has a better text.
std::string VL_GUI::GetPartTypeString(VPartition* p, bool shortForm) {
    if (!p) return {};
    VFileSystem* fs = p->FS();
    const u8 code = fs ? fs->GetFSType() : 0;
    const char category = p->GetFSCategory();
    std::string text = p->GetTypeName();
    if (fs && fs->GetErrorCode() != 0) {
        text = GetString(kBad);
    } else if (category == VCAT_UNFORMATTED) {
        text = GetString(kUnformatted);
    } else if (category == VCAT_FREE) {
        text = GetString(kFree);
    } else if (category == VCAT_BOOTMGR) {
        text = GetString(kBootManager);
    } else if (category == VCAT_EXTENDED) {
        text = GetString(kExtended);
    } else if (category == VCAT_LINUX) {
        text = GetString(kLinuxExt2);
    } else if (code == 12) {
        text = GetString(kLinuxSwap);
    } else if (shortForm) {
        const bool hidden = p->IsHidden() != 0;
        // Hidden partitions are named as such only in the short form; a visible FAT, NTFS or HPFS
        // partition passes through with its own name. FAT needs the code too, as 13 tells FAT32
        // from the rest. An unknown type without a name shows its code in hex: 17 appears as 11.
        if (category == VCAT_FAT && hidden)
            text = GetString(code == 13 ? kHiddenFat32 : kHiddenFat);
        else if (category == VCAT_NTFS && hidden)
            text = GetString(kHiddenNtfs);
        else if (category == VCAT_HPFS && hidden)
            text = GetString(kHiddenHpfs);
        else if ((category == VCAT_UNREADABLE || category == VCAT_OTHER || category == VCAT_NETWARE) && text.empty())
            text = kxFormatText("%s %02X", {GetStringText(kType), static_cast<u32>(code)});
    }
    // The long form puts the partition's type byte in front, whichever name was chosen above; this
    // is p->Type(), not the file system code used in the tests.
    if (!shortForm && p->Type() != 0)
        text = kxFormatText("%02X %s  ", {static_cast<u32>(p->Type()), GetStringText(kHex)}) + text;
    return text;
}

std::string VL_GUI::GetPartNameString(VPartition* p) {
    if (!p) return {};
    std::string label = PartitionLabel(p);
    char letter = p->FS() ? p->FS()->GetDriveLetter() : '*';
    // The letter '*' means none is assigned, so the label stands alone instead of following "*:".
    std::string text = letter == '*' ? label : std::string(1, letter) + ":" + label;
    return text + " (" + GetPartTypeString(p, true) + ")";
}

std::string VL_GUI::GetSizeString(double mb, bool grouped) const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", mb);
    std::string digits = buffer;
    std::string sign;
    // The sign is set aside so that it is not counted as a digit; otherwise -123456 would be
    // grouped as "-,123,456".
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    std::size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    // Goes from right to left, so an inserted mark does not shift the places still to come:
    // 1234567 first becomes 1234,567 and then 1,234,567.
    if (grouped)
        for (std::size_t i = whole.size(); i > 3; i -= 3) whole.insert(i - 3, 1, locale_.thousands);
    return sign + whole + (fraction.empty() ? std::string() : std::string(1, locale_.decimal) + fraction);
}

// Undoes the grouping of GetSizeString but leaves the decimal mark as the locale writes it.
std::string VL_GUI::StripThousandSeparators(const std::string& text) const {
    std::string out;
    for (char c : text)
        if (c != locale_.thousands) out += c;
    return out;
}

// The code matters only within FAT, where 13 gives FAT32 a colour of its own; categories without a
// case share the dark red.
COLORREF_ VL_GUI::GetPartColor(u8 category, u8 code) {
    switch (category) {
        case VCAT_FAT: return code == 13 ? RgbColor(0, 128, 128) : RgbColor(0, 255, 0);
        case VCAT_NTFS: return RgbColor(255, 0, 255);
        case VCAT_HPFS: return RgbColor(0, 0, 255);
        case VCAT_UNFORMATTED: return RgbColor(255, 255, 255);
        case VCAT_FREE: return RgbColor(128, 128, 128);
        case VCAT_EXTENDED: return RgbColor(0, 255, 255);
        case VCAT_LINUX: return RgbColor(128, 0, 128);
        default: return RgbColor(128, 0, 0);
    }
}

// Takes the same codes as FSTypeForCode: FAT, HPFS and FAT32 allow 11 characters, NTFS 32 and
// Linux 16. Codes not listed give 0.
int VL_GUI::GetMaxLabelLength(u8 code) {
    switch (code) {
        case 1:
        case 7:
        case 13: return 11;
        case 4: return 32;
        case 9: return 16;
        default: return 0;
    }
}

// Doubles each "&", as in "R&D" to "R&&D", so that a menu shows it instead of underlining the next
// letter. Null is treated as empty text.
std::string VL_GUI::EscapeAmpersands(const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        out += *c;
        if (*c == '&') out += '&';
    }
    return out;
}

u32 VL_GUI::PercentOf(u32 percent, u32 value) {
    // Multiplying in double avoids the overflow a u32 product would have: 50 percent of 4000000000
    // gives 2000000000.
    return static_cast<u32>(std::trunc(static_cast<double>(value) * (percent * 0.01)));
}
