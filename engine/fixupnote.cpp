#include "engine/fixupnote.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxle.h"

namespace {

struct NOTE {
    disk_info_tag* di = nullptr;
    u32 sector = 0;
    RECOVERY_RECORD rec{};
    // The runs of the track's sectors that kept texts (first, count):
    // reused for the next text, cleared at the end.
    std::vector<std::pair<u32, u32>> kept;
    // The text the record named at the start: never reused, since its file
    // may still be to write; cleared at the end.
    std::pair<u32, u32> named{0, 0};
};
NOTE* gNote = nullptr;

u64 Sum(const std::string& place, const void* text, std::size_t length) {
    const u64 s = kxRecordSum(RECREC_SUM_START, place.data(), static_cast<u32>(place.size() + 1));
    return kxRecordSum(s, text, static_cast<u32>(length));
}

RECREC_SUM Halves(u64 sum) { return {static_cast<u32>(sum), static_cast<u32>(sum >> 32)}; }
bool Same(const RECREC_SUM& a, u64 sum) { return a.low == static_cast<u32>(sum) && a.high == sum >> 32; }

u64 Key(const std::string& place, const char* file) { return Sum(place, file, std::strlen(file)); }

u32 SectorsFor(std::size_t length) { return static_cast<u32>((length + SECTOR_SIZE - 1) / SECTOR_SIZE); }

// The highest run of `count` sectors of the track below the record that
// hold nothing or kept the last text; false when the track has none.
bool FindRoom(NOTE& n, u32 count, u32* first) {
    const u32 track = n.di->sectorsPerTrack;
    std::vector<u8> buf(SECTOR_SIZE);
    u32 run = 0;
    for (u32 s = track - 1; s >= 1 && count; --s) {
        bool usable = false;
        for (const auto& [from, many] : n.kept) usable = usable || (s != n.sector && s >= from && s - from < many);
        if (!usable && s != n.sector && phyRead(n.di, s, buf.data(), 1) == KX_OK) {
            usable = true;
            for (u8 b : buf) usable = usable && b == 0;
        }
        run = usable ? run + 1 : 0;
        if (run == count) {
            *first = s;
            return true;
        }
    }
    return false;
}

// Where the text goes, named on the record before it is written (the
// caller writes the record, then WriteKept): a cut in between leaves the
// next start a record naming sectors whose sum fails, which it clears with
// the record. Written first, the text would be left on the track with no
// record to name it, and the track's room lost to every later note.
bool Keep(NOTE& n, const std::string& place, const char* file, const void* text, std::size_t length) {
    const u32 count = SectorsFor(length);
    u32 first = 0;
    if (!count || !FindRoom(n, count, &first)) {
        dprintf("\nThe renumbering finds no room on the track to keep %s: a cut in its write may renumber it twice",
                file);
        return false;
    }
    bool known = false;
    for (const auto& [from, many] : n.kept) known = known || (first >= from && first + count <= from + many);
    if (!known) n.kept.push_back({first, count});
    n.rec.textKey = Halves(Key(place, file));
    n.rec.textSum = Halves(Sum(place, text, length));
    n.rec.textSector = first;
    n.rec.textLength = static_cast<u32>(length);
    return true;
}

KXRESULT WriteKept(NOTE& n, const void* text, std::size_t length) {
    const u32 count = SectorsFor(length);
    std::vector<u8> sectors(std::size_t{count} * SECTOR_SIZE, 0);
    std::memcpy(sectors.data(), text, length);
    if (KXRESULT r = phyWrite(n.di, n.rec.textSector, sectors.data(), count)) return r;
    return phyFlush(n.di);
}

}  // namespace

RECOVERY_RECORD fixnote::RecordOf(u32 kind, const partition_info_tag* pi) {
    RECOVERY_RECORD rec{};
    rec.kind = kind;
    rec.tableSector = pi->tableSector;
    rec.tableIndex = pi->tableIndex;
    rec.start = pi->startSector;
    rec.count = pi->sectorCount;
    rec.finalType = pi->type;
    rec.finalKind = pi->fsKind;
    return rec;
}

void fixnote::Begin(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    End();
    gNote = new NOTE{di, sector, rec, {}, {0, 0}};
    // A text kept by the run a cut stopped.
    const u32 track = di ? di->sectorsPerTrack : 0;
    const u32 count = SectorsFor(rec.textLength);
    if (count && rec.textSector >= 1 && rec.textSector < track && count <= track - rec.textSector)
        gNote->named = {rec.textSector, count};
}

void fixnote::End(bool clearKept) {
    std::vector<std::pair<u32, u32>> clear = gNote && clearKept ? gNote->kept : std::vector<std::pair<u32, u32>>{};
    if (gNote && clearKept && gNote->named.second) clear.push_back(gNote->named);
    for (const auto& [from, many] : clear) {
        std::vector<u8> zeros(std::size_t{many} * SECTOR_SIZE, 0);
        KXRESULT r = phyWrite(gNote->di, from, zeros.data(), many);
        if (r == KX_OK) r = phyFlush(gNote->di);
        if (r != KX_OK) dprintf("\nThe renumbering's kept texts stay on the track (kxRet == %lu)", static_cast<unsigned long>(r));
    }
    delete gNote;
    gNote = nullptr;
}

bool fixnote::Active() { return gNote != nullptr; }

bool fixnote::Written(const std::string& place, const void* text, std::size_t length) {
    if (!gNote) return false;
    const u64 sum = Sum(place, text, length);
    for (u32 i = 0; i < gNote->rec.extentCount && i < RECREC_MAX_EXTENTS; ++i)
        if (Same(gNote->rec.written[i], sum)) return true;
    return false;
}

KXRESULT fixnote::Writing(const std::string& place, const void* text, std::size_t length, const char* file) {
    if (!gNote) return KX_OK;
    if (gNote->rec.extentCount >= RECREC_MAX_EXTENTS) {
        dprintf("\nThe renumbering's note is full: a cut from here on may renumber %s twice", place.c_str());
        return KX_OK;
    }
    const bool kept = file && Keep(*gNote, place, file, text, length);
    gNote->rec.written[gNote->rec.extentCount++] = Halves(Sum(place, text, length));
    if (KXRESULT r = kxWriteRecord(gNote->di, gNote->sector, &gNote->rec)) return r;
    return kept ? WriteKept(*gNote, text, length) : KX_OK;
}

bool fixnote::Journaled(const std::string& place, const char* file, std::string* text) {
    if (!gNote || !file || !Same(gNote->rec.textKey, Key(place, file))) return false;
    // The record came off the disk: the text must lie on the track.
    const u32 track = gNote->di->sectorsPerTrack, first = gNote->rec.textSector;
    const u32 count = SectorsFor(gNote->rec.textLength);
    if (!count || first < 1 || first >= track || count > track - first) return false;
    std::vector<u8> sectors(std::size_t{count} * SECTOR_SIZE);
    if (phyRead(gNote->di, first, sectors.data(), count) != KX_OK) return false;
    if (!Same(gNote->rec.textSum, Sum(place, sectors.data(), gNote->rec.textLength))) return false;
    text->assign(reinterpret_cast<const char*>(sectors.data()), gNote->rec.textLength);
    return true;
}

void fixnote::AddKeptSector(std::string* text, u32 disk, u32 sector, const u8* bytes) {
    const std::size_t at = text->size();
    text->resize(at + KEPT_SECTOR_ENTRY);
    u8* e = reinterpret_cast<u8*>(text->data()) + at;
    kxPutLe32(e, disk);
    kxPutLe32(e + 4, sector);
    std::memcpy(e + 8, bytes, SECTOR_SIZE);
}

KXRESULT fixnote::WriteKeptSectors(const std::string& text) {
    if (text.size() % KEPT_SECTOR_ENTRY) return KX_ERR_BAD_ARGUMENT;
    const u8* bytes = reinterpret_cast<const u8*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += KEPT_SECTOR_ENTRY) {
        disk_info_tag* di = GetDi(static_cast<int>(kxGetLe32(bytes + at)));
        const u32 sector = kxGetLe32(bytes + at + 4);
        if (!di || sector >= di->totalSectors) return KX_ERR_BAD_ARGUMENT;
        if (KXRESULT r = phyWrite(di, sector, bytes + at + 8, 1)) return r;
    }
    return kxFlushAllDisks();
}

std::string fixnote::VolumePlace(const partition_info_tag* pi) {
    return "volume " + std::to_string(pi->disk ? pi->disk->diskNumber : -1) + " " + std::to_string(pi->startSector);
}

std::string fixnote::SectorPlace(const disk_info_tag* di, u32 sector) {
    return "sector " + std::to_string(di ? di->diskNumber : -1) + " " + std::to_string(sector);
}
