/*
 * Builds the texts shown during and after a batch: the banner of the current operation, error
 * messages, fix questions and the closing line. The wording comes by number from the string and
 * error tables and is filled in by kxFormatText. The arguments are matched to the texts by
 * position, so a change to a text's placeholders needs the same change in the argument list built
 * here.
 */
#include "uilogic/banner.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "model/errortable.h"
#include "model/textformat.h"
#include "uitext/strings.h"

namespace {

constexpr int kAllDone = 1098, kCurrent = 1109, kUnknown = 1147, kErrorNo = 1120, kFixErrorNo = 1119,
              kFixQuestion = 1155, kRecovered = 1100, kSucceeded = 1144;

// Chooses the description text for an operation type; types without one, such as 8 and 9, get the
// unknown text. A type added here may also need its own case in OperationBanner, which supplies
// the arguments.
int BannerId(u16 type) {
    switch (type) {
        case 3: return 1104;
        case 4: return 1105;
        case 5: return 1110;
        case 6: return 1124;
        case 7: return 1142;
        case 10: return 1139;
        case 11: return 1131;
        case 12: return 1132;
        case 13: return 1133;
        case 14: return 1134;
        case 15: return 1141;
        case 16: return 1126;
        case 17: return 1145;
        case 18: return 1101;
        case 19: return 1140;
        case 20: return 1143;
        case 21: return 1103;
        case 22: return 1102;
        default: return kUnknown;
    }
}

// A label may fill its whole field without a closing zero, so the search for the end stops at the
// field's size.
std::string Label(const vollabel__tag& l) { return std::string(l.text, strnlen(l.text, sizeof l.text)); }

// In floating point: 512 / 1024 in integers would make every size 0.
std::string MB(u32 sectors, u32 bytesPerSector) {
    char text[48];
    // 204800 sectors of 512 bytes give 200.0 * 0.5, written as "100.0".
    std::snprintf(text, sizeof text, "%.1f", (sectors / 1024.0) * (bytesPerSector / 1024.0));
    return text;
}

// The formatter takes no floating point: the texts' "%.1f" get their
// values written already.
std::string WithPresetFloats(const char* format) {
    std::string f = format;
    // Only this exact spelling is replaced; a text with another width or precision would reach the
    // formatter unchanged. The loop ends because "%s" never forms a new match.
    for (std::size_t at; (at = f.find("%.1f")) != std::string::npos;) f.replace(at, 4, "%s");
    return f;
}

}  // namespace

std::string GetFSTypeString(u8 code) {
    switch (code) {
        case 0: return GetString(1148);
        case 1: return "FAT";
        case 2: return "Xenix";
        case 3: return GetString(1125);
        case 4: return "NTFS";
        case 5: return GetString(1121);
        case 6: return "EPBR";
        case 7: return "HPFS";
        case 8: return "BADMBR";
        case 9: return "Ext2";
        case 10: return GetString(1099);
        case 11: return "Linux";
        case 12: return "LSWAP";
        case 13: return "FAT32";
        case 14: return "KXFlex";
        case 15: return "NetWare";
        case 16: return GetString(1137);
        // An unknown code gives an empty name, not the text for an unknown one.
        default: return {};
    }
}

std::string GetLogPriString(u32 kind) {
    switch (kind) {
        case 0: return GetString(1136);
        case 1: return GetString(1138);
        case 2: return GetString(1122);
        case 4: return GetString(1130);
        default: return GetString(1135);
    }
}

Banner OperationBanner(const current_op_tag& op) {
    Banner b;
    if (op.opType == 0) {
        b.heading = GetString(kAllDone);
        return b;
    }
    b.heading = kxFormatText(GetStringText(kCurrent), {static_cast<int>(op.opIndex), static_cast<int>(op.opCount)});
    const current_op_volume_tag& s = op.source;
    const current_op_volume_tag& t = op.target;
    // The field extra has two meanings: in the source it is the bytes per sector, used for every
    // size here, and in the target a number of sectors, shown as the distance moved.
    const u32 bps = s.extra;
    // These strings are named so that the c_str() pointers put into args stay valid until the
    // description is formatted.
    const std::string label = Label(s.label), fs = GetFSTypeString(s.fsKind), kind = GetLogPriString(s.partClass),
                      size = MB(s.sectorCount, bps), targetLabel = Label(t.label), targetFs = GetFSTypeString(t.fsKind),
                      newSize = MB(t.sectorCount, bps), distance = MB(t.extra, bps);
    // Five arguments common to nearly every text come first; the switch appends the disk number
    // and whatever else the type needs. Type 22 replaces the whole list with two drive letters.
    std::vector<TextArg> args = {s.driveLetter, label.c_str(), fs.c_str(), kind.c_str(), size.c_str()};
    const int disk = s.diskPlusOne;
    switch (op.opType) {
        case 3: args.insert(args.end(), {disk, static_cast<int>(t.diskPlusOne)}); break;
        case 6: args.insert(args.end(), {disk, targetLabel.c_str(), targetFs.c_str()}); break;
        case 7: args.insert(args.end(), {disk, targetLabel.c_str()}); break;
        case 10: args.insert(args.end(), {disk, newSize.c_str()}); break;
        case 11:
        case 12: args.insert(args.end(), {disk, distance.c_str()}); break;
        case 13:
        case 14: args.insert(args.end(), {disk, distance.c_str(), newSize.c_str()}); break;
        case 18: args.insert(args.end(), {disk, t.driveLetter}); break;
        case 21: args.insert(args.end(), {disk, targetFs.c_str()}); break;
        case 22: args = {s.driveLetter, t.driveLetter}; break;
        default: args.push_back(disk); break;
    }
    b.description = kxFormatText(WithPresetFloats(GetStringText(BannerId(op.opType))).c_str(), args.data(), args.size());
    return b;
}

std::string FormatErrorMessage(int code, int argCount, u32 arg1, u32 arg2) {
    const TextArg args[] = {arg1, arg2};
    // The count is held to the two arguments there are: a negative one gives 0, and 5 gives 2.
    const std::size_t n = argCount <= 0 ? 0 : argCount == 1 ? 1 : 2;
    return kxFormatText(GetErrorString(code), args, n);
}

std::string ErrorBoxText(int code, int argCount, u32 arg1, u32 arg2) {
    return GetString(kErrorNo) + std::to_string(code) + "\n" + FormatErrorMessage(code, argCount, arg1, arg2);
}

std::string FixQuestionText(int code, int argCount, u32 arg1, u32 arg2) {
    return GetString(kFixErrorNo) + std::to_string(code) + ":   " + FormatErrorMessage(code, argCount, arg1, arg2) +
           GetString(kFixQuestion);
}

std::string GroupedNumber(u64 value, char thousands) {
    std::string digits = std::to_string(value);
    // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
    // 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, thousands);
    return digits;
}

std::string FinishedLine(bool reportFreed, u64 freedBytes) {
    if (reportFreed) return std::string(11, ' ') + GroupedNumber(freedBytes) + GetString(kRecovered);
    return GetString(kSucceeded);
}
