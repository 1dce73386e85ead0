/*
 * Converts the four 16-byte entries of a partition table to grid texts and back. ParseTable works
 * through kSteps, reading a field in all four rows, checking it with rangeMessage and storing it
 * in a private copy before the next field. The copy reaches the caller once all values have
 * passed. The type must come first in the steps, because a later check depends on it.
 */
#include "codec/table_codec.h"

#include "codec/numbers.h"
#include "codec/type_names.h"
#include "disklib/kxchs.h"

#include <cstring>
#include <optional>

namespace codec {
namespace {

std::uint8_t* entryOf(std::uint8_t* image, int row) { return image + kTableOffset + kEntrySize * row; }

// What one step of the save reads and how it checks it; `limit` is exclusive.
enum class Read { hexByte, decimal, decimal32 };

struct Step {
    GridField field;
    Read read;
    const char* name;  // in the messages of values that are no number
};

// The order decides which message is shown when several values are wrong. Moving the type behind
// the sectors would make the zero-sector check look at the old type.
const Step kSteps[] = {
    {kType, Read::hexByte, "type"},
    {kBoot, Read::hexByte, "boot indicator"},
    {kBeginCyl, Read::decimal, "starting cylinder"},
    {kBeginHead, Read::decimal, "starting head"},
    {kBeginSector, Read::decimal, "starting sector"},
    {kEndCyl, Read::decimal, "ending cylinder"},
    {kEndHead, Read::decimal, "ending head"},
    {kEndSector, Read::decimal, "ending sector"},
    {kSectorsBefore, Read::decimal32, "sectors before"},
    {kSize, Read::decimal32, "size"},
};

// The range check of a value; "" when it passes.
std::string rangeMessage(GridField f, std::uint64_t v, int entry, std::uint8_t type, std::uint32_t heads,
                         std::uint32_t spt) {
    const bool begin = f == kBeginCyl || f == kBeginHead || f == kBeginSector;
    const char* which = begin ? "starting" : "ending";
    switch (f) {
    case kBeginCyl: case kEndCyl:
        if (v >= 1024) return Format("The %s cylinder value for table entry %d must be less than 1024.", which, entry);
        break;
    case kBeginHead: case kEndHead:
        // heads is a count and heads are numbered from 0, so with 255 heads the last valid one is
        // 254.
        if (v >= heads) return Format("The %s head value for table entry %d must be less than %u.", which, entry, heads);
        break;
    case kBeginSector: case kEndSector:
        // Sectors are numbered from 1, so the count itself is valid: with 63 per track, 63 passes
        // and 64 is told to be less than 64.
        if (v > spt) return Format("The %s sector value for table entry %d must be less than %u.", which, entry, spt + 1);
        // Sector 0 is accepted in an entry of type 0, since an empty row is all zeros.
        if (v == 0 && type != 0)
            return Format("The %s sector value for table entry %d must be greater than 0.", which, entry);
        break;
    default: break;
    }
    return {};
}

// Runs after the checks and narrows the value to the field; for the type and boot bytes the cast
// is what keeps the low byte, so 1FF is stored as FF.
void store(std::uint8_t* e, GridField f, std::uint64_t v) {
    switch (f) {
    case kType: e[4] = static_cast<std::uint8_t>(v); break;
    case kBoot: e[0] = static_cast<std::uint8_t>(v); break;
    case kBeginCyl: SetChsCylinder(e + 1, static_cast<std::uint32_t>(v)); break;
    case kBeginHead: e[1] = static_cast<std::uint8_t>(v); break;
    // The top two bits of this byte are bits 8 and 9 of the cylinder, stored in an earlier step,
    // and must survive. Cylinder 1000 (0x3E8) leaves C0 here, and sector 9 then makes it C9.
    case kBeginSector: e[2] = static_cast<std::uint8_t>((e[2] & 0xC0) | (v & 0x3F)); break;
    case kEndCyl: SetChsCylinder(e + 5, static_cast<std::uint32_t>(v)); break;
    case kEndHead: e[5] = static_cast<std::uint8_t>(v); break;
    case kEndSector: e[6] = static_cast<std::uint8_t>((e[6] & 0xC0) | (v & 0x3F)); break;
    case kSectorsBefore: kxdPut32(e + 8, static_cast<std::uint32_t>(v)); break;
    case kSize: kxdPut32(e + 12, static_cast<std::uint32_t>(v)); break;
    default: break;
    }
}

}  // namespace

// Gives texts that ParseTable accepts in the same form: boot and type as two hexadecimal digits,
// the rest as decimal. The start and end addresses take three bytes each, at 1 and 5, with the
// type between them at 4.
GridTexts FormatTable(const std::uint8_t* image) {
    GridTexts t;
    for (int r = 0; r < 4; ++r) {
        const std::uint8_t* e = image + kTableOffset + kEntrySize * r;
        GridRow& row = t[r];
        row[kBoot] = Format("%02X", e[0]);
        row[kType] = Format("%02X", e[4]);
        row[kBeginCyl] = Format("%u", ChsCylinder(e + 1));
        row[kBeginHead] = Format("%u", ChsHead(e + 1));
        row[kBeginSector] = Format("%u", ChsSector(e + 1));
        row[kEndCyl] = Format("%u", ChsCylinder(e + 5));
        row[kEndHead] = Format("%u", ChsHead(e + 5));
        row[kEndSector] = Format("%u", ChsSector(e + 5));
        row[kSectorsBefore] = Format("%u", kxdGet32(e + 8));
        row[kSize] = Format("%u", kxdGet32(e + 12));
    }
    return t;
}

std::string ParseTable(const GridTexts& texts, const std::uint8_t* image, std::uint32_t heads,
                       std::uint32_t sectorsPerTrack, std::uint8_t* out) {
    // Working on a copy keeps `out` untouched on failure and lets it be the same buffer as
    // `image`.
    std::uint8_t copy[512];
    std::memcpy(copy, image, sizeof copy);
    for (const Step& step : kSteps) {
        for (int r = 0; r < 4; ++r) {
            const std::string& text = texts[r][step.field];
            const int entry = r + 1;
            std::optional<std::uint64_t> v = step.read == Read::hexByte ? ParseHexLow(text) : ParseDecimal(text);
            if (!v) {
                return Format("The %s value for table entry %d must be a%s number.", step.name, entry,
                              step.read == Read::hexByte ? " hexadecimal" : "");
            }
            // ParseDecimal lets 64 bits through, and the store would cut 4294967296 down to 0.
            if (step.read == Read::decimal32 && *v > 0xFFFFFFFFu)
                return Format("The %s value for table entry %d must be less than 4294967296.", step.name, entry);
            std::uint8_t* e = entryOf(copy, r);
            // e[4] already holds the typed type, as the first step has stored it for all rows.
            std::string problem = rangeMessage(step.field, *v, entry, e[4], heads, sectorsPerTrack);
            if (!problem.empty()) return problem;
            store(e, step.field, *v);
        }
    }
    // Without the signature every reader of the disk ignores the table, so a
    // table typed onto a blank sector would be saved and never used. A
    // sector left with no entry keeps whatever its last two bytes held.
    bool anyEntry = false;
    for (int r = 0; r < 4; ++r) anyEntry = anyEntry || entryOf(copy, r)[4] != 0;
    if (anyEntry) {
        copy[510] = 0x55;
        copy[511] = 0xAA;
    }
    std::memcpy(out, copy, sizeof copy);
    return {};
}

std::string RowDescription(const GridRow& row) {
    std::string d;
    // A text that is no number leaves the name empty, as does a type without one; the description
    // may then begin with a comma.
    if (std::optional<std::uint64_t> type = ParseHexLow(row[kType])) d = PartitionTypeName(static_cast<std::uint8_t>(*type));
    std::optional<std::uint64_t> boot = ParseHexLow(row[kBoot]);
    // Tests the top bit alone, so 81 counts as bootable as well as 80.
    if (boot && (*boot & 0x80)) d += ", Bootable";
    std::optional<std::uint64_t> size = ParseDecimal(row[kSize]);
    // 2048 sectors of 512 bytes make one MB, rounded down: 48067 gives 23, and a size under 2048
    // shows 0 MB.
    if (size && *size != 0) d += Format(", %llu MB", static_cast<unsigned long long>(*size / 2048));
    return d;
}

}  // namespace codec
