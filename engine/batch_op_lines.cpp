// The lines of the operation records: each class writes its tail after the
// identity and reads it back in the same order.
#include <cstring>
#include <new>

#include "batch_internal.h"

namespace {

// Shared last step of the Parse methods: builds the record from the values they read and hands it
// over through out. The caller then owns it.
template <class T, class... A>
KXRESULT Made(KXBatchOperation** out, KXRESULT code, A&&... args) {
    *out = new (std::nothrow) T(static_cast<A&&>(args)...);
    // The nothrow form of new gives null when memory runs out, and this is reported with the parse
    // code of the class concerned, leaving *out null.
    return *out ? KX_OK : code;
}

}  // namespace

// ---- constructors ----

KXBatchCopy::KXBatchCopy(const UNIQUE_PARTITION_ID& identity, u16 disk, u32 start, u32 end, char letter)
    : KXBatchOperation(identity), dstDisk(disk), dstStart(start), dstEnd(end), driveLetter(letter) {
    // The type is a member of the base class, so it is set in the body and not in the initializer
    // list. It is the same constant by which kxParseOperationLine selects this class.
    type = BATCH_COPY;
}

// Takes the complete tail of a create line, including the label, so Parse can build the record in
// one step. The label can be replaced later through SetNewLabel.
KXBatchCreate::KXBatchCreate(const UNIQUE_PARTITION_ID& identity, u32 start, u32 end, u32 cls, u8 partType, u8 kind,
                             char letter, const vollabel__tag& label)
    : KXBatchOperation(identity),
      newStart(start),
      newEnd(end),
      newClass(cls),
      newType(partType),
      fsKind(kind),
      driveLetter(letter),
      newLabel(label) {
    type = BATCH_CREATE;
}

// Copies at most BATCH_LABEL_MAX bytes, so a longer label is cut. The source must have that many
// readable bytes but needs no closing zero.
void KXBatchCreate::SetNewLabel(const char* text, u16 length, u16 labelType) {
    u32 n = length > BATCH_LABEL_MAX ? BATCH_LABEL_MAX : length;
    std::memcpy(newLabel.text, text, n);
    newLabel.text[n] = '\0';
    // The length is counted again from the copied text, because a zero inside it ends the label
    // early: four bytes "A", "B", 0, "C" give a length of 2.
    newLabel.length = static_cast<u32>(std::strlen(newLabel.text));
    newLabel.type = labelType;
}

// A delete has no values of its own; the identity alone says which partition is meant.
KXBatchDelete::KXBatchDelete(const UNIQUE_PARTITION_ID& identity) : KXBatchOperation(identity) { type = BATCH_DELETE; }

// The parameters follow the order of the fields in the line, with the label before the letter,
// unlike in KXBatchCreate.
KXBatchFormat::KXBatchFormat(const UNIQUE_PARTITION_ID& identity, u8 kind, const vollabel__tag& label, char letter)
    : KXBatchOperation(identity), fsKind(kind), newLabel(label), driveLetter(letter) {
    type = BATCH_FORMAT;
}

KXBatchSetVolLabel::KXBatchSetVolLabel(const UNIQUE_PARTITION_ID& identity, const vollabel__tag& label)
    : KXBatchOperation(identity), newLabel(label) {
    type = BATCH_LABEL;
}

// Also serves as the base of KXBatchFATAdjust, which adds its values to this start and end.
KXBatchAdjust::KXBatchAdjust(const UNIQUE_PARTITION_ID& identity, u32 start, u32 end)
    : KXBatchOperation(identity), newStart(start), newEnd(end) {
    type = BATCH_ADJUST;
}

KXBatchFATAdjust::KXBatchFATAdjust(const UNIQUE_PARTITION_ID& identity, u32 start, u32 end, u32 bytes, u8 fat,
                                   u32 root, char letter)
    : KXBatchAdjust(identity, start, end), clusterBytes(bytes), fatType(fat), rootEntries(root), driveLetter(letter) {
    // The base constructor has already set BATCH_ADJUST, and this assignment replaces it. Without
    // it the record would carry the type of a plain adjust.
    type = BATCH_ADJUST_FAT;
}

KXBatchBadSectorRetest::KXBatchBadSectorRetest(const UNIQUE_PARTITION_ID& identity) : KXBatchOperation(identity) {
    type = BATCH_BADSECTOR_RETEST;
}

KXBatchHide::KXBatchHide(const UNIQUE_PARTITION_ID& identity) : KXBatchOperation(identity) { type = BATCH_HIDE; }

KXBatchUnHide::KXBatchUnHide(const UNIQUE_PARTITION_ID& identity, char letter)
    : KXBatchOperation(identity), driveLetter(letter) {
    type = BATCH_UNHIDE;
}

KXBatchChangeDriveLetter::KXBatchChangeDriveLetter(const UNIQUE_PARTITION_ID& identity, char letter)
    : KXBatchOperation(identity), driveLetter(letter) {
    type = BATCH_CHANGE_DRIVELETTER;
}

KXBatchSetActive::KXBatchSetActive(const UNIQUE_PARTITION_ID& identity) : KXBatchOperation(identity) {
    type = BATCH_SET_ACTIVE;
}

// Only the target kind is kept here; the partition to convert is found through the identity.
KXBatchConvertTo::KXBatchConvertTo(const UNIQUE_PARTITION_ID& identity, u8 kind)
    : KXBatchOperation(identity), targetKind(kind) {
    type = BATCH_CONVERT;
}

// ---- writing: identity, ", ", tail, CR LF ----

KXRESULT KXBatchCopy::WriteOp(KXBatchFile* file, int) {
    // Gets the record's own label by pointer, and so runs before AppendIdentity puts the identity
    // into the line.
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    // The fields must stay in the order that Parse reads, since each scan there starts from the
    // pointer the previous one returned. A field moved or added here needs the same change in
    // Parse.
    line.FieldDec("DstDrv:", dstDisk);
    line.FieldDec("DstStrt:", dstStart);
    line.FieldDec("DstEnd:", dstEnd);
    BatchAppendLetter(line, "DrvLetter:", driveLetter);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchCreate::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    // A create carries two labels, the one in the identity and the new one, and both are handled
    // before the line is built.
    BatchLabelLength(&newLabel);
    KXBatchLine line;
    AppendIdentity(line);
    line.FieldDec("NStrt:", newStart);
    line.FieldDec("NEnd:", newEnd);
    line.FieldDec("NParClas:", newClass);
    // The two type bytes are written in hex and the sector and class values in decimal. Parse
    // picks a scan function for each key, so a change of form here has to suit that function.
    line.FieldHex("NParTyp:", newType);
    line.FieldHex("NFSTyp:", fsKind);
    BatchAppendLetter(line, "DrvLetter:", driveLetter);
    BatchAppendLabel(line, "NLabTyp:", "NLabSiz:", "NLab:", newLabel);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchFormat::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    BatchLabelLength(&newLabel);
    KXBatchLine line;
    AppendIdentity(line);
    line.FieldHex("NFSTyp:", fsKind);
    // The label comes before the drive letter here, while a create line has them the other way
    // round. KXBatchFormat::Parse follows this order.
    BatchAppendLabel(line, "NLabTyp:", "NLabSiz:", "NLab:", newLabel);
    BatchAppendLetter(line, "DrvLetter:", driveLetter);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchSetVolLabel::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    BatchLabelLength(&newLabel);
    KXBatchLine line;
    AppendIdentity(line);
    // The new label uses keys that start with N, the same three as in create and format lines, so
    // BatchScanLabel can read it back in each of them.
    BatchAppendLabel(line, "NLabTyp:", "NLabSiz:", "NLab:", newLabel);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchAdjust::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    line.FieldDec("NStrt:", newStart);
    line.FieldDec("NEnd:", newEnd);
    line.End();
    return file->WriteLine(line);
}

// Writes the start and end itself instead of calling KXBatchAdjust::WriteOp, because that method
// ends the line and sends it to the file, leaving no room for the FAT fields.
KXRESULT KXBatchFATAdjust::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    line.FieldDec("NStrt:", newStart);
    line.FieldDec("NEnd:", newEnd);
    line.FieldDec("FATClSiz:", clusterBytes);
    // Written in decimal, unlike the type bytes of a create line, though ScanForUChar reads both
    // back.
    line.FieldDec("FATTyp:", fatType);
    line.FieldDec("FATRootCap:", rootEntries);
    // The key is "NDrvLetter:" here and "DrvLetter:" in the other records; Parse has to look for
    // the same spelling.
    BatchAppendLetter(line, "NDrvLetter:", driveLetter);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchUnHide::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    BatchAppendLetter(line, "DrvLetter:", driveLetter);
    line.End();
    return file->WriteLine(line);
}

// The tail has the same form as that of an unhide line, so only the identity part at the front can
// tell the two apart.
KXRESULT KXBatchChangeDriveLetter::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    BatchAppendLetter(line, "DrvLetter:", driveLetter);
    line.End();
    return file->WriteLine(line);
}

KXRESULT KXBatchConvertTo::WriteOp(KXBatchFile* file, int) {
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    // Shares its key with the file system field of create and format lines, but holds the kind to
    // convert to.
    line.FieldHex("NFSTyp:", targetKind);
    line.End();
    return file->WriteLine(line);
}

// ---- reading: identity from the line start, then the tail keys in order ----

KXRESULT KXBatchCopy::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u16 disk = 0;
    u32 start = 0, end = 0;
    char letter = 0;
    // A scan that fails returns null, and the tests on c then skip the remaining scans. One check
    // at the end therefore covers a missing or unreadable field anywhere in the line.
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForUShort("DstDrv:", c, line, &disk);
    if (c) c = ScanForULong("DstStrt:", c, line, &start);
    if (c) c = ScanForULong("DstEnd:", c, line, &end);
    if (c) c = ScanForLetter("DrvLetter:", c, line, &letter);
    // The end must lie above the start: 63 and 64 pass, 63 and 63 do not. Nothing has been
    // allocated at this point, so a refusal leaves nothing to free.
    if (!c || end <= start) return KX_ERR_BATCH_PARSE_COPY;
    return Made<KXBatchCopy>(out, KX_ERR_BATCH_PARSE_COPY, id, disk, start, end, letter);
}

KXRESULT KXBatchCreate::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u32 start = 0, end = 0, cls = 0;
    u8 partType = 0, kind = 0;
    char letter = 0;
    // Starts zeroed, so the label has defined contents before BatchScanLabel fills it.
    vollabel__tag label{};
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForULong("NStrt:", c, line, &start);
    if (c) c = ScanForULong("NEnd:", c, line, &end);
    if (c) c = ScanForULong("NParClas:", c, line, &cls);
    if (c) c = ScanForUChar("NParTyp:", c, line, &partType);
    if (c) c = ScanForUChar("NFSTyp:", c, line, &kind);
    if (c) c = ScanForLetter("DrvLetter:", c, line, &letter);
    if (c) c = BatchScanLabel("NLabTyp:", "NLabSiz:", "NLab:", c, line, &label);
    // Only the order of start and end is checked here. The class, the types and the letter are
    // taken as the scans deliver them.
    if (!c || end <= start) return KX_ERR_BATCH_PARSE_CREATE;
    return Made<KXBatchCreate>(out, KX_ERR_BATCH_PARSE_CREATE, id, start, end, cls, partType, kind, letter, label);
}

KXRESULT KXBatchDelete::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    // The identity is the whole content, so whatever follows it in the line is not looked at.
    if (!ScanForUniqueID(&id, line)) return KX_ERR_BATCH_PARSE_DELETE;
    return Made<KXBatchDelete>(out, KX_ERR_BATCH_PARSE_DELETE, id);
}

KXRESULT KXBatchFormat::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u8 kind = 0;
    vollabel__tag label{};
    char letter = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForUChar("NFSTyp:", c, line, &kind);
    // The label is scanned before the letter to match WriteOp. Swapping the two would start the
    // label scan from a point behind the label.
    if (c) c = BatchScanLabel("NLabTyp:", "NLabSiz:", "NLab:", c, line, &label);
    if (c) c = ScanForLetter("DrvLetter:", c, line, &letter);
    if (!c) return KX_ERR_BATCH_PARSE_FORMAT;
    return Made<KXBatchFormat>(out, KX_ERR_BATCH_PARSE_FORMAT, id, kind, label, letter);
}

KXRESULT KXBatchSetVolLabel::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    vollabel__tag label{};
    const char* c = ScanForUniqueID(&id, line);
    // The label is required: a line with a good identity but no readable label is refused with the
    // label's own code.
    if (c) c = BatchScanLabel("NLabTyp:", "NLabSiz:", "NLab:", c, line, &label);
    if (!c) return KX_ERR_BATCH_PARSE_LABEL;
    return Made<KXBatchSetVolLabel>(out, KX_ERR_BATCH_PARSE_LABEL, id, label);
}

KXRESULT KXBatchAdjust::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u32 start = 0, end = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForULong("NStrt:", c, line, &start);
    if (c) c = ScanForULong("NEnd:", c, line, &end);
    // The same rule as for a copy: an end equal to or below the start is refused, so an adjust
    // record read from a file is never empty or reversed.
    if (!c || end <= start) return KX_ERR_BATCH_PARSE_ADJUST;
    return Made<KXBatchAdjust>(out, KX_ERR_BATCH_PARSE_ADJUST, id, start, end);
}

// Reads the start and end under the same keys as KXBatchAdjust::Parse, then goes on to the FAT
// values. It does not call that method, which would create a record of the base class.
KXRESULT KXBatchFATAdjust::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u32 start = 0, end = 0, bytes = 0, root = 0;
    u8 fat = 0;
    char letter = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForULong("NStrt:", c, line, &start);
    if (c) c = ScanForULong("NEnd:", c, line, &end);
    if (c) c = ScanForULong("FATClSiz:", c, line, &bytes);
    if (c) c = ScanForUChar("FATTyp:", c, line, &fat);
    if (c) c = ScanForULong("FATRootCap:", c, line, &root);
    if (c) c = ScanForLetter("NDrvLetter:", c, line, &letter);
    // Cluster size, FAT type and root capacity are not checked for sense; a zero in any of them
    // gets through here.
    if (!c || end <= start) return KX_ERR_BATCH_PARSE_FATADJUST;
    return Made<KXBatchFATAdjust>(out, KX_ERR_BATCH_PARSE_FATADJUST, id, start, end, bytes, fat, root, letter);
}

KXRESULT KXBatchBadSectorRetest::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    // Here too the identity is the only thing read, and a failure gives the code of the retest.
    if (!ScanForUniqueID(&id, line)) return KX_ERR_BATCH_PARSE_RETEST;
    return Made<KXBatchBadSectorRetest>(out, KX_ERR_BATCH_PARSE_RETEST, id);
}

KXRESULT KXBatchHide::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    if (!ScanForUniqueID(&id, line)) return KX_ERR_BATCH_PARSE_HIDE;
    return Made<KXBatchHide>(out, KX_ERR_BATCH_PARSE_HIDE, id);
}

KXRESULT KXBatchUnHide::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    char letter = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForLetter("DrvLetter:", c, line, &letter);
    // Unhide has no parse code of its own and shares the one for hide, so the code alone does not
    // tell which of the two lines was bad.
    if (!c) return KX_ERR_BATCH_PARSE_HIDE;
    return Made<KXBatchUnHide>(out, KX_ERR_BATCH_PARSE_HIDE, id, letter);
}

KXRESULT KXBatchChangeDriveLetter::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    char letter = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForLetter("DrvLetter:", c, line, &letter);
    // Both the identity and the letter field must be found; there is no default for a line without
    // the letter.
    if (!c) return KX_ERR_BATCH_PARSE_CDL;
    return Made<KXBatchChangeDriveLetter>(out, KX_ERR_BATCH_PARSE_CDL, id, letter);
}

KXRESULT KXBatchSetActive::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    if (!ScanForUniqueID(&id, line)) return KX_ERR_BATCH_PARSE_SETACTIVE;
    return Made<KXBatchSetActive>(out, KX_ERR_BATCH_PARSE_SETACTIVE, id);
}

// Accepts any kind that fits the byte. Whether a conversion to it is possible is not decided here.
KXRESULT KXBatchConvertTo::Parse(const char* line, KXBatchOperation** out) {
    *out = nullptr;
    UNIQUE_PARTITION_ID id;
    u8 kind = 0;
    const char* c = ScanForUniqueID(&id, line);
    if (c) c = ScanForUChar("NFSTyp:", c, line, &kind);
    if (!c) return KX_ERR_BATCH_PARSE_CONVERT;
    return Made<KXBatchConvertTo>(out, KX_ERR_BATCH_PARSE_CONVERT, id, kind);
}

// Called from kxParseBatchLine for the types that function does not handle itself. On success the
// caller owns the record in *out; on failure *out stays null and there is nothing to delete. A new
// operation class needs a case here, or its lines are refused as unknown.
KXRESULT kxParseOperationLine(s16 type, const char* line, KXBatchOperation** out) {
    *out = nullptr;
    switch (type) {
        case BATCH_COPY: return KXBatchCopy::Parse(line, out);
        case BATCH_CREATE: return KXBatchCreate::Parse(line, out);
        case BATCH_DELETE: return KXBatchDelete::Parse(line, out);
        case BATCH_FORMAT: return KXBatchFormat::Parse(line, out);
        case BATCH_LABEL: return KXBatchSetVolLabel::Parse(line, out);
        case BATCH_ADJUST: return KXBatchAdjust::Parse(line, out);
        case BATCH_ADJUST_FAT: return KXBatchFATAdjust::Parse(line, out);
        case BATCH_BADSECTOR_RETEST: return KXBatchBadSectorRetest::Parse(line, out);
        case BATCH_HIDE: return KXBatchHide::Parse(line, out);
        case BATCH_UNHIDE: return KXBatchUnHide::Parse(line, out);
        case BATCH_CHANGE_DRIVELETTER: return KXBatchChangeDriveLetter::Parse(line, out);
        case BATCH_SET_ACTIVE: return KXBatchSetActive::Parse(line, out);
        case BATCH_CONVERT: return KXBatchConvertTo::Parse(line, out);
        default: return KX_ERR_BATCH_UNKNOWN;
    }
}
