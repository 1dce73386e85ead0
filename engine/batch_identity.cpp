/*
 * Turns the identity of a partition (disk, class, sector range, types, letter and label) into the
 * first part of an operation line and reads it back. AppendIdentity writes the fields in the order
 * in which ScanForUniqueID asks for them; each scan step passes its cursor to the next, and a null
 * cursor ends the chain. WriteOp corrects the label length, builds the line and hands it to the
 * file. CheckUniqueIDParams compares a stored identity with a live partition's record.
 */
#include <cstring>

#include "core/kxdebug.h"
#include "engine/batch_ops.h"
#include "batch_internal.h"

vollabel__tag kxBatchLabel(const char* text, u32 labelType) {
    vollabel__tag l{};
    l.type = labelType;
    // strnlen stops at BATCH_LABEL_MAX, so longer text is cut there, and a null pointer gives an
    // empty label of length 0.
    u32 n = text ? static_cast<u32>(strnlen(text, BATCH_LABEL_MAX)) : 0;
    if (n) std::memcpy(l.text, text, n);
    l.text[n] = '\0';
    l.length = n;
    return l;
}

u32 BatchLabelLength(vollabel__tag* label) {
    // Setting the last terminator first keeps strlen inside the array even when the text arrives
    // without one.
    label->text[BATCH_LABEL_MAX] = '\0';
    label->length = static_cast<u32>(std::strlen(label->text));
    return label->length;
}

void BatchAppendLetter(KXBatchLine& line, const char* key, char letter) {
    bool ok = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z') || letter == '*';
    // The function returns nothing: the refusal stays in the line, and WriteLine later reports it
    // as KX_ERR_BATCH_WRITE.
    if (!ok) line.Refuse();
    line.FieldChar(key, letter);
}

void BatchAppendLabel(KXBatchLine& line, const char* typeKey, const char* sizeKey, const char* textKey,
                      const vollabel__tag& label) {
    u32 n = static_cast<u32>(strnlen(label.text, BATCH_LABEL_MAX));
    // The reader splits lines at CR LF before it takes a label by length.
    if (std::memchr(label.text, '\r', n)) line.Refuse();
    line.FieldDec(typeKey, label.type);
    // The size comes from the text counted above and not from label.length, so the size field and
    // the bytes after the text key agree even when the stored length is stale.
    line.FieldDec(sizeKey, n);
    line.Key(textKey);
    line.Append(label.text, n);
}

const char* BatchScanLabel(const char* typeKey, const char* sizeKey, const char* textKey, const char* cursor,
                           const char* line, vollabel__tag* out) {
    u32 labelType = 0, length = 0;
    cursor = ScanForULong(typeKey, cursor, line, &labelType);
    if (cursor) cursor = ScanForULong(sizeKey, cursor, line, &length);
    // The length has to be known before the text, because a label may itself hold commas and key
    // names. The text goes straight into out, while type and length are set once all three fields
    // were found.
    if (cursor) cursor = ScanForStringByLen(textKey, cursor, line, length, out->text);
    if (!cursor) return nullptr;
    out->type = labelType;
    out->length = length;
    return cursor;
}

const char* ScanForUniqueID(UNIQUE_PARTITION_ID* out, const char* line) {
    // Fields are collected in a local record, so a line that fails halfway leaves *out as it was.
    UNIQUE_PARTITION_ID id{};
    const char* c = line;
    c = ScanForUShort("Drv:", c, line, &id.diskNumber);
    if (c) c = ScanForULong("OParClas:", c, line, &id.partClass);
    if (c) c = ScanForULong("OStrt:", c, line, &id.startSector);
    if (c) c = ScanForULong("OEnd:", c, line, &id.endSector);
    if (c) c = ScanForUChar("OParTyp:", c, line, &id.partType);
    if (c) c = ScanForUChar("OFSTyp:", c, line, &id.fsKind);
    if (c) c = ScanForLetter("ODrvLetter:", c, line, &id.driveLetter);
    if (c) c = BatchScanLabel("OLabTyp:", "OLabSiz:", "OLab:", c, line, &id.label);
    // An end at or before the start would turn into a sector count near 4G.
    if (c && id.endSector <= id.startSector) c = nullptr;
    if (c) *out = id;
    return c;
}

KXBatchOperation::KXBatchOperation(const UNIQUE_PARTITION_ID& identity) : id(identity) {}

KXBatchOperation::~KXBatchOperation() = default;

void KXBatchOperation::AppendIdentity(KXBatchLine& line) const {
    // The operation type is the index into BatchKeywords, so the order of that table decides which
    // word is written.
    line.Append(BatchKeywords[GetOperationType()]);
    line.Char(' ');
    line.FieldDec("Drv:", id.diskNumber);
    line.FieldDec("OParClas:", id.partClass);
    line.FieldDec("OStrt:", id.startSector);
    line.FieldDec("OEnd:", id.endSector);
    line.FieldHex("OParTyp:", id.partType);
    line.FieldHex("OFSTyp:", id.fsKind);
    BatchAppendLetter(line, "ODrvLetter:", id.driveLetter);
    BatchAppendLabel(line, "OLabTyp:", "OLabSiz:", "OLab:", id.label);
}

KXRESULT KXBatchOperation::WriteOp(KXBatchFile* file, int last) {
    // This changes the record too, not just the line: a stored length of 99 beside the text SYSTEM
    // becomes 6.
    BatchLabelLength(&id.label);
    KXBatchLine line;
    AppendIdentity(line);
    // Without last the line stays open after a comma, with no CR LF, so what is written next
    // continues the same line.
    if (last) line.End();
    else line.Char(',');
    return file->WriteLine(line);
}

KXRESULT KXBatchOperation::ExecuteOp(u16, u16, int* changed) {
    // The base class changes no disk, so it clears the flag before refusing; changed may be null.
    if (changed) *changed = 0;
    return KX_ERR_NOT_SUPPORTED;
}

KXRESULT KXBatchOperation::CheckUniqueIDParams(const partition_info_tag* pi) const {
    // The end is the first sector after the partition: start 64323 and end 80325 give 16002
    // sectors. An end below the start would wrap here, which ScanForUniqueID rules out for
    // identities read from a line.
    u32 numSects = id.endSector - id.startSector;
    if (pi->startSector != id.startSector) {
        dprintf("CheckUniqueIDParams: pi->StartSect %u != StartSect_Before %u\n", static_cast<unsigned>(pi->startSector),
                static_cast<unsigned>(id.startSector));
        return 2;
    }
    if (pi->sectorCount != numSects) {
        dprintf("CheckUniqueIDParams: pi->NumSects %u != numSects %u\n", static_cast<unsigned>(pi->sectorCount),
                static_cast<unsigned>(numSects));
        return 2;
    }
    if (pi->type != id.partType) {
        dprintf("CheckUniqueIDParams: pi->PartType %u != PartitionType_Before %u\n", static_cast<unsigned>(pi->type),
                static_cast<unsigned>(id.partType));
        return 2;
    }
    // An identity without a recognised file system matches whatever is there now.
    bool wildcard = id.fsKind == FS_UNKNOWN || id.fsKind == FS_UNFORMATTED;
    if (!wildcard && pi->fsKind != id.fsKind) {
        dprintf("CheckUniqueIDParams: pi->FSType %u != FSType_Before %u\n", static_cast<unsigned>(pi->fsKind),
                static_cast<unsigned>(id.fsKind));
        return 2;
    }
    return KX_OK;
}
