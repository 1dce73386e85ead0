/*
 * Announces each operation on the text screen by turning its record into a banner: a dashed rule,
 * a heading with the position in the run, and a description of the volume and its change.
 * Operation gathers names, labels and sizes from the record's source and target, lines them up in
 * the order the banner texts take them, and formats the text picked by the operation type. The
 * name lookups return pointers into buffers of the bridge that the next lookup overwrites, so
 * Operation copies each result before going on. A banner also closes the running progress line.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bootexec/bttybridge.h"
#include "bootexec/console.h"
#include "model/textformat.h"

namespace {

constexpr int kAllDone = 121;          // "All operations completed."
constexpr int kCurrentOperation = 128; // "Current operation (%i of %i)"
constexpr int kUnknownOperation = 150; // "Unknown operation"

// Cuts a long text to size - 1 characters and ends it with a zero byte. The size must be at least
// 1, since size - 1 would wrap around at 0.
void CopyText(char* to, std::size_t size, const char* from) {
    std::size_t n = std::strlen(from);
    if (n >= size) n = size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// A label as the record holds it: the text, never past its 256 bytes.
std::string LabelText(const vollabel__tag& label) {
    return std::string(label.text, strnlen(label.text, sizeof label.text));
}

struct MB {
    u32 whole = 0;
    u32 tenths = 0;
};

// The cast comes before the multiplication, so the byte count of a large volume does not wrap at
// 32 bits. 3072 sectors of 512 bytes give 1.5 MB.
MB Megabytes(u32 sectors, u32 bytesPerSector) {
    MB mb;
    FormatMBValues(static_cast<double>(sectors) * bytesPerSector, &mb.whole, &mb.tenths);
    return mb;
}

// The banner text of each operation type.
int BannerId(u16 opType) {
    switch (opType) {
        case 3: return 126;
        case 4: return 127;
        case 5: return 129;
        case 6: return 132;
        case 7: return 147;
        case 10: return 144;
        case 11: return 136;
        case 12: return 137;
        case 13: return 138;
        case 14: return 139;
        case 15: return 146;
        case 16: return 134;
        case 17: return 149;
        case 18: return 123;
        case 19: return 145;
        case 20: return 148;
        case 21: return 125;
        case 22: return 124;
        default: return kUnknownOperation;
    }
}

}  // namespace

// Rounds once, half up, to whole tenths and splits them afterwards, so a carry reaches the whole
// part: 1048575 bytes make 10 tenths, shown as 1.0. Either output may be null.
void FormatMBValues(double bytes, u32* whole, u32* tenths) {
    double t = std::floor(bytes * 10.0 / 1048576.0 + 0.5);
    // The negated test also catches a NaN, which fails every comparison.
    if (!(t >= 0)) t = 0;
    if (t > 4294967295.0) t = 4294967295.0;
    u32 tt = static_cast<u32>(t);
    if (whole) *whole = tt / 10;
    if (tenths) *tenths = tt % 10;
}

const char* BTTY_UIBRIDGE::GetFSTypeString(u8 fsType) {
    static const char* const kNames[] = {nullptr, "FAT",   "Xenix", nullptr, "NTFS", nullptr,  "EPBR",   "HPFS", "BADMBR",
                                         "Ext2",  nullptr, "Linux", "LSWAP", "FAT32", "KXFlex", "NetWare", nullptr};
    static const int kIds[] = {151, 0, 0, 133, 0, 130, 0, 0, 0, 0, 122, 0, 0, 0, 0, 0, 142};
    // A type outside the tables returns the buffer as the last call left it.
    if (fsType > 16) return partTypeName_;
    // A null name sends the lookup to the string table through the same index in kIds, so both
    // arrays must keep their 17 entries aligned.
    const char* name = kNames[fsType] ? kNames[fsType] : GetString(kIds[fsType]);
    CopyText(partTypeName_, sizeof partTypeName_, name);
    return partTypeName_;
}

const char* BTTY_UIBRIDGE::GetLogPriString(u32 partClass) {
    int id = 140;  // "None"
    switch (partClass) {
        case 0: id = 141; break;  // "None"
        case 1: id = 143; break;  // "Primary volume"
        case 2: id = 131; break;  // "Extended volume"
        case 4: id = 135; break;  // "Logical volume"
        default: break;
    }
    CopyText(logPriName_, sizeof logPriName_, GetString(id));
    return logPriName_;
}

int BTTY_UIBRIDGE::Operation(current_op_tag* record) {
    if (!record) return 0;
    const current_op_volume_tag& src = record->source;
    const current_op_volume_tag& dst = record->target;
    // The source's extra holds the bytes per sector, the target's a distance in sectors. Both
    // volumes are measured with the source's sector size.
    const u32 bps = src.extra;
    const MB size = Megabytes(src.sectorCount, bps);

    // Names come first: each may use the format buffer the banner text is
    // fetched into last.
    char fsName[64];
    CopyText(fsName, sizeof fsName, GetFSTypeString(src.fsKind));
    std::string kind = GetLogPriString(src.partClass);
    std::string label = LabelText(src.label);
    std::string targetLabel = LabelText(dst.label);
    std::string targetFs;
    if (record->opType == 6 || record->opType == 21) targetFs = GetFSTypeString(dst.fsKind);
    const MB newSize = Megabytes(dst.sectorCount, bps);
    const MB distance = Megabytes(dst.extra, bps);

    // These six values lead the arguments of each text except that of type 22, which takes just
    // the two drive letters and so replaces the list.
    std::vector<TextArg> args = {src.driveLetter, label.c_str(), fsName, kind.c_str(), size.whole, size.tenths};
    const int disk = src.diskPlusOne;
    switch (record->opType) {
        case 3: args.insert(args.end(), {disk, static_cast<int>(dst.diskPlusOne)}); break;
        case 6: args.insert(args.end(), {disk, targetLabel.c_str(), targetFs.c_str()}); break;
        case 7: args.insert(args.end(), {disk, targetLabel.c_str()}); break;
        case 10: args.insert(args.end(), {disk, newSize.whole, newSize.tenths}); break;
        case 11:
        case 12: args.insert(args.end(), {disk, distance.whole, distance.tenths}); break;
        case 13:
        case 14: args.insert(args.end(), {disk, distance.whole, distance.tenths, newSize.whole, newSize.tenths}); break;
        case 18: args.insert(args.end(), {disk, dst.driveLetter}); break;
        case 21: args.insert(args.end(), {disk, targetFs.c_str()}); break;
        case 22: args = {src.driveLetter, dst.driveLetter}; break;
        default: args.push_back(disk); break;
    }
    std::string body = kxFormatText(GetString(BannerId(record->opType)), args.data(), args.size());

    std::string header = record->opType == 0
                             ? std::string(GetString(kAllDone))
                             : kxFormatText(GetString(kCurrentOperation), {static_cast<int>(record->opIndex),
                                                                            static_cast<int>(record->opCount)});
    // The next progress line then begins with a line feed; a carriage return would draw it over
    // the banner's last line.
    EndProgressLine();
    ShowStr("\n\n");
    ShowStr((std::string(78, '-') + "\n").c_str());
    ShowStr(header.c_str());
    ShowStr("\n");
    // The closing record names no operation: the heading says it all, as the
    // window's progress dialog has it.
    if (record->opType != 0) ShowStr(body.c_str());
    return 0;
}
